// Pictures and palettes: the library against the reference reader, frame by
// frame and index by index, over movies from the writer's two levels, from
// hand-built word trees, and from our own small movie maker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "compare_util.h"
#include "ref_decoder.h"
#include "ref_encoder.h"
#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/tree_encoder.h"
#include "writer/video_encoder.h"

namespace {

// ---- The writer's picture level -------------------------------------------------------

struct PictureCase {
  int version;
  uint32_t width, height;
  int frames;
  bool ring;
  // Handed to EncodeOptions::row_mode; the cases use 0, kFlagYDoubled and kFlagYInterlaced.
  uint32_t row_mode;
  int palette_every;  // a palette change every this many frames (0: never)
  int colours;        // distinct indices in noisy blocks
  uint32_t seed;
};

// A block-structured picture sequence: each frame keeps most blocks and
// rewrites others as one colour, two colours, noise, or the VXL4 short forms.
std::vector<vexw::Picture> MakePictures(const PictureCase& c) {
  // Every frame starts from the previous one, because pic is reused and pushed by value. Kept
  // blocks and untouched palette entries therefore carry over, and seeding from c.seed makes each
  // case repeatable.
  std::mt19937 rng(c.seed);
  std::vector<vexw::Picture> out;
  vexw::Picture pic;
  pic.width = c.width;
  pic.height = c.height;
  pic.pixels.assign(size_t(c.width) * c.height, 0);
  for (auto& v : pic.palette) v = static_cast<uint8_t>(rng());
  // Precedence makes this (rng() % colours) * 7 + 3, so with colours 4 the indices are 3, 10, 17
  // and 24, seven apart.
  auto colour = [&]() { return static_cast<uint8_t>(rng() % c.colours * 7 + 3); };
  for (int f = 0; f < c.frames; ++f) {
    // Palette edits begin at frame palette_every. A run of 1 to 40 entries from a random start,
    // clipped at entry 255, gets new bytes: start 240 with count 30 rewrites entries 240 to 255.
    if (f > 0 && c.palette_every && f % c.palette_every == 0) {
      int start = rng() % 256, count = 1 + rng() % 40;
      for (int e = start; e < std::min(256, start + count); ++e) {
        for (int k = 0; k < 3; ++k) pic.palette[3 * e + k] = static_cast<uint8_t>(rng());
      }
      // Half the time the whole palette also rotates left by 17 entries (51 bytes), so old entry
      // 17 becomes entry 0 and every entry changes place.
      if (rng() % 2) std::rotate(pic.palette.begin(), pic.palette.begin() + 3 * 17, pic.palette.end());
    }
    for (uint32_t by = 0; by < c.height; by += 4) {
      for (uint32_t bx = 0; bx < c.width; bx += 4) {
        // Frame 0 draws kinds 1 to 5, so every block is painted. Later frames draw 0 to 8, and
        // kinds 0, 6, 7 and 8 keep the block, about four blocks in nine.
        int kind = f == 0 ? 1 + rng() % 5 : rng() % 9;
        if (kind == 0 || kind > 5) continue;  // kept
        uint8_t a = colour(), b = colour(), px[4][4];
        for (int y = 0; y < 4; ++y) {
          for (int x = 0; x < 4; ++x) {
            // Kinds 4 and 5 are zero-filled here and overwritten below.
            switch (kind) {
              case 1: px[y][x] = a; break;
              case 2: px[y][x] = (rng() & 1) ? a : b; break;
              case 3: px[y][x] = colour(); break;
              case 4: px[y][x] = 0; break;
              default: px[y][x] = 0; break;
            }
          }
        }
        if (kind == 4) {  // doubled form: 2x2 cells
          uint8_t cell[2][2] = {{colour(), colour()}, {colour(), colour()}};
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) px[y][x] = cell[y / 2][x / 2];
        } else if (kind == 5) {  // paired-rows form
          // Rows 0 and 1 share one colour per column, as do rows 2 and 3.
          for (int y = 0; y < 4; y += 2)
            for (int x = 0; x < 4; ++x) px[y][x] = px[y + 1][x] = colour();
        }
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) pic.pixels[size_t(by + y) * c.width + bx + x] = px[y][x];
      }
    }
    out.push_back(pic);
  }
  return out;
}

class WriterPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(WriterPictures, LibraryAndReferenceAgreeAndShowTheInput) {
  const PictureCase& c = GetParam();
  std::vector<vexw::Picture> pictures = MakePictures(c);
  vexw::EncodeOptions options;
  options.version = c.version;
  options.ring_frame = c.ring;
  options.row_mode = c.row_mode;
  std::vector<uint8_t> movie;
  std::string error;
  // Only the version, ring frame and row mode are set, and the writer chooses the block forms
  // itself; a failure stops the case with the writer's message.
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::vector<ref::ShownFrame> shown;
  EXPECT_EQ(refcmp::CompareMovie(movie, 3, 8, &shown), "");
  // The reference shows exactly the pictures and quantised palettes given.
  for (size_t k = 0; k < shown.size(); ++k) {
    // With 6 pictures and a ring frame, shown index 6 maps to picture 0.
    size_t p = shown[k].index % pictures.size();  // the ring frame shows picture 0
    ASSERT_EQ(refcmp::DiffPictures("reference vs input, shown " + std::to_string(k), c.width,
                                   shown[k].pixels, pictures[p].pixels, 4),
              "");
    // The palettes are compared after QuantizePalette, because the test expects the shown palette
    // to be the quantised form of the input.
    vexw::Palette q = vexw::QuantizePalette(pictures[p].palette);
    ASSERT_TRUE(std::equal(q.begin(), q.end(), shown[k].palette.begin())) << "palette, shown " << k;
  }
}

// The cases cover a single 4x4 block, a 320-wide strip, widths such as 100 and 132, both row
// modes, and palette changes from never to every frame.
INSTANTIATE_TEST_SUITE_P(
    Movies, WriterPictures,
    ::testing::Values(PictureCase{2, 16, 8, 4, false, 0, 0, 4, 1},
                      PictureCase{2, 64, 48, 6, true, 0, 2, 12, 2},
                      PictureCase{4, 64, 48, 6, true, 0, 3, 12, 3},
                      PictureCase{4, 100, 36, 5, false, 0, 1, 20, 4},
                      PictureCase{2, 132, 20, 5, true, vexw::kFlagYDoubled, 2, 30, 5},
                      PictureCase{4, 36, 68, 7, false, vexw::kFlagYInterlaced, 2, 40, 6},
                      PictureCase{4, 4, 4, 3, true, 0, 1, 6, 7},
                      PictureCase{2, 320, 16, 3, false, 0, 0, 16, 8}));

// ---- The writer's block-run level ------------------------------------------------------

uint32_t RandomLength(std::mt19937& rng) {
  // There are three bands: case 0 gives 128, 256, 512, 1024 or 2048; case 1 gives 60 to 359; and
  // the other four of six cases give 1 to 12.
  switch (rng() % 6) {
    case 0: return 128u << (rng() % 5);          // a long table length
    case 1: return 60 + rng() % 300;              // split by the writer
    default: return 1 + rng() % 12;
  }
}

