// Whole movies made by the movie writer, opened and played through the
// container, decoded into every kind of target.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <vex/vex.h>

#include "writer/video_encoder.h"

namespace {

using vexw::Picture;

// Pictures with flat areas, two-colour edges, noise and unchanged stretches,
// and a palette that changes now and then.
std::vector<Picture> MakePictures(uint32_t width, uint32_t height, int count, uint32_t seed) {
  // A fixed seed makes the pictures the same on every run, so a failing case can be replayed.
  std::mt19937 rng(seed);
  std::vector<Picture> pictures;
  // One picture is edited in place and copied after each frame, so a block skipped later keeps
  // exactly the pixels of the frame before.
  Picture p;
  p.width = width;
  p.height = height;
  p.pixels.assign(size_t(width) * height, 0);
  for (auto& c : p.palette) c = static_cast<uint8_t>(rng());
  for (int f = 0; f < count; ++f) {
    // Frames 1 and 4 change 30 random palette bytes, so some frames carry a palette update and
    // some do not.
    if (f % 3 == 1)
      for (int i = 0; i < 30; ++i) p.palette[rng() % 768] = static_cast<uint8_t>(rng());
    for (uint32_t by = 0; by < height / 4; ++by) {
      for (uint32_t bx = 0; bx < width / 4; ++bx) {
        // Kind 0 leaves the block as it was (on frame 0 it falls through to noise), 1 is flat, 2
        // splits on a diagonal, 3 splits left from right, and 4 is noise.
        int kind = static_cast<int>(rng() % 5);
        if (f > 0 && kind == 0) continue;  // unchanged
        uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        for (uint32_t y = 0; y < 4; ++y) {
          for (uint32_t x = 0; x < 4; ++x) {
            uint8_t v = kind == 1 ? a : kind == 2 ? (x + y < 3 ? a : b)
                       : kind == 3 ? (x < 2 ? a : b)  // doubles horizontally
                                   : static_cast<uint8_t>(rng());
            p.pixels[size_t(by * 4 + y) * width + bx * 4 + x] = v;
          }
        }
      }
    }
    pictures.push_back(p);
  }
  return pictures;
}

// One movie: the writer's format version, its row flag (0, doubled or interlaced), the decode
// target's flags and whether a ring frame is written.
struct Case {
  int version;
  uint32_t rowMode;      // writer's header flag
  uint32_t targetFlags;
  bool ringFrame;
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryFrameDecodesToItsPicture) {
  const Case c = GetParam();
  const uint32_t width = 72, height = 40;
  // The seed varies with version and row mode, so the cases do not all share one movie.
  std::vector<Picture> pictures = MakePictures(width, height, 7, 77 + c.version + c.rowMode);
  vexw::EncodeOptions options;
  options.version = c.version;
  options.row_mode = c.rowMode;
  options.ring_frame = c.ringFrame;
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;

  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_MEMORY_IMAGE, -1);
  ASSERT_NE(vex, nullptr) << VexLastError();
  const bool rows2 = c.rowMode != 0;
  // With any row flag the movie reports twice the stored height, so 40 stored lines become 80.
  ASSERT_EQ(vex->Height, rows2 ? height * 2 : height);
  // A nonzero value in the top two flag bits selects a 16-bit target; otherwise each pixel is one
  // palette index.
  const int bpp = c.targetFlags & 0xC0000000u ? 2 : 1;
  const bool bottomUp = c.targetFlags & TARGET_BOTTOM_UP;
  // The frame sits 5 pixels and 3 lines into a buffer that has 11 spare pixels per line and 7
  // spare lines, all filled with 0xEE, so any write outside the frame shows up as a difference; at
  // 16 bits the pitch is (72 + 11) * 2 = 166.
  const int32_t x0 = 5, y0 = 3, pitch = int32_t(width + 11) * bpp, lines = int32_t(vex->Height) + 7;
  std::vector<uint8_t> buffer(size_t(pitch) * lines, 0xEE);
  const std::vector<uint8_t> blank = buffer;
  VexSetDecodeTarget(vex, x0, y0, pitch, lines, buffer.data(), c.targetFlags);
  ASSERT_NE(vex->Target, nullptr);

