// Colour quantisation: the fast nearest-colour search against the plain one,
// automatic palettes on pictures whose colours drift, and ordered dithering
// that leaves still areas alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "audio/delta_decode.h"
#include "encode_test_util.h"
#include "encoder/encode_nearest.h"
#include "encoder/encode_png.h"
#include "encoder/encode_quantize.h"
#include "encoder/encode_sound.h"

int CmdEncode(int argc, char** argv);

namespace {

using vexenc::PaletteMode;

// ---- Nearest colour ---------------------------------------------------------------

// Palettes that stress the grid: random, clustered (many candidates per
// cell), on a coarse lattice (many exact ties between entries), with repeated
// entries, and with only a few colours in use.
std::vector<std::pair<vexw::Palette, int>> TestPalettes() {
  std::mt19937 rng(7);
  std::vector<std::pair<vexw::Palette, int>> out;
  vexw::Palette p{};
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  out.push_back({p, 256});
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(100 + rng() % 24);
  out.push_back({p, 256});
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) p[3 * i + c] = static_cast<uint8_t>(((i >> (2 * c)) & 3) * 85);
  out.push_back({p, 64});  // every distance from a lattice midpoint ties
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>((rng() % 4) * 60);
  out.push_back({p, 256});  // entries repeated many times over
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  out.push_back({p, 3});
  out.push_back({p, 1});
  return out;
}

TEST(Nearest, GridAnswersAsThePlainSearchDoesIndexForIndex) {
  std::mt19937 rng(11);
  for (const auto& [palette, colours] : TestPalettes()) {
    SCOPED_TRACE(colours);
    vexenc::NearestColour fast(palette, colours);
    // Each colour is asked twice, 64 questions apart: the second answer comes
    // from the table of recent answers, or after another colour took its slot.
    std::vector<std::array<int, 3>> asked;
    for (int k = 0; k < 200000; ++k) {
      const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
      ASSERT_EQ(fast.Find(r, g, b), vexenc::NearestBrute(palette, colours, r, g, b)) << r << "," << g << "," << b;
      asked.push_back({r, g, b});
      if (k >= 64) {
        const auto [r2, g2, b2] = asked[k - 64];
        ASSERT_EQ(fast.Find(r2, g2, b2), vexenc::NearestBrute(palette, colours, r2, g2, b2)) << r2 << "," << g2 << "," << b2;
      }
    }
    // Lattice midpoints and the cube's corners: where ties fall.
    for (int r = 0; r < 256; r += 17)
      for (int g = 0; g < 256; g += 17)
        for (int b = 0; b < 256; b += 17)
          ASSERT_EQ(fast.Find(r, g, b), vexenc::NearestBrute(palette, colours, r, g, b)) << r << "," << g << "," << b;
    for (int r = 42; r < 256; r += 85)
      for (int g = 42; g < 256; g += 85)
        for (int b = 42; b < 256; b += 85)
          ASSERT_EQ(fast.Find(r, g, b), vexenc::NearestBrute(palette, colours, r, g, b)) << r << "," << g << "," << b;
  }
}

// Threads that share one grid build its cells as they come; whichever
// builds a cell, every thread's answers stay the plain search's.
TEST(Nearest, ThreadsSharingAGridAnswerAsThePlainSearch) {
  for (const auto& [palette, colours] : TestPalettes()) {
    SCOPED_TRACE(colours);
    vexenc::ColourGrid grid(palette, colours);
    std::vector<std::string> wrong(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&, t] {
        vexenc::NearestColour fast(&grid);
        std::mt19937 rng(100 + t % 2);  // two threads ask the same colours, at once
        for (int k = 0; k < 60000 && wrong[t].empty(); ++k) {
          const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
          if (fast.Find(r, g, b) != vexenc::NearestBrute(palette, colours, r, g, b))
            wrong[t] = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
        }
      });
    for (auto& t : threads) t.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
  }
}

// `from` moved by (dx, dy) as a pan or scroll moves it: pixel (x, y) shows
// from's (x + dx, y + dy); what comes into view, and a w x w patch at (px,
// py) that moves on its own, are new random pixels.
std::vector<uint8_t> Scrolled(const std::vector<uint8_t>& from, uint32_t width, uint32_t height, int dx, int dy,
                              uint32_t px, uint32_t py, uint32_t w, std::mt19937& rng) {
  std::vector<uint8_t> out(from.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int sx = int(x) + dx, sy = int(y) + dy;
      const bool inside = sx >= 0 && sy >= 0 && sx < int(width) && sy < int(height);
      const bool patch = x >= px && x < px + w && y >= py && y < py + w;
      for (int c = 0; c < 3; ++c)
        out[3 * (size_t{y} * width + x) + c] =
            inside && !patch ? from[3 * (size_t(sy) * width + sx) + c] : static_cast<uint8_t>(rng());
    }
  return out;
}

