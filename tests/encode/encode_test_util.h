// Helpers of the encoder tests: a scratch folder, small generated picture
// sequences, and a plain decode of a movie with libvex that is independent of
// the encoder's own check.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <vex/vex.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_files.h"

namespace enctest {

using vextest::TempDir;

// RGB frames: a smooth background, a moving bright square and, from frame
// `cut` on, different colours (a scene change).
inline std::vector<std::vector<uint8_t>> RgbSequence(uint32_t w, uint32_t h, uint32_t frames, uint32_t cut = 1000) {
  std::vector<std::vector<uint8_t>> out(frames, std::vector<uint8_t>(size_t{w} * h * 3));
  for (uint32_t t = 0; t < frames; ++t) {
    const bool second = t >= cut;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &out[t][(size_t{y} * w + x) * 3];
        p[0] = static_cast<uint8_t>(second ? 255 - 3 * y : 4 * x);
        p[1] = static_cast<uint8_t>(second ? 40 + x : 3 * y);
        p[2] = static_cast<uint8_t>(second ? 30 : 128 + 60 * std::sin((x + y) / 7.0));
        const uint32_t sx = 3 * t % (w - 8), sy = 2 * t % (h - 8);
        if (x >= sx && x < sx + 8 && y >= sy && y < sy + 8) p[0] = p[1] = p[2] = 250;
      }
  }
  return out;
}

// What a player shows, frame by frame: indices of the stored rows (taken
// from their place for the row mode) and the palette in effect.
struct Shown {
  uint32_t number;
  std::vector<uint8_t> stored;   // width x stored height
  std::vector<uint8_t> picture;  // width x shown height, as decoded
  std::vector<uint8_t> palette;  // 768
};

// Decodes `count` frames as a looping player does (through the ring frame).
inline std::vector<Shown> DecodeShown(const std::vector<uint8_t>& movie, uint32_t count) {
  std::vector<Shown> out;
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  EXPECT_NE(vex, nullptr) << VexLastError();
  if (!vex) return out;
  const uint32_t w = vex->Width, h = vex->Height;
  const uint32_t step = (vex->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED)) ? 2 : 1;
  std::vector<uint8_t> picture(size_t{w} * h, 0);
  VexSetDecodeTarget(vex, 0, 0, int32_t(w), int32_t(h), picture.data(), TARGET_8BIT);
  for (uint32_t i = 0; i < count; ++i) {
    Shown s;
    s.number = vex->FrameNumber;
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    s.picture = picture;
    for (uint32_t y = 0; y < h / step; ++y)
      s.stored.insert(s.stored.end(), picture.begin() + size_t{y * step} * w, picture.begin() + size_t{y * step + 1} * w);
    s.palette.assign(vex->Palette, vex->Palette + 768);
    out.push_back(std::move(s));
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
  return out;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// A `vex` command run in this process as the tool runs it: its status and
// what it printed on each stream.
struct ToolRun {
  int status = 0;
  std::string out, err;
};

inline ToolRun Tool(int (*command)(int, char**), const char* name, const std::vector<std::string>& args) {
  std::vector<std::string> store{name};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ToolRun r;
  r.status = command(static_cast<int>(argv.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace enctest
