// Small movies made with the movie writer, and the one generator of the
// pictures every suite makes them from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/video_encoder.h"

namespace wmovie {

// What a fixture's pictures hold. Each part is there because some test looks
// for it: pictures that change from frame to frame (the bar, the drifting
// ground, the speckles), blocks kept from the frame before, palette changes,
// many colours, or frames where only a few blocks change.
struct PictureRecipe {
  uint32_t count = 6;
  uint32_t width = 32;
  uint32_t height = 16;
  uint32_t seed = 7;
  // The ground: 4x4 tiles over indices 0 to tile_colours - 1, moved one tile
  // along every `tile_drift` frames (0: they stay put).
  uint32_t tile_colours = 5;
  uint32_t tile_drift = 0;
  // A bar 8 pixels wide, index 20 + frame % 50, 8 pixels further right each frame.
  bool bar = true;
  // About one pixel in 23, in new places each frame, a random index below this (0: none).
  uint32_t speckle_colours = 40;
  // Frames 1, 5, 9... leave their top-left 16x8 pixels as the frame before had them.
  bool keep_corner = false;
  // After the first frame only one 4x4 square moves: a few blocks change per frame.
  bool sparse = false;
  // Each frame paints this many random squares (1 to 9 pixels across, indices
  // below 30) over the picture before, in place of the ground, bar and speckles.
  uint32_t squares = 0;
  // The palette starts random. At frame `palette_at` (0: never), and then every
  // `palette_every` frames (0: only then), a run of `palette_changes` of its 768
  // components at a random place gets new values (768: the whole palette).
  uint32_t palette_at = 3;
  uint32_t palette_every = 0;
  uint32_t palette_changes = 48;
};

inline std::vector<vexw::Picture> MakePictures(const PictureRecipe& r) {
  std::mt19937 rng(r.seed);
  std::vector<vexw::Picture> pictures;
  vexw::Picture p;
  p.width = r.width;
  p.height = r.height;
  p.pixels.assign(static_cast<size_t>(r.width) * r.height, 0);
  for (auto& c : p.palette) c = static_cast<uint8_t>(rng());
  for (uint32_t f = 0; f < r.count; ++f) {
    if (r.palette_at && f >= r.palette_at &&
        (f == r.palette_at || (r.palette_every && (f - r.palette_at) % r.palette_every == 0))) {
      const uint32_t n = std::min<uint32_t>(r.palette_changes, 768);
      const uint32_t at = rng() % (769 - n);
      for (uint32_t i = at; i < at + n; ++i) p.palette[i] = static_cast<uint8_t>(rng());
    }
    if (r.squares) {
      for (uint32_t k = 0; k < r.squares; ++k) {
        const uint32_t x = rng() % r.width, y = rng() % r.height, size = 1 + rng() % 9;
        const uint8_t c = static_cast<uint8_t>(rng() % 30);
        for (uint32_t yy = y; yy < std::min(r.height, y + size); ++yy)
          for (uint32_t xx = x; xx < std::min(r.width, x + size); ++xx) p.pixels[size_t{yy} * r.width + xx] = c;
      }
    } else if (r.sparse && f > 0) {
      const uint32_t bx = (f * 4) % r.width, by = (f * 4 / r.width * 4) % r.height;
      for (uint32_t y = 0; y < 4 && by + y < r.height; ++y)
        for (uint32_t x = 0; x < 4 && bx + x < r.width; ++x)
          p.pixels[size_t{by + y} * r.width + bx + x] = static_cast<uint8_t>(f * 7 + x);
    } else {
      const uint32_t drift = r.tile_drift ? f / r.tile_drift : 0;
      const uint32_t bar = (f * 8) % r.width;
      for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) {
          if (r.keep_corner && f % 4 == 1 && y < 8 && x < 16) continue;
          uint8_t v = static_cast<uint8_t>((x / 4 + y / 4 + drift) % r.tile_colours);
          if (r.bar && x >= bar && x < bar + 8) v = static_cast<uint8_t>(20 + f % 50);
          if (r.speckle_colours && (x * 7 + y * 3 + f) % 23 == 0) v = static_cast<uint8_t>(rng() % r.speckle_colours);
          p.pixels[size_t{y} * r.width + x] = v;
        }
      }
    }
    pictures.push_back(p);
  }
  return pictures;
}

// The usual pictures at a size.
inline std::vector<vexw::Picture> MakePictures(uint32_t count, uint32_t width, uint32_t height) {
  PictureRecipe r;
  r.count = count;
  r.width = width;
  r.height = height;
  return MakePictures(r);
}

inline std::vector<uint8_t> Encode(const std::vector<vexw::Picture>& pictures, const vexw::EncodeOptions& options) {
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  return movie;
}

// A raw 8-bit mono track at 11025 samples per second, a chunk in every frame.
inline vexw::AudioTrackInput RawTrack(uint32_t frames, uint32_t period) {
  vexw::AudioTrackInput track;
  track.format = vexw::AudioFormatWord(11025, false, false, false);
  track.lead = 2048;
  std::vector<uint8_t> pcm(11025 * period / 100000 * frames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + 60 * ((i / 20) % 2));
  for (auto& chunk : vexw::SplitPcmByFrame(pcm, 11025, period, frames, 1)) {
    track.chunks.push_back(vexw::RawAudioBody(chunk));
  }
  return track;
}

// Four 16x8 pictures (eight blocks) whose blocks the writer must code as known
// kinds: one colour solid, two colours mono, more full (in VXL4 the 2x2-quad
// and paired-row blocks take the short full forms, whose mode bits a count
// must step over), an unchanged block skipped.
inline std::vector<vexw::Picture> BlockMixPictures() {
  vexw::Picture p;
  p.width = 16;
  p.height = 8;
  p.pixels.assign(16 * 8, 0);
  for (size_t i = 0; i < p.palette.size(); ++i) p.palette[i] = static_cast<uint8_t>(i * 7);
  auto block = [&](int b, auto colour) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) p.pixels[(b / 4 * 4 + y) * 16 + b % 4 * 4 + x] = static_cast<uint8_t>(colour(x, y));
  };
  std::vector<vexw::Picture> out;
  block(0, [](int, int) { return 1; });
  block(1, [](int, int) { return 2; });
  block(2, [](int x, int) { return x < 2 ? 3 : 4; });
  block(3, [](int x, int y) { return 10 + y * 4 + x; });
  block(4, [](int x, int y) { return 40 + y / 2 * 2 + x / 2; });
  block(5, [](int x, int y) { return 50 + y / 2 * 4 + x; });
  block(6, [](int, int y) { return y < 2 ? 5 : 6; });
  block(7, [](int, int) { return 0; });
  out.push_back(p);
  block(3, [](int, int) { return 5; });
  block(6, [](int, int y) { return y < 2 ? 7 : 8; });
  out.push_back(p);
  p.palette[600] = static_cast<uint8_t>(p.palette[600] ^ 0xF0);
  out.push_back(p);
  block(0, [](int x, int y) { return 60 + y / 2 * 2 + x / 2; });
  block(1, [](int x, int y) { return 70 + y * 4 + x; });
  block(7, [](int x, int) { return x % 2 ? 9 : 10; });
  out.push_back(p);
  return out;
}

// What each of them codes, counted by hand.
struct BlockMixRow {
  bool palette;
  uint32_t blocks[4];  // mono, full, skip, solid
};
inline const BlockMixRow kBlockMix[4] = {
    {true, {2, 3, 0, 3}}, {false, {1, 0, 6, 1}}, {true, {0, 0, 8, 0}}, {false, {1, 2, 5, 0}}};

}  // namespace wmovie