// The picture mapper (both threads, cells kept from one picture to the next,
// equal neighbours, unchanged pixels and pixels moved by a pan reused)
// against the plain search pixel by pixel, and its error sum against one
// computed here.
TEST(Nearest, MapperMatchesThePlainSearchOnRandomPictures) {
  std::mt19937 rng(5);
  constexpr uint32_t kW = 96, kH = 200;
  for (const auto& [palette, colours] : TestPalettes()) {
    SCOPED_TRACE(colours);
    vexenc::ColourMapper mapper(palette, colours, 0, 2);
    std::vector<uint8_t> before_rgb, before;
    for (int picture = 0; picture < 6; ++picture) {
      std::vector<uint8_t> rgb(kW * kH * 3), got(kW * kH);
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(rng());
      if (picture == 1)  // runs of equal neighbours
        for (size_t i = 3; i < rgb.size(); ++i) rgb[i] = i % 6 >= 3 ? rgb[i - 3] : rgb[i];
      if (picture == 2)  // half the pixels as in the picture before
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (i / 3) % 2 ? before_rgb[i] : rgb[i];
      if (picture == 3) rgb = Scrolled(before_rgb, kW, kH, 5, -3, 10, 20, 24, rng);  // a pan, a sprite
      if (picture == 4) rgb = Scrolled(before_rgb, kW, kH, -16, 16, 60, 150, 30, rng);  // the farthest one looked for
      if (picture == 5) rgb = Scrolled(before_rgb, kW, kH, -7, -5, 0, 0, 0, rng);  // sources left of and above row 0
      const uint64_t error = mapper.Map(rgb.data(), kW, kH, got.data(),
                                        picture ? before_rgb.data() : nullptr, picture ? before.data() : nullptr);
      uint64_t want_error = 0;
      for (size_t i = 0; i < got.size(); ++i) {
        const uint8_t want = vexenc::NearestBrute(palette, colours, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        ASSERT_EQ(got[i], want) << "pixel " << i;
        for (int c = 0; c < 3; ++c) {
          const int d = rgb[3 * i + c] - palette[3 * want + c];
          want_error += d * d;
        }
      }
      EXPECT_EQ(error, want_error);
      before_rgb = rgb;
      before = got;
    }
  }
}

// Dithered mapping has no plain twin here, but the shortcuts must not change
// it: two threads and unchanged pixels taken from the picture before give
// what one thread searching every pixel gives.
TEST(Nearest, DitheredMappingIsTheSameWithEveryShortcut) {
  std::mt19937 rng(9);
  constexpr uint32_t kW = 80, kH = 160;
  const auto palette = TestPalettes()[0].first;
  std::vector<uint8_t> first(kW * kH * 3), second(kW * kH * 3);
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = static_cast<uint8_t>(i / 3 % kW + rng() % 16);
    second[i] = (i / 3) % 3 ? first[i] : static_cast<uint8_t>(rng());
  }
  vexenc::ColourMapper plain(palette, 256, 0.8f, 1), fast(palette, 256, 0.8f, 2);
  std::vector<uint8_t> a0(kW * kH), a1(kW * kH), b0(kW * kH), b1(kW * kH);
  EXPECT_EQ(plain.Map(first.data(), kW, kH, a0.data()), fast.Map(first.data(), kW, kH, b0.data()));
  EXPECT_EQ(plain.Map(second.data(), kW, kH, a1.data()),
            fast.Map(second.data(), kW, kH, b1.data(), first.data(), b0.data()));
  EXPECT_EQ(a0, b0);
  EXPECT_EQ(a1, b1);
  // A pan moves the pattern's phase: moved pixels must be dithered afresh.
  const std::vector<uint8_t> third = Scrolled(second, kW, kH, 3, 1, 0, 0, 0, rng);
  std::vector<uint8_t> a2(kW * kH), b2(kW * kH);
  EXPECT_EQ(plain.Map(third.data(), kW, kH, a2.data()),
            fast.Map(third.data(), kW, kH, b2.data(), second.data(), b1.data()));
  EXPECT_EQ(a2, b2);
}

// ---- Dithering ----------------------------------------------------------------------

TEST(Dither, FlatColourSpreadsBetweenTwoEntriesInAFixedPattern) {
  vexw::Palette pal{};
  pal[3] = pal[4] = pal[5] = 255;
  std::vector<uint8_t> grey(64 * 64 * 3, 96), a(64 * 64), b(64 * 64);
  vexenc::RemapPicture(grey.data(), 64, 64, pal, 2, 1, a.data());
  EXPECT_NEAR(255.0 * std::count(a.begin(), a.end(), 1) / a.size(), 96, 4);
  // The pattern repeats every 8 pixels both ways and is the same on two threads.
  vexenc::RemapPicture(grey.data(), 64, 64, pal, 2, 1, b.data(), 2);
  EXPECT_EQ(a, b);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) ASSERT_EQ(a[y * 64 + x], a[(y + 8) * 64 + x + 8]);
}