// Paints the runs as meant: the model the movie should decode to.
void PaintRuns(int version, const vexw::FrameRuns& runs, uint32_t width, uint32_t height,
               std::vector<uint8_t>* px) {
  (void)version;
  // Block b sits at block row b / per_row and column b % per_row. With width 64, per_row is 16,
  // and block 17 covers x 4 to 7, y 4 to 7. Blocks past total are never painted, so a last run
  // that overshoots is cut off.
  const uint32_t per_row = width / 4, total = per_row * (height / 4);
  uint32_t b = 0;
  auto put = [&](uint32_t block, int y, int x, uint8_t v) {
    (*px)[size_t((block / per_row) * 4 + y) * width + (block % per_row) * 4 + x] = v;
  };
  // A run of a type not matched below paints nothing, so its blocks keep the model's earlier
  // pixels.
  for (const vexw::BlockRun& r : runs) {
    for (uint32_t k = 0; k < r.length && b < total; ++k, ++b) {
      if (r.type == vexw::BlockType::kSolid) {
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x) put(b, y, x, r.colour);
      } else if (r.type == vexw::BlockType::kMono) {
        // Bit 4y+x of the pattern picks the high byte of colours when set and the low byte
        // otherwise, so colours 0x0507 gives 7 or 5.
        const vexw::MonoBlock& m = r.mono[k];
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 4; ++x)
            put(b, y, x, ((m.pattern >> (4 * y + x)) & 1) ? m.colours >> 8 : m.colours & 255);
      } else if (r.type == vexw::BlockType::kFull) {
        // Each block's values start k * FullValuesPerBlock(mode) into the run's list. The normal
        // mode reads v[0..7], paired rows read v[0..3], and the last form reads v[0..1].
        const uint16_t* v = &r.full[k * vexw::FullValuesPerBlock(r.mode)];
        // A row takes two values: the low then high byte of bb fill x 0 and 1, and those of a fill
        // x 2 and 3.
        auto row = [&](int y, uint16_t a, uint16_t bb) {
          put(b, y, 0, bb & 255), put(b, y, 1, bb >> 8), put(b, y, 2, a & 255), put(b, y, 3, a >> 8);
        };
        if (r.mode == vexw::FullMode::kNormal) {
          for (int y = 0; y < 4; ++y) row(y, v[2 * y], v[2 * y + 1]);
        } else if (r.mode == vexw::FullMode::kPairedRows) {
          for (int y = 0; y < 4; ++y) row(y, v[2 * (y / 2)], v[2 * (y / 2) + 1]);
        } else {
          // Rows 0 and 1 use v[0] and rows 2 and 3 use v[1]; the low byte fills x 0 and 1, and the
          // high byte fills x 2 and 3.
          for (int y = 0; y < 4; ++y) {
            uint16_t w = v[y / 2];
            put(b, y, 0, w & 255), put(b, y, 1, w & 255), put(b, y, 2, w >> 8), put(b, y, 3, w >> 8);
          }
        }
      }
    }
  }
}

struct RunCase {
  int version;
  uint32_t width, height;
  int frames;
  bool ring;
  uint32_t seed;
};

