// Plays a movie through the library and through the reference reader and
// tells every place where the two disagree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ref_decoder.h"

namespace refcmp {

struct LibFrame {
  uint32_t number;
  std::vector<uint8_t> pixels;
  ref::Palette palette;
  std::vector<std::array<int32_t, 4>> rects;  // x, y, w, h from VexNextChangedRect
};

// Opens the image with the library (8-bit target, plain rows, no late skip)
// and decodes `loops` passes of frame_count frames.
bool LibPlay(const std::vector<uint8_t>& movie, int loops, std::vector<LibFrame>* out,
             std::string* error);

// "" when both agree on every frame shown (frame number, palette, every
// index) and the changed rectangles cover every pixel the frame wrote; otherwise up to `limit` disagreements, one per line.
std::string CompareMovie(const std::vector<uint8_t>& movie, int loops, size_t limit = 8,
                         std::vector<ref::ShownFrame>* reference = nullptr);

// Differences of two pictures of the movie's geometry, as text lines naming
// frame, block and pixel.
std::string DiffPictures(const std::string& what, uint32_t width, const std::vector<uint8_t>& a,
                         const std::vector<uint8_t>& b, size_t limit);

}  // namespace refcmp