// Two pictures that differ only where a small square moved: with dithering
// on, every 4x4 block the square never touched has the same indices in both,
// so it stays a skip block; the movie is barely larger than its first frame.
TEST(Dither, StillAreasKeepTheirIndicesFromPictureToPicture) {
  constexpr uint32_t kW = 64, kH = 48;
  auto rgb = enctest::RgbSequence(kW, kH, 6);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  for (PaletteMode mode : {PaletteMode::kGlobal, PaletteMode::kAuto}) {
    vexenc::QuantizeSettings qs;
    qs.palettes = mode;
    qs.dither = 1;
    vexenc::IndexedVideo video;
    std::string why;
    ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, qs, &video, &why)) << why;
    int compared = 0;
    for (uint32_t t = 1; t < 6; ++t) {
      if (video.frames[t].palette != video.frames[t - 1].palette) continue;
      ++compared;
      size_t moved = 0;
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
          const size_t at = size_t{y} * kW + x;
          const bool same_rgb = std::equal(&rgb[t][3 * at], &rgb[t][3 * at] + 3, &rgb[t - 1][3 * at]);
          if (same_rgb) {
            ASSERT_EQ(video.frames[t].indices[at], video.frames[t - 1].indices[at]) << t << " " << x << "," << y;
          }
          moved += !same_rgb;
        }
      EXPECT_LE(moved, 2u * 64);  // the square's old and new places
    }
    EXPECT_GE(compared, 4);  // only the square moves: no new palette is called for
    // Dithering does spread colours: the smooth background uses more
    // entries per block than without.
    vexenc::QuantizeSettings plain = qs;
    plain.dither = 0;
    vexenc::IndexedVideo flat;
    ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, plain, &flat, &why)) << why;
    EXPECT_NE(flat.frames[0].indices, video.frames[0].indices);
  }
}

// ---- Automatic palettes -------------------------------------------------------------

TEST(AutoPalette, MergeKeepsSharedColoursAndOverwritesTheLeastUsed) {
  vexw::Palette prev{}, fresh{};
  for (int i = 0; i < 256; ++i) prev[3 * i] = static_cast<uint8_t>(i);
  // Fresh: previous colours 7 and 3, then two new ones (green 1 and 2).
  fresh[0] = 7;
  fresh[3] = 3;
  fresh[7] = 1;
  fresh[10] = 2;
  std::vector<uint32_t> used(256, 10);
  used[200] = 0;  // unused: overwritten first
  used[7] = 0;    // unused but wanted again: kept
  used[50] = 1;   // the least used of those in use: overwritten next
  const vexw::Palette next = vexenc::MergePalette(prev, fresh, 4, used);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    if (i == 200) {
      EXPECT_EQ(next[3 * i + 1], 1);
      EXPECT_EQ(next[3 * i], 0);
    } else if (i == 50) {
      EXPECT_EQ(next[3 * i + 1], 2);
      EXPECT_EQ(next[3 * i], 0);
    } else {
      EXPECT_EQ(next[3 * i], i);
      EXPECT_EQ(next[3 * i + 1], 0);
    }
  }
}

constexpr uint32_t kW = 160, kH = 120, kFrames = 30;

// Frame t: a gradient whose blue part drifts from frame to frame, a disc
// moving across it, and a black-and-white stripe that stands still.
std::vector<uint8_t> DriftPicture(uint32_t t) {
  std::vector<uint8_t> rgb(size_t{kW} * kH * 3);
  const double cx = 20 + 4.0 * t, cy = 60 + 25 * std::sin(t / 5.0);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &rgb[(size_t{y} * kW + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / (kW - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (kH - 1));
      p[2] = static_cast<uint8_t>(std::clamp(40.0 + 6.5 * t + 60 * std::sin((x + 2.0 * y) / 40.0 + t / 6.0), 0.0, 255.0));
      if (std::hypot(x - cx, y - cy) < 14) p[0] = 250, p[1] = 200, p[2] = 40;
      if (y >= 100 && y < 108) p[0] = p[1] = p[2] = ((x / 4) & 1) ? 255 : 0;
    }
  return rgb;
}

double PsnrOf(const std::vector<uint8_t>& rgb, const enctest::Shown& shown) {
  double sse = 0;
  for (size_t i = 0; i < size_t{kW} * kH; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(rgb[3 * i + c]) - shown.palette[3 * shown.picture[i] + c];
      sse += d * d;
    }
  return sse == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * kW * kH * 3 / sse);
}

