// What `vex encode` tells after an encode: size, rate, quality against the
// input pictures, block mix, palettes, sound, and the busiest second against
// the player's read-ahead; as text for people or as JSON for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"

namespace vexenc {

struct EncodeReport {
  std::string output;
  std::string source;  // "pictures", or the input's container and codec
  int version = 4;
  uint32_t width = 0, height = 0;  // as shown
  std::string row_mode;            // "", "interlaced" or "line-doubled"
  uint64_t frames = 0;
  double fps = 0;
  double seconds = 0;
  bool ring_frame = false;
  uint64_t bytes = 0, video_bytes = 0;
  uint64_t coded_pixels = 0;  // width x stored height x frames
  bool have_input = false;    // PSNR/SSIM against the input pictures
  double psnr_input = 0, ssim_input = 0;
  bool lossless_blocks = false;  // decoded == quantised pictures
  double psnr_quantised = 0;
  size_t palettes = 0;
  int quality = 100;  // the setting, or -1 when the size target chose per frame
  int quality_min = 100, quality_max = 100;
  BlockStats blocks;
  uint64_t adjusted_pixels = 0;
  uint32_t busiest_second_bytes = 0, busiest_second_frame = 1;
  ReadAhead read_ahead;
  // The ring, a quarter of the movie, is smaller than an average second (a
  // movie under four seconds): no second fits, whatever the pictures.
  bool short_movie = false;
  struct Track {
    int number = 0;
    uint32_t rate = 0;
    int bits = 16;
    bool stereo = false;
    std::string codec;
    bool exact = true;
    double snr = 100;
  };
  std::vector<Track> tracks;
  uint64_t target_bytes = 0;  // 0: no size target
  bool target_reached = false;
  int passes = 0;
  int capped_seconds = 0;
  // --like: what was taken from the reference and what could not be matched.
  struct Like {
    std::string reference;
    std::vector<std::string> taken, unmatched;
    uint32_t budget = 0;  // its busiest second; 0: none
    bool budget_held = true;
    int lowered_seconds = 0;
  };
  bool has_like = false;
  Like like;
};

void PrintReportText(std::FILE* out, const EncodeReport& r);
void PrintReportJson(std::FILE* out, const EncodeReport& r);

// A JSON string literal (quotes included) for `text`, bytes above 0x7F kept.
std::string JsonString(const std::string& text);

}  // namespace vexenc