  // 16-bit pixels keep the colour they were written with: a block the frame
  // skips (equal to the picture before) keeps its old colour after a palette
  // change, so the expected buffer is only updated where blocks are written.
  std::vector<uint8_t> expect = blank;
  const Picture* previous = nullptr;
  // Seven pictures plus three shown frames, so playback goes past the last picture and starts
  // again.
  const int shown = int(pictures.size()) + 3;  // past the end: the loop back to the start
  for (int n = 0; n < shown; ++n) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 0)) {
    }
    // The picture this frame shows: the ring frame and the rewind both lead to picture 0.
    uint32_t frame = vex->FrameNumber;
    // A frame number past the last picture, the ring frame, shows picture 0.
    const Picture& want = pictures[frame >= pictures.size() ? 0 : frame];
    auto blockWritten = [&](uint32_t bx, uint32_t by) {
      // The first frame shown and frame 0 write every block, so there is no earlier picture to
      // compare with.
      if (frame == 0 || !previous) return true;
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          size_t at = size_t(by * 4 + y) * width + bx * 4 + x;
          if (want.pixels[at] != previous->pixels[at]) return true;
        }
      return false;
    };
    for (uint32_t line = 0; line < vex->Height; ++line) {
      // Interlaced movies write only even lines and leave odd ones untouched, while doubled movies
      // write both copies of each stored line.
      bool written = !rows2 || c.rowMode == vexw::kFlagYDoubled || line % 2 == 0;
      uint32_t stored = rows2 ? line / 2 : line;
      int32_t row = bottomUp ? lines - 1 - (y0 + int32_t(line)) : y0 + int32_t(line);
      for (uint32_t x = 0; x < width && written; ++x) {
        if (!blockWritten(x / 4, stored / 4)) continue;
        uint8_t index = want.pixels[size_t(stored) * width + x];
        size_t at = size_t(row) * pitch + size_t(x0 + x) * bpp;
        if (bpp == 1) {
          expect[at] = index;
        } else {
          const uint8_t* rgb = &vex->Palette[3 * index];
          // White (255, 255, 255) packs to 0xFFFF as 565 and to 0x7FFF as 555.
          uint16_t v = (c.targetFlags & 0xC0000000u) == TARGET_565
                           ? (rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3
                           : (rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | rgb[2] >> 3;
          // The 16-bit value is expected low byte first.
          expect[at] = static_cast<uint8_t>(v);
          expect[at + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
    }
    previous = &want;
    size_t diff = 0;
    while (diff < buffer.size() && buffer[diff] == expect[diff]) ++diff;
    ASSERT_EQ(diff, buffer.size()) << "shown frame " << n << " (frame number " << frame << "), byte "
                                   << diff << " of pitch " << pitch << ": " << int(buffer[diff]) << " vs "
                                   << int(expect[diff]);
    // The decoder's palette must equal the writer's own quantization of this picture's palette,
    // byte for byte.
    vexw::Palette palette = vexw::QuantizePalette(want.palette);
    ASSERT_EQ(0, std::memcmp(palette.data(), vex->Palette, 768)) << "palette of frame " << frame;
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
}

INSTANTIATE_TEST_SUITE_P(
    Movies, RoundTrip,
    ::testing::Values(Case{2, 0, TARGET_8BIT, false}, Case{4, 0, TARGET_8BIT, true},
                      Case{2, 0, TARGET_565 | TARGET_BOTTOM_UP, true}, Case{4, 0, TARGET_555, false},
                      Case{2, vexw::kFlagYDoubled, TARGET_8BIT, false},
                      Case{4, vexw::kFlagYInterlaced, TARGET_8BIT | TARGET_BOTTOM_UP, true},
                      Case{4, vexw::kFlagYDoubled, TARGET_565, true}));

}  // namespace