int RunEncode(std::vector<std::string> args) {
  args.insert(args.begin(), "encode");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  testing::internal::CaptureStdout();
  const int status = CmdEncode(static_cast<int>(argv.size()), argv.data());
  std::printf("%s", testing::internal::GetCapturedStdout().c_str());
  return status;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// ---- Palettes on the reachable grid, refined -----------------------------------------

bool OnGrid(const vexw::Palette& p) {
  for (uint8_t v : p)
    if (vexw::ColourScale(vexw::ColourTo6Bit(v)) != v) return false;
  return true;
}

// Summed squared error of `pictures` mapped to `palette` (nearest colour).
uint64_t MappedError(const std::vector<std::vector<uint8_t>>& pictures, const vexw::Palette& palette) {
  uint64_t error = 0;
  std::vector<uint8_t> indices(size_t{kW} * kH);
  for (const auto& rgb : pictures) error += vexenc::RemapPicture(rgb.data(), kW, kH, palette, 256, 0, indices.data());
  return error;
}

TEST(Refine, TheReachableValueNearestToAMeanIsTheBestOnTheGrid) {
  for (double mean = -1; mean <= 256; mean += 0.125) {
    int best = 1000;
    for (int v = 0; v < 64; ++v) best = std::min<int>(best, int(std::fabs(vexw::ColourScale(uint8_t(v)) - mean) * 8));
    const uint8_t got = vexenc::NearestReachable(mean);
    ASSERT_EQ(vexw::ColourScale(vexw::ColourTo6Bit(got)), got) << mean;
    ASSERT_EQ(int(std::fabs(got - mean) * 8), best) << mean;
  }
}

// Refinement starting from palettes good and bad (the library's, random
// colours, a few colours with the rest unused, entries off the grid) ends on
// the grid and never serves the scene's pictures worse; kept entries stay.
TEST(Refine, NeverRaisesASceneErrorAndEndsOnTheGrid) {
  std::vector<std::vector<uint8_t>> scene;
  for (uint32_t t = 0; t < 6; ++t) scene.push_back(DriftPicture(3 * t));
  std::vector<const uint8_t*> pointers;
  for (const auto& p : scene) pointers.push_back(p.data());
  vexenc::ColourSample sample;  // small pictures: every pixel is drawn
  for (const auto& p : scene) sample.Add(p.data(), size_t{kW} * kH);
  std::vector<uint32_t> colours, counts;
  sample.Counted(&colours, &counts);
  ASSERT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), uint64_t{kW} * kH * scene.size());

  vexenc::QuantizeSettings qs;
  qs.palettes = PaletteMode::kGlobal;
  qs.refine_passes = 0;
  vexenc::IndexedVideo library;
  std::string why;
  ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, pointers, qs, &library, &why)) << why;
  std::mt19937 rng(3);
  vexw::Palette random{}, few{}, off{};
  for (auto& v : random) v = vexw::ColourScale(rng() & 63);
  for (int i = 0; i < 3 * 4; ++i) few[i] = vexw::ColourScale(rng() & 63);
  for (auto& v : off) v = static_cast<uint8_t>(rng());
  struct Case {
    const char* name;
    vexw::Palette palette;
    bool keep_half;
  };
  const Case cases[] = {{"library", library.palettes[0], false},
                        {"random", random, false},
                        {"random, half kept", random, true},
                        {"four colours", few, false},
                        {"off the grid", vexw::QuantizePalette(off), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexw::Palette refined = c.palette;
    std::vector<bool> fixed(256, false);
    if (c.keep_half)
      for (int i = 0; i < 256; i += 2) fixed[i] = true;
    const uint64_t sample_error = vexenc::RefinePalette(&refined, 256, colours, counts, fixed);
    EXPECT_TRUE(OnGrid(refined));
    const uint64_t before = MappedError(scene, c.palette), after = MappedError(scene, refined);
    EXPECT_LE(after, before);
    EXPECT_EQ(after, sample_error);  // the sample is the scene
    if (std::string(c.name) != "library") {
      EXPECT_LT(after, before * 0.9);  // a poor start improves plainly
    }
    if (c.keep_half) {
      for (int i = 0; i < 256; i += 2) ASSERT_EQ(0, std::memcmp(&refined[3 * i], &c.palette[3 * i], 3)) << i;
    }
  }
}

// Every palette of every mode, and of the richer settings, holds only values
// the file can carry, so the reader shows exactly what the encoder mapped to.
// Many pictures of one still picture, each column its own colour: once the
// sample's step has doubled to a divisor of the width, a draw at a fixed
// place in each run would see a few columns only, and a still scene's
// palette would be settled on them. Every column is drawn, about evenly,
// and the sample stays within its bound.
TEST(Refine, ASampleOfManyPicturesDrawsEveryColumnEvenly) {
  struct Case {
    uint32_t width, height;
    size_t limit, pictures;
  };
  const Case cases[] = {{64, 16, 2048, 40},    // step 32, half the width
                        {320, 8, 4096, 200},   // step 128, 320 = 2.5 runs
                        {48, 48, 1024, 30},    // step 64, over a row
                        {64, 16, 1 << 20, 3}};  // every pixel
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.pictures) + " pictures");
    std::vector<uint8_t> picture(size_t{c.width} * c.height * 3);
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        uint8_t* p = &picture[(size_t{y} * c.width + x) * 3];
        p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(x >> 8), p[2] = 7;
      }
    vexenc::ColourSample sample(c.limit);
    for (size_t i = 0; i < c.pictures; ++i) sample.Add(picture.data(), size_t{c.width} * c.height);
    std::vector<uint32_t> colours, counts;
    sample.Counted(&colours, &counts);
    const uint64_t drawn = std::accumulate(counts.begin(), counts.end(), uint64_t{0});
    const uint64_t pixels = uint64_t{c.width} * c.height * c.pictures;
    EXPECT_LE(drawn, c.limit);
    EXPECT_GE(drawn, std::min<uint64_t>(pixels, c.limit / 2));
    ASSERT_EQ(colours.size(), c.width);  // every column
    const double share = double(drawn) / c.width;
    for (size_t i = 0; i < counts.size(); ++i) {
      EXPECT_GT(counts[i], share / 2) << "column " << i;
      EXPECT_LT(counts[i], share * 2) << "column " << i;
    }
  }
}

