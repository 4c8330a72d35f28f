// The size target of `vex encode`: per-picture quality chosen so that the
// movie comes out at a given number of bytes, while its busiest second stays
// within the read-ahead ring the player gives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"

namespace vexenc {

struct RateResult {
  double level = 100;      // the continuous quality level chosen (0..100)
  int passes = 0;          // encodings made
  int sample_passes = 0;   // encodings of a sample of the pictures, for a guess
  int capped_seconds = 0;  // busy seconds whose quality was lowered for the read-ahead
  bool reached = false;    // within 5% of the target and not above it
  uint64_t smallest = 0;   // the movie at the lowest quality tried (when the target is below it)
  uint64_t largest = 0;    // ... and at the highest (when the target is above it)
  double richer = 0;       // RicherPalettes' level of the movie chosen (0: the palettes as given)
};

// The pictures quantised again with richer palettes, for a target above the
// size at full quality: `video` (kept alive by the caller until the search
// returns) and its summed squared error against the input pictures (at full
// quality the movie's own). Level 0 asks only for the error of the video given.
struct Requantized {
  const IndexedVideo* video = nullptr;
  double error = 0;
};
using Requantize = std::function<bool(double level, Requantized* out, std::string* why)>;

// Per-picture qualities for level `level` (0..100): the whole part for
// every picture, the fraction spread evenly over the pictures so the size
// moves smoothly with the level, less each picture's `cut`.
std::vector<uint8_t> FrameQualities(double level, const std::vector<int>& cut);

// Encodes `video` and `tracks` at the quality that brings the movie closest
// to `target_bytes` without going over (bisection over the level), then lowers
// the quality of any second too busy for the player's read-ahead and
// searches again. A target above the size at full quality buys richer
// palettes when `richer` is set: the best of those within the target is kept,
// and `result->richer` tells which level's video the movie was made from.
// `settings.frame_quality` is set to the result. False only
// when encoding fails; a target that cannot be met is told by `result`.
// Every trial goes to a temporary file; the chosen movie is then copied to
// `write` when it is set, else to movie->bytes.
bool EncodeToSize(const IndexedVideo& video, const std::vector<SoundTrack>& tracks, uint64_t target_bytes,
                  MovieSettings* settings, EncodedMovie* movie, RateResult* result, std::string* why,
                  const ProgressFn& progress = nullptr, const MovieWriteAt& write = nullptr,
                  const Requantize& richer = nullptr);

}  // namespace vexenc