void CheckRandomRuns(const RunCase& c) {
  std::mt19937 rng(c.seed);
  const uint32_t total = (c.width / 4) * (c.height / 4);
  // There is one extra run list when the movie has a ring frame, which desc.frame_count leaves
  // out.
  const int frames = c.frames + (c.ring ? 1 : 0);
  std::vector<vexw::FrameRuns> all;
  for (int f = 0; f < frames; ++f) {
    vexw::FrameRuns runs;
    uint32_t covered = 0;
    // Runs are added until they cover every block, so the last one may overshoot total. The
    // encoder and PaintRuns both see the same list.
    while (covered < total) {
      vexw::BlockRun r;
      // Three of the four types are filled below, and the fourth carries only a length.
      r.type = static_cast<vexw::BlockType>(rng() % 4);
      r.length = RandomLength(rng);
      if (r.type == vexw::BlockType::kSolid) r.colour = static_cast<uint8_t>(rng());
      if (r.type == vexw::BlockType::kMono) {
        for (uint32_t k = 0; k < r.length; ++k)
          r.mono.push_back({static_cast<uint16_t>(rng() % 40 * 0x0101 + (rng() % 3)),
                            static_cast<uint16_t>(rng())});
      }
      if (r.type == vexw::BlockType::kFull) {
        r.mode = c.version == 4 ? static_cast<vexw::FullMode>(rng() % 3) : vexw::FullMode::kNormal;
        // Full runs are capped at 300 blocks, and their value list is length times the per-block
        // count of the mode; version 2 uses only the normal mode.
        r.length = std::min<uint32_t>(r.length, 300);
        for (uint32_t k = 0; k < r.length * vexw::FullValuesPerBlock(r.mode); ++k)
          r.full.push_back(static_cast<uint16_t>((rng() % 50) * 0x0103));
      }
      covered += r.length;
      runs.push_back(r);
    }
    all.push_back(runs);
  }
  vexw::EncodedVideo video;
  std::string error;
  ASSERT_TRUE(vexw::EncodeVideo(c.version, all, &video, &error)) << error;
  vexw::MovieDesc desc;
  desc.SetVersion(c.version);
  desc.width = c.width;
  desc.height = c.height;
  desc.frame_count = static_cast<uint32_t>(c.frames);
  desc.frame_rate = 40;
  desc.header_flags = c.ring ? vexw::kFlagRingFrame : 0;
  std::vector<vexw::FrameParts> parts(frames);
  vexw::Palette previous{}, palette{};
  for (int f = 0; f < frames; ++f) {
    parts[f].video = video.frames[f];
    // Random size flags in 0 to 3, so frames whose size word carries flag bits are covered too.
    parts[f].size_flags = rng() & 3;
    // Frame 0 always gets a palette and later frames about one in three. The codes are made
    // against the quantised previous palette, and frame 0 is coded against a default Palette{}.
    if (f == 0 || rng() % 3 == 0) {
      for (auto& v : palette) v = static_cast<uint8_t>(rng());
      parts[f].palette_chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(f == 0 ? vexw::Palette{} : previous, palette));
      previous = vexw::QuantizePalette(palette);
    }
  }
  std::vector<uint8_t> movie = vexw::AssembleMovie(desc, video.MakeTreeBlock(), parts);
  std::vector<ref::ShownFrame> shown;
  EXPECT_EQ(refcmp::CompareMovie(movie, 2, 8, &shown), "");
  // The reference paints what the runs say.
  std::vector<uint8_t> model(size_t(c.width) * c.height, 0);
  for (size_t k = 0; k < shown.size() && k < all.size(); ++k) {
    // shown[k].index picks the run list, so a ring frame is painted from the extra list at the end
    // of all.
    PaintRuns(c.version, all[shown[k].index], c.width, c.height, &model);
    ASSERT_EQ(refcmp::DiffPictures("reference vs runs, frame " + std::to_string(k), c.width,
                                   shown[k].pixels, model, 4),
              "");
  }
}

class WriterRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(WriterRuns, LibraryAndReferenceAgreeOnRandomRuns) { CheckRandomRuns(GetParam()); }

// REF_SWEEP=n runs n random shapes for a longer hunt by hand.
TEST(WriterRunsSweep, RandomShapes) {
  const char* env = std::getenv("REF_SWEEP");
  // Parsed as decimal, with 10 cases when the variable is not set.
  const uint32_t count = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 10;
  std::mt19937 rng(99);
  for (uint32_t i = 0; i < count; ++i) {
    // A braced initialiser evaluates its rng() calls left to right, so every sweep case is
    // repeatable. Widths run from 4 to 160, heights from 4 to 120, frames from 1 to 4, and the
    // seed is 1000 + i.
    RunCase c{rng() % 2 ? 4 : 2, uint32_t(4 * (1 + rng() % 40)), uint32_t(4 * (1 + rng() % 30)),
              1 + int(rng() % 4),
              rng() % 2 == 0, 1000 + i};
    SCOPED_TRACE("sweep case " + std::to_string(i));
    CheckRandomRuns(c);
    // An ASSERT failure inside CheckRandomRuns only returns from that function, so the sweep stops
    // here at the first one.
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, WriterRuns,
                         ::testing::Values(RunCase{2, 64, 64, 4, false, 11},
                                           RunCase{4, 64, 64, 4, true, 12},
                                           RunCase{4, 160, 120, 3, false, 13},
                                           RunCase{2, 8, 200, 5, true, 14},
                                           RunCase{4, 400, 300, 2, false, 15},
                                           RunCase{4, 12, 8, 6, true, 16}));

}  // namespace