TEST(Refine, EveryModesPalettesStayOnTheGrid) {
  std::vector<std::vector<uint8_t>> input;
  for (uint32_t t = 0; t < 12; ++t) input.push_back(DriftPicture(2 * t));
  std::vector<const uint8_t*> pointers;
  for (const auto& p : input) pointers.push_back(p.data());
  vexenc::QuantizeSettings plain;
  std::vector<vexenc::QuantizeSettings> settings(5, plain);
  settings[1].palettes = PaletteMode::kPerScene;
  settings[2].palettes = PaletteMode::kGlobal;
  settings[3].dither = 0.7f;
  settings[4] = vexenc::RicherPalettes(plain, 1);
  for (size_t k = 0; k < settings.size(); ++k) {
    SCOPED_TRACE(k);
    vexenc::IndexedVideo video;
    std::string why;
    ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, pointers, settings[k], &video, &why)) << why;
    for (const auto& p : video.palettes) EXPECT_TRUE(OnGrid(p));
  }
}

// ---- Automatic palettes that pay ----------------------------------------------------

// 24 pictures at kW x kH, a textured still picture, and either a small
// sprite, of a colour seen from frame 6 on only, moving across it (a new
// palette for the sprite would rewrite the still blocks around it for
// little gain) or a slow cross-fade to a picture of other colours (each
// palette serves only a few pictures well).
// `reach`: how far the fade goes by the last picture.
std::vector<std::vector<uint8_t>> AutoFixture(bool fade, double reach = 1) {
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t t = 0; t < 24; ++t) {
    std::vector<uint8_t> rgb(size_t{kW} * kH * 3);
    const double a = fade ? reach * t / 23.0 : 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &rgb[(size_t{y} * kW + x) * 3];
        const double tex = 30 * std::sin(x / 3.0) * std::cos(y / 5.0);
        const double first[3] = {60 + x * 0.8 + tex, 90 + y * 1.1, 140 + tex};
        const double second[3] = {230 - y * 0.9, 180 + tex, 30 + x * 0.5 - tex};
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::clamp(first[c] * (1 - a) + second[c] * a, 0.0, 255.0));
      }
    if (!fade && t >= 6)
      for (uint32_t y = 50; y < 62; ++y)
        for (uint32_t x = 4 * t; x < 4 * t + 12; ++x) {
          uint8_t* p = &rgb[(size_t{y} * kW + x) * 3];
          p[0] = 250, p[1] = 20 + 8 * (y - 50), p[2] = 200;
        }
    out.push_back(std::move(rgb));
  }
  return out;
}

struct Encoded {
  size_t palettes = 0;
  uint64_t bytes = 0;
  double psnr = 0;
  std::vector<double> shown_psnr;  // per picture, as a player shows it
};

// Quantised and encoded at `quality` (100 unless given); the movie must
// decode to the very pictures the encoder made.
Encoded EncodeFixture(const std::vector<std::vector<uint8_t>>& input, const vexenc::QuantizeSettings& qs,
                      uint32_t w = kW, uint32_t h = kH, int quality = 100) {
  std::vector<const uint8_t*> pointers;
  for (const auto& p : input) pointers.push_back(p.data());
  vexenc::IndexedVideo video;
  std::string why;
  EXPECT_TRUE(vexenc::QuantizePictures(w, h, pointers, qs, &video, &why)) << why;
  vexenc::MovieSettings settings;
  settings.quality = quality;
  vexenc::EncodedMovie movie;
  EXPECT_TRUE(vexenc::EncodeMovie(video, {}, settings, &movie, &why)) << why;
  vexenc::MovieCheck check;
  EXPECT_TRUE(vexenc::CheckMovie(movie, video, {}, settings, [&](size_t i) { return pointers[i]; }, w, h, &check,
                                 &why))
      << why;
  EXPECT_TRUE(check.pictures_match);
  // Independently of the check: what a player shows is the encoder's palette.
  const auto shown = enctest::DecodeShown(movie.bytes, uint32_t(input.size()));
  EXPECT_EQ(shown.size(), input.size());
  std::vector<double> shown_psnr;
  for (size_t f = 0; f < shown.size(); ++f) {
    const auto& pal = video.palettes[video.frames[f].palette];
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), shown[f].palette.begin())) << f;
    shown_psnr.push_back(PsnrOf(input[f], shown[f]));
  }
  return {video.palettes.size(), movie.bytes.size(), check.psnr_input, shown_psnr};
}

