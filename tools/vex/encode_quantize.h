// Colour quantisation for `vex encode`: 8-bit RGB pictures to 256-colour
// palettes whose components the file can hold (6 bits each), one for the
// whole movie or one per scene, and each picture's indices in its palette.
//
// The palettes come from libimagequant (asked for 2 bits of posterisation,
// which leaves exactly the colours a 6-bit component widens to); the mapping
// of pixels to a fixed palette, with optional Floyd-Steinberg dithering, is
// our own so that every picture of a scene uses the very palette the movie
// stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vex/encode_movie.h"

namespace vexenc {

struct QuantizeSettings {
  bool per_scene = false;  // a new palette where the pictures' colours change
  float dither = 0;        // 0 (none) .. 1 (full error diffusion)
  int speed = 8;           // libimagequant speed, 1 (slow, best) .. 10
};

// Frames where a new scene starts (always including 0): the colour mix
// changes by more than `threshold` (0..1, share of pixels that moved to
// another coarse colour cell).
std::vector<size_t> FindSceneStarts(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                                    double threshold = 0.35);

// Quantises `rgb` (each width x height x 3) into `out` (width, height and
// frames set; a palette per scene or one in all). False with a reason when the
// library fails.
bool QuantizePictures(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                      const QuantizeSettings& settings, IndexedVideo* out, std::string* why,
                      const ProgressFn& progress = nullptr);

// Maps one picture to a fixed palette (the first `colours` entries), nearest
// colour by squared RGB distance, with `dither` strength of error diffusion.
void RemapPicture(const uint8_t* rgb, uint32_t width, uint32_t height, const vexw::Palette& palette,
                  int colours, float dither, uint8_t* indices);

// Reorders `next` so that colours it shares with `previous` keep their index,
// which a palette chunk then sends as keeps. Returns the new order: entry i of
// the result is entry order[i] of `next`.
std::vector<int> AlignPalette(const vexw::Palette& previous, vexw::Palette* next, int colours);

}  // namespace vexenc
