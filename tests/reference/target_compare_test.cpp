// The picture where the caller wants it: the library decoding into a larger
// buffer at an offset, top-down or bottom-up, in the movie's own row mode,
// against the reference picture placed there by hand. Bytes the picture does
// not cover (and the lines an interlaced picture skips) must stay untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <vex/vex.h>

#include "ref_decoder.h"
#include "writer/video_encoder.h"

namespace {

// Every byte the picture does not cover must still hold this value after decoding.
constexpr uint8_t kSentinel = 0xCD;

struct TargetCase {
  uint32_t row_mode;  // vexw::kFlagYDoubled, kFlagYInterlaced or 0
  // x and y place the picture in the buffer; the two extras enlarge the buffer beyond the picture.
  int32_t x, y;
  int32_t extra_pitch, extra_rows;
  bool bottom_up;
  // Passed as the encoder's version option; the cases use 2 and 4.
  int version;
  uint32_t seed;
};

class TargetPlacement : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetPlacement, PictureLandsWhereTheTargetSays) {
  const TargetCase& c = GetParam();
  std::mt19937 rng(c.seed);
  std::vector<vexw::Picture> pictures;
  vexw::Picture p;
  p.width = 28;
  p.height = 12;
  p.pixels.assign(p.width * p.height, 0);
  for (int f = 0; f < 4; ++f) {
    for (auto& v : p.palette) v = static_cast<uint8_t>(rng());
    // p carries over between frames, so changes build up: each frame gets a new palette and 30
    // more random pixels with values 1..20.
    for (int k = 0; k < 30; ++k) p.pixels[rng() % p.pixels.size()] = static_cast<uint8_t>(1 + rng() % 20);
    pictures.push_back(p);
  }
  vexw::EncodeOptions options;
  options.version = c.version;
  options.row_mode = c.row_mode;
  options.ring_frame = true;
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;

  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  std::vector<ref::ShownFrame> shown;
  ASSERT_TRUE(ref::PlayMovie(m, 2, &shown, &error)) << error;

  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_MEMORY_IMAGE | OPEN_NO_LATE_SKIP, -1);
  ASSERT_NE(vex, nullptr) << VexLastError();
  // Doubled and interlaced modes show two lines for each stored row.
  const uint32_t shown_height = c.row_mode ? 2 * m.height : m.height;
  ASSERT_EQ(vex->Height, shown_height);
  // In every case x is at most extra_pitch, and rows includes y, so the picture always fits inside
  // the buffer.
  const int32_t pitch = static_cast<int32_t>(m.width) + c.extra_pitch;
  const int32_t rows = static_cast<int32_t>(shown_height) + c.y + c.extra_rows;
  std::vector<uint8_t> buffer(size_t(pitch) * rows, kSentinel);
  VexSetDecodeTarget(vex, c.x, c.y, pitch, rows, buffer.data(), c.bottom_up ? TARGET_BOTTOM_UP : 0);
  for (size_t k = 0; k < shown.size(); ++k) {
    VexDecodeFrame(vex);
    // Every changed rectangle is drained before the buffer is read.
    while (VexNextChangedRect(vex, 0)) {
    }
    size_t bad = 0;
    std::string first;
    for (int32_t mr = 0; mr < rows; ++mr) {
      // In bottom-up order, displayed row 0 lands at memory row rows - 1 - y. For example, rows 20
      // and y 2 put it at memory row 17.
      int32_t d = c.bottom_up ? rows - 1 - mr - c.y : mr - c.y;  // displayed row
      for (int32_t col = 0; col < pitch; ++col) {
        int32_t px = col - c.x;
        int want = kSentinel;
        if (d >= 0 && d < int32_t(shown_height) && px >= 0 && px < int32_t(m.width)) {
          int32_t stored = d;
          // Two displayed lines come from each stored row.
          if (c.row_mode) stored = d / 2;
          // In interlaced mode odd displayed lines are skipped and must keep the sentinel.
          bool skipped_line = c.row_mode == vexw::kFlagYInterlaced && (d & 1);
          if (!skipped_line) want = shown[k].pixels[size_t(stored) * m.width + px];
        }
        if (buffer[size_t(mr) * pitch + col] != want) {
          // All mismatches are counted, but only the first is described.
          if (bad++ == 0) {
            first = "memory row " + std::to_string(mr) + " column " + std::to_string(col) +
                    ": library " + std::to_string(buffer[size_t(mr) * pitch + col]) +
                    " reference " + std::to_string(want);
          }
        }
      }
    }
    EXPECT_EQ(bad, 0u) << "shown " << k << ": " << first;
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
}