// The automatic mode starts each scene from the scene's palette and adds one
// only where its bytes buy enough: not for a sprite over a still picture
// (kept: the movie is no larger than with the scene's palette alone), but
// through a cross-fade (made: clearly better pictures than one palette gives,
// for fewer extra bytes than they are worth).
TEST(AutoPalette, ANewPaletteIsMadeOnlyWhereItPaysForItsBytes) {
  vexenc::QuantizeSettings scene_qs;
  scene_qs.palettes = PaletteMode::kPerScene;
  {
    SCOPED_TRACE("sprite");
    const auto input = AutoFixture(false);
    const Encoded autos = EncodeFixture(input, vexenc::QuantizeSettings{}), scene = EncodeFixture(input, scene_qs);
    EXPECT_EQ(autos.palettes, 1u);
    EXPECT_LE(autos.bytes, scene.bytes * 1.01);
    EXPECT_GE(autos.psnr, scene.psnr - 0.05);
  }
  {
    SCOPED_TRACE("fade");
    const auto input = AutoFixture(true);
    const Encoded autos = EncodeFixture(input, vexenc::QuantizeSettings{}), scene = EncodeFixture(input, scene_qs);
    EXPECT_GT(autos.palettes, 1u);
    EXPECT_GT(autos.psnr, scene.psnr + 1.5);
    // The quality bought is worth more than the bytes spent: a palette per
    // picture, every probe taken, spends more for little more quality.
    const Encoded rich = EncodeFixture(input, vexenc::RicherPalettes(vexenc::QuantizeSettings{}, 1));
    EXPECT_GE(rich.palettes, autos.palettes);
    EXPECT_GE(rich.bytes, autos.bytes);
    EXPECT_GE(rich.psnr, autos.psnr - 0.05);
  }
}

// A fade halfway to other colours, all one scene: further palettes pay at
// full quality, where every bit of error shows; at a low quality the blocks'
// own error hides much of what they remove and their bytes are dear, so
// fewer are made there. A full cross-fade's palettes still pay at the low
// quality. Every movie decodes to the pictures the encoder made.
TEST(AutoPalette, ANewPaletteInsideASceneIsJudgedAtTheQualityCodedAt) {
  const auto half = AutoFixture(true, 0.5), full = AutoFixture(true);
  vexenc::QuantizeSettings scene_qs;
  scene_qs.palettes = PaletteMode::kPerScene;
  auto encode = [](const std::vector<std::vector<uint8_t>>& input, vexenc::QuantizeSettings qs, int quality) {
    qs.quality = quality;
    return EncodeFixture(input, qs, kW, kH, quality);
  };
  const Encoded high = encode(half, {}, 100), high_scene = encode(half, scene_qs, 100);
  EXPECT_GT(high.palettes, high_scene.palettes);
  EXPECT_GT(high.psnr, high_scene.psnr + 1);
  const Encoded low = encode(half, {}, 40);
  EXPECT_LT(low.palettes, high.palettes);
  const Encoded fade = encode(full, {}, 40), fade_scene = encode(full, scene_qs, 40);
  EXPECT_GT(fade.palettes, fade_scene.palettes);
  EXPECT_GT(fade.psnr, fade_scene.psnr + 0.5);
  // Where the blocks keep what a palette removes, a smaller drift starts a
  // try, and the cross-fade's palettes follow it more closely for their
  // bytes; lower down the trigger is the coarser one.
  vexenc::QuantizeSettings coarse;
  coarse.auto_growth_fine = coarse.auto_growth;
  const Encoded fine_high = encode(full, {}, 90), coarse_high = encode(full, coarse, 90);
  EXPECT_GT(fine_high.palettes, coarse_high.palettes);
  EXPECT_GT(fine_high.psnr, coarse_high.psnr + 0.2);
  EXPECT_EQ(encode(full, coarse, 40).bytes, fade.bytes);
}

// A palette tried on a slow drift that does not pay yet is tried again once
// the error it would remove has grown by what it fell short, not only when
// the error has grown by the trigger's share or at the next probe, so a
// drift that starts to pay near the end of a scene still gets its palette.
TEST(AutoPalette, APaletteThatFellShortIsTriedAgainWhenItWouldPay) {
  const auto input = AutoFixture(true, 0.7);
  vexenc::QuantizeSettings qs;
  qs.auto_growth = qs.auto_growth_fine = 1000;  // tried only on probes and shortfalls
  qs.auto_probe = 4;
  const Encoded autos = EncodeFixture(input, qs);
  // Probes alone (every 4 pictures, twice as far apart after each that
  // fell short) make 4 palettes here, at 35.9 dB.
  EXPECT_GE(autos.palettes, 6u);
  EXPECT_GT(autos.psnr, 37.0);
}

