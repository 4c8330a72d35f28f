// Movies with the statistics of real footage, made in code: a textured plasma
// background that pans, moving shaded sprites, a caption of text, and a
// cross-fade to a second background over the later frames. Flat colours would
// make every block solid and noise would make every code long; this sits where
// real movies do (mostly full blocks with short codes, mono blocks on edges and
// text, skips where the caption stands still).
//
// Used by the floor benchmark and by the video tests that hold the fast
// decoder to the plain one on realistic streams.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "writer/video_encoder.h"

namespace vexbench {

struct RealisticMovie {
  uint32_t width = 0, height = 0;
  std::vector<vexw::Picture> pictures;
  std::vector<vexw::FrameRuns> runs;
  vexw::EncodedVideo encoded;
  vexw::TreeBlock trees;
};

// Palette: 0-191 a smooth colour ramp for the backgrounds (so blending two
// indices blends their colours), 192-247 seven sprite colours in 8 shades,
// 248-255 caption greys.
inline vexw::Palette RealisticPalette() {
  vexw::Palette p{};
  for (int i = 0; i < 192; ++i) {
    double t = i / 191.0;
    p[3 * i + 0] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(6.2832 * t));
    p[3 * i + 1] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(6.2832 * t + 2.1));
    p[3 * i + 2] = static_cast<uint8_t>(127.5 + 127.5 * std::sin(6.2832 * t + 4.2));
  }
  for (int s = 0; s < 7; ++s)
    for (int shade = 0; shade < 8; ++shade) {
      int i = 192 + s * 8 + shade;
      double k = 0.35 + 0.65 * shade / 7.0;
      p[3 * i + 0] = static_cast<uint8_t>(k * ((s & 1) ? 250 : 60));
      p[3 * i + 1] = static_cast<uint8_t>(k * ((s & 2) ? 240 : 70));
      p[3 * i + 2] = static_cast<uint8_t>(k * ((s & 4) ? 230 : 80));
    }
  for (int i = 248; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<uint8_t>((i - 248) * 36);
  return p;
}

// Frame `f` of `frames` at w x h (multiples of 4).
inline vexw::Picture RealisticPicture(uint32_t w, uint32_t h, int f, int frames) {
  vexw::Picture pic;
  pic.width = w;
  pic.height = h;
  pic.palette = RealisticPalette();
  pic.pixels.assign(size_t(w) * h, 0);
  const double scale = 640.0 / w;  // the same scene at every size
  const double pan = 3.0 * f;      // pixels per frame at 640 wide
  // Cross-fade over the second half of the movie.
  const double fade = f < frames / 2 ? 0.0 : double(f - frames / 2 + 1) / (frames - frames / 2 + 1);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const double X = x * scale + pan, Y = y * scale;
      double a = std::sin(X / 37.0) + std::sin(Y / 23.0) + std::sin((X + Y) / 51.0) + std::sin(std::hypot(X - 300, Y - 200) / 29.0);
      double b = std::sin(X / 19.0 - Y / 41.0) + std::cos(Y / 31.0 + 1.3) + std::sin(std::hypot(X - 80, Y - 400) / 17.0);
      double ia = (a + 4) / 8 * 170, ib = (b + 3) / 6 * 170;
      // Quantised as an indexed picture is: bands of one index, edges
      // between them; a woven texture in one region of the background.
      double v = std::floor((ia * (1 - fade) + ib * fade) / 6) * 6;
      const uint32_t gx = static_cast<uint32_t>(X), gy = static_cast<uint32_t>(Y);
      if (std::sin(X / 90.0) * std::cos(Y / 70.0) > 0.55) v += ((gx / 2 + gy / 2) % 3) * 2;
      pic.pixels[size_t(y) * w + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 191 ? 191 : v);
    }
  }
  // Sprites: shaded discs moving on their own paths.
  for (int s = 0; s < 7; ++s) {
    const double r = (18 + 6 * s) / scale;
    const double cx = (80 + 70 * s + 9 * f * (s % 2 ? 1 : -1) + 40 * std::sin(0.3 * f + s)) / scale;
    const double cy = (90 + 40 * s + 5 * f + 30 * std::cos(0.2 * f + s)) / scale;
    for (int y = int(cy - r); y <= int(cy + r); ++y)
      for (int x = int(cx - r); x <= int(cx + r); ++x) {
        if (x < 0 || y < 0 || x >= int(w) || y >= int(h)) continue;
        double d = std::hypot(x - cx, y - cy) / r;
        if (d > 1) continue;
        int shade = static_cast<int>((1 - d) * 7.99);
        pic.pixels[size_t(y) * w + x] = static_cast<uint8_t>(192 + s * 8 + shade);
      }
  }
  // A caption: blocky glyphs from a fixed hash, on a dark box, standing still.
  const uint32_t glyph = w >= 640 ? w / 320 : 1;  // pixels per glyph dot
  const uint32_t cell = glyph * 8, bx = w / 16, by = h - h / 6, chars = (w - 2 * bx) / cell;
  for (uint32_t c = 0; c < chars; ++c) {
    uint32_t seed = (c * 2654435761u) ^ 0x5bd1e995u;
    bool space = seed % 7 == 0;
    for (uint32_t gy = 0; gy < 8; ++gy)
      for (uint32_t gx = 0; gx < 8; ++gx) {
        bool ink = !space && gx >= 1 && gx <= 5 && gy >= 1 && gy <= 7 &&
                   ((seed >> ((gy * 5 + gx) % 29)) & 1);
        for (uint32_t py = 0; py < glyph; ++py)
          for (uint32_t px = 0; px < glyph; ++px) {
            uint32_t x = bx + c * cell + gx * glyph + px, y = by + gy * glyph + py;
            if (x < w && y < h) pic.pixels[size_t(y) * w + x] = ink ? 255 : 249;
          }
      }
  }
  return pic;
}

// The pictures, their runs (each frame against the one before) and the coded
// video of a version 2 movie. False when the encoder refuses.
inline bool MakeRealisticMovie(uint32_t w, uint32_t h, int frames, RealisticMovie* out,
                               std::string* error = nullptr) {
  out->width = w;
  out->height = h;
  out->pictures.clear();
  out->runs.clear();
  for (int f = 0; f < frames; ++f) out->pictures.push_back(RealisticPicture(w, h, f, frames));
  for (int f = 0; f < frames; ++f)
    out->runs.push_back(vexw::PictureRuns(2, out->pictures[f], f ? &out->pictures[f - 1] : nullptr));
  if (!vexw::EncodeVideo(2, out->runs, &out->encoded, error)) return false;
  out->trees = out->encoded.MakeTreeBlock();
  return true;
}

}  // namespace vexbench