// The cases cover all three row modes, both orders, both versions, zero and nonzero offsets, and a
// pitch with no spare width.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetPlacement,
    ::testing::Values(TargetCase{0, 0, 0, 0, 0, false, 2, 1}, TargetCase{0, 5, 3, 13, 4, false, 4, 2},
                      TargetCase{0, 8, 2, 9, 3, true, 2, 3},
                      TargetCase{vexw::kFlagYDoubled, 3, 1, 7, 2, false, 4, 4},
                      TargetCase{vexw::kFlagYDoubled, 0, 4, 0, 1, true, 2, 5},
                      TargetCase{vexw::kFlagYInterlaced, 2, 2, 6, 3, false, 2, 6},
                      TargetCase{vexw::kFlagYInterlaced, 4, 1, 4, 2, true, 4, 7}));

}  // namespace

namespace {

// 16-bit targets: every written pixel is the current palette's colour in the
// target's layout; skipped blocks keep the colour they were written with.
uint16_t Pixel16(const ref::Palette& p, uint8_t i, bool is565) {
  // 565 keeps 6 bits of green and 555 keeps 5. For example, white gives 0xFFFF in 565 and 0x7FFF
  // in 555.
  uint32_t r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
  return static_cast<uint16_t>(is565 ? (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
                                     : (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

class Target16 : public ::testing::TestWithParam<std::tuple<bool, int>> {};

TEST_P(Target16, ColoursOfThePaletteInForceWhenWritten) {
  const bool is565 = std::get<0>(GetParam());
  const int version = std::get<1>(GetParam());
  // Each parameter pair gets its own seed.
  std::mt19937 rng(version * 2 + is565);
  std::vector<vexw::Picture> pictures;
  vexw::Picture p;
  p.width = 32;
  p.height = 16;
  p.pixels.assign(p.width * p.height, 0);
  for (int f = 0; f < 5; ++f) {
    if (f % 2 == 0) {  // a new palette every other frame, so skipped blocks keep old colours
      for (auto& v : p.palette) v = static_cast<uint8_t>(rng());
    }
    for (int k = 0; k < 12; ++k) p.pixels[rng() % p.pixels.size()] = static_cast<uint8_t>(rng() % 24);
    pictures.push_back(p);
  }
  vexw::EncodeOptions options;
  options.version = version;
  options.ring_frame = true;
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  std::vector<ref::ShownFrame> shown;
  ASSERT_TRUE(ref::PlayMovie(m, 2, &shown, &error)) << error;

  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_MEMORY_IMAGE | OPEN_NO_LATE_SKIP, -1);
  ASSERT_NE(vex, nullptr) << VexLastError();
  // The pitch is given in bytes: two per 16-bit pixel.
  std::vector<uint16_t> buffer(m.width * m.height, 0);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(m.width * 2), static_cast<int32_t>(m.height),
                     buffer.data(), is565 ? TARGET_565 : TARGET_555);
  // The model starts at zero, like the buffer. Each shown frame repaints only the pixels it wrote,
  // using that frame's palette, so unwritten pixels keep the colour they were last written with.
  std::vector<uint16_t> model(buffer.size(), 0);
  for (size_t k = 0; k < shown.size(); ++k) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 0)) {
    }
    for (size_t i = 0; i < model.size(); ++i) {
      if (shown[k].written[i]) model[i] = Pixel16(shown[k].palette, shown[k].pixels[i], is565);
    }
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < model.size(); ++i) {
      // Records the first mismatching pixel while counting all of them.
      if (buffer[i] != model[i] && bad++ == 0) first = i;
    }
    EXPECT_EQ(bad, 0u) << "shown " << k << " (frame " << shown[k].index << "), first at pixel ("
                       << first % m.width << "," << first / m.width << "): library "
                       << buffer[first] << " reference " << model[first];
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
}

// Both 16-bit layouts are each tried with versions 2 and 4.
INSTANTIATE_TEST_SUITE_P(Formats, Target16,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(2, 4)));

}  // namespace