// A cross-fade that starts after the first picture has held still for a
// while, all one scene: the scene's palette, made for both ends of the fade,
// serves the still pictures poorly. They get a palette of their own, nearly
// as good as the first picture alone would get.
TEST(AutoPalette, StillPicturesBeforeACrossFadeGetTheirOwnPalette) {
  // Twice the size, each pixel doubled: a palette's bytes weigh what they
  // would in a movie of ordinary size.
  std::vector<std::vector<uint8_t>> input;
  for (const auto& small : AutoFixture(true)) {
    std::vector<uint8_t> big(size_t{kW} * kH * 12);
    for (uint32_t y = 0; y < 2 * kH; ++y)
      for (uint32_t x = 0; x < 2 * kW; ++x) std::memcpy(&big[(size_t{y} * 2 * kW + x) * 3], &small[(size_t{y / 2} * kW + x / 2) * 3], 3);
    input.push_back(std::move(big));
  }
  input.insert(input.begin(), 8, input[0]);
  const Encoded autos = EncodeFixture(input, vexenc::QuantizeSettings{}, 2 * kW, 2 * kH);
  const Encoded alone = EncodeFixture({input[0]}, vexenc::QuantizeSettings{}, 2 * kW, 2 * kH);
  ASSERT_EQ(autos.shown_psnr.size(), input.size());
  for (size_t f = 0; f < 8; ++f) EXPECT_GE(autos.shown_psnr[f], alone.psnr - 1.0) << f;
}

// ---- Pictures one at a time ---------------------------------------------------------

// The quantiser keeps no picture: a group palette (the movie, a scene, and
// the automatic palettes, which start from the scene's) fetches its pictures
// again once, in order, when the group ends, through a source whose one buffer is
// overwritten on every call (as a spill file's is). The indices are those of
// the pictures all in memory.
TEST(Quantizer, TakesPicturesOneAtATimeAndFetchesEachGroupOnceWhenItEnds) {
  // Three scenes: the drifting gradient, its channels turned, a dim copy.
  std::vector<std::vector<uint8_t>> input;
  for (uint32_t t = 0; t < 18; ++t) {
    std::vector<uint8_t> rgb = DriftPicture(t);
    for (size_t i = 0; i < rgb.size(); i += 3) {
      if (t >= 6 && t < 12) std::rotate(&rgb[i], &rgb[i + 1], &rgb[i + 3]);
      if (t >= 12) rgb[i] /= 4, rgb[i + 1] /= 4, rgb[i + 2] /= 4;
    }
    input.push_back(std::move(rgb));
  }
  std::vector<const uint8_t*> pointers;
  for (const auto& p : input) pointers.push_back(p.data());
  ASSERT_EQ(vexenc::FindSceneStarts(kW, kH, pointers), (std::vector<size_t>{0, 6, 12}));

  struct Case {
    PaletteMode mode;
    float dither;
    // Per picture fetched again, how many pictures had been given by then.
    std::vector<size_t> given_at_fetch;
  };
  const std::vector<size_t> all(18, 18);
  std::vector<size_t> scenes;
  for (size_t f = 0; f < 18; ++f) scenes.push_back(f < 6 ? 7 : f < 12 ? 13 : 18);
  const Case cases[] = {{PaletteMode::kAuto, 0, scenes},
                        {PaletteMode::kAuto, 0.5f, scenes},
                        {PaletteMode::kGlobal, 0, all},
                        {PaletteMode::kPerScene, 0.5f, scenes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    vexenc::QuantizeSettings settings;
    settings.palettes = c.mode;
    settings.dither = c.dither;
    vexenc::IndexedVideo whole;
    std::string why;
    ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, pointers, settings, &whole, &why)) << why;

    size_t given = 0;
    std::vector<size_t> fetched, given_at_fetch, sunk;
    std::vector<uint8_t> buffer;
    std::vector<std::vector<uint8_t>> indices;
    std::vector<uint32_t> palette_of;
    auto sink = [&](size_t f, const uint8_t* idx, uint32_t palette, std::string*) {
      sunk.push_back(f);
      indices.emplace_back(idx, idx + size_t{kW} * kH);
      palette_of.push_back(palette);
      return true;
    };
    auto source = [&](size_t f, std::string*) -> const uint8_t* {
      fetched.push_back(f);
      given_at_fetch.push_back(given);
      buffer = input[f];
      return buffer.data();
    };
    vexenc::PictureQuantizer quantizer(kW, kH, settings, sink, source);
    std::vector<uint8_t> given_copy;
    for (const auto& picture : input) {
      given_copy = picture;  // the caller's buffer, too, is reused
      ++given;
      ASSERT_TRUE(quantizer.Add(given_copy.data(), &why)) << why;
      std::fill(given_copy.begin(), given_copy.end(), 0x5A);
    }
    ASSERT_TRUE(quantizer.Finish(&why)) << why;

    std::vector<size_t> in_order(18);
    for (size_t f = 0; f < 18; ++f) in_order[f] = f;
    EXPECT_EQ(sunk, in_order);
    EXPECT_EQ(given_at_fetch, c.given_at_fetch);
    EXPECT_EQ(fetched, in_order);
    EXPECT_EQ(quantizer.palettes(), whole.palettes);
    for (size_t f = 0; f < 18 && f < indices.size(); ++f) {
      EXPECT_EQ(palette_of[f], whole.frames[f].palette) << f;
      EXPECT_EQ(indices[f], whole.frames[f].indices) << f;
    }
  }
}

