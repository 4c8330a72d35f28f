// PNG pictures for `vex encode`: reading any PNG the library understands into
// 8-bit RGB (keeping the indices and palette of palettised pictures), and
// writing RGB or indexed pictures (used by the tests and the benchmark).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vexenc {

struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, rows top-down
  // Palettised pictures also keep their own indices and palette (8-bit RGB,
  // unused entries 0). Transparency is composed over black in both forms.
  bool indexed = false;
  std::vector<uint8_t> indices;
  std::array<uint8_t, 768> palette{};
  int palette_size = 0;
};

// Reads a PNG of any bit depth and colour type. Pictures larger than
// `max_pixels` are refused rather than allocated. False with a reason on
// failure; `out` is then unspecified.
bool ReadPng(const std::string& path, PngPicture* out, std::string* why,
             uint64_t max_pixels = 64ull << 20);

// Writes an 8-bit RGB picture, or a palettised one when `indexed` is set
// (palette_size entries, at least 1). False with a reason on failure.
bool WritePng(const std::string& path, const PngPicture& picture, std::string* why);

}  // namespace vexenc