// The pictures as a new user gives them, with no options: the decoded movie
// is within 33 dB of the input on average, the stripe that stands still keeps
// its indices through every palette change, and the sound comes back exact.
TEST(AutoPalette, DriftingColoursEncodedWithNoOptions) {
  enctest::TempDir dir;
  std::string why;
  std::vector<std::vector<uint8_t>> input;
  std::vector<std::string> args{"-o", dir / "m.vxl"};
  for (uint32_t t = 0; t < kFrames; ++t) {
    input.push_back(DriftPicture(t));
    vexenc::PngPicture pic;
    pic.width = kW;
    pic.height = kH;
    pic.rgb = input.back();
    args.push_back(dir / ("p" + std::to_string(100 + t) + ".png"));
    ASSERT_TRUE(vexenc::WritePng(args.back(), pic, &why)) << why;
  }
  // 2 s of pictures at 15 frames per second; the sound runs 2.5 s.
  std::vector<int16_t> tone;
  for (int i = 0; i < 22050 * 5 / 2; ++i) tone.push_back(static_cast<int16_t>(9000 * std::sin(i * 0.031) + (i % 97) * 40));
  ASSERT_TRUE(vexenc::WriteWav16(dir / "s.wav", 22050, 1, tone, &why)) << why;
  args.push_back("--audio");
  args.push_back(dir / "s.wav");
  ASSERT_EQ(RunEncode(args), 0);

  const auto movie = ReadFile(dir / "m.vxl");
  const auto shown = enctest::DecodeShown(movie, kFrames);
  ASSERT_EQ(shown.size(), kFrames);
  double psnr = 0;
  std::vector<std::vector<uint8_t>> palettes;
  for (uint32_t t = 0; t < kFrames; ++t) {
    psnr += PsnrOf(input[t], shown[t]) / kFrames;
    if (palettes.empty() || palettes.back() != shown[t].palette) palettes.push_back(shown[t].palette);
    if (t > 0 && shown[t].palette != shown[t - 1].palette) {
      // The stripe's indices survive the change, so its blocks are skipped.
      for (size_t at = 100 * kW; at < 108 * kW; ++at)
        ASSERT_EQ(shown[t].picture[at], shown[t - 1].picture[at]) << "frame " << t << " pixel " << at;
    }
  }
  EXPECT_GE(psnr, 33.0);
  EXPECT_GT(palettes.size(), 1u);  // the drift is followed, not averaged away

  // One palette for the movie, still to be had on asking, averages the drift away.
  std::vector<std::string> global(args.begin() + 2, args.end() - 2);
  global.insert(global.begin(), {"-o", dir / "g.vxl", "--palette", "global"});
  ASSERT_EQ(RunEncode(global), 0);
  const auto one = enctest::DecodeShown(ReadFile(dir / "g.vxl"), kFrames);
  ASSERT_EQ(one.size(), kFrames);
  double psnr_one = 0;
  for (uint32_t t = 0; t < kFrames; ++t) {
    psnr_one += PsnrOf(input[t], one[t]) / kFrames;
    ASSERT_EQ(one[t].palette, one[0].palette);
  }
  EXPECT_LT(psnr_one, psnr - 3);

  // The sound, decoded from the chunks as a player hands them on.
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP | OPEN_TRACK_0, -1);
  ASSERT_NE(vex, nullptr) << VexLastError();
  std::vector<uint8_t> sound;
  alignas(4) static uint8_t trees[kDeltaTreeAreaBytes];
  for (uint32_t t = 0; t < kFrames; ++t) {
    if (const uint8_t* chunk = vex->AudioChunk[0]) {
      const uint32_t bytes = vex->AudioChunkBytes[0];
      ASSERT_GE(bytes, 8u);
      const uint32_t n = enctest::Le32(std::vector<uint8_t>(chunk + 4, chunk + 8), 0);
      const size_t at = sound.size();
      sound.resize(at + n);
      ASSERT_EQ(DeltaDecode(chunk + 8, bytes - 8, n, trees, sound.data() + at, sound.data() + at + n, sound.data() + at), n);
    }
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
  ASSERT_GE(sound.size(), 2u * 22050 * 2);  // the 2 s of the pictures, at least
  for (size_t i = 0; i < sound.size() / 2; ++i)
    ASSERT_EQ(static_cast<int16_t>(sound[2 * i] | sound[2 * i + 1] << 8), tone[i]) << "sample " << i;
}

}  // namespace
