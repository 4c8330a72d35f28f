// The encoder as a library: every movie it writes decodes, with libvex, to the
// pictures it reports, over the options that change the stream; lossy choices
// stay within their bound; sound tracks come back as carried.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "encode_test_util.h"
#include "encoder/encode_movie.h"
#include "encoder/encode_quantize.h"
#include "encoder/encode_spill.h"
#include "encoder/encode_stream.h"

namespace {

using enctest::DecodeShown;
constexpr auto kAuto = vexenc::PaletteMode::kAuto;
constexpr auto kGlobal = vexenc::PaletteMode::kGlobal;
constexpr auto kPerScene = vexenc::PaletteMode::kPerScene;

struct Options {
  const char* name;
  int version;
  int quality;
  bool ring;
  uint32_t row_mode;
  vexenc::PaletteMode palettes;
  float dither;
};

class RoundTrip : public ::testing::TestWithParam<Options> {};

TEST_P(RoundTrip, DecodesToTheEncodedPicturesThroughTwoLoops) {
  const Options o = GetParam();
  constexpr uint32_t kW = 48, kH = 32, kN = 8;
  const auto rgb = enctest::RgbSequence(kW, kH, kN, 5);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  vexenc::QuantizeSettings qs;
  qs.palettes = o.palettes;
  qs.dither = o.dither;
  vexenc::IndexedVideo video;
  std::string why;
  ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, qs, &video, &why)) << why;
  if (o.palettes == vexenc::PaletteMode::kAuto)
    EXPECT_GE(video.palettes.size(), 2u);  // at least where the colours change at frame 5
  else
    EXPECT_EQ(video.palettes.size(), o.palettes == vexenc::PaletteMode::kPerScene ? 2u : 1u);

  vexenc::MovieSettings s;
  s.version = o.version;
  s.quality = o.quality;
  s.ring_frame = o.ring;
  s.row_mode = o.row_mode;
  vexenc::EncodedMovie movie;
  ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;

  vexenc::MovieCheck check;
  ASSERT_TRUE(vexenc::CheckMovie(movie, video, {}, s, [&](size_t i) { return rgb[i].data(); }, kW, kH, &check, &why))
      << why;
  EXPECT_TRUE(check.pictures_match) << "frame " << check.first_mismatch;
  EXPECT_EQ(check.lossless_blocks, o.quality == 100);

  // Our own plain decode, two passes as a looping player goes: 0..7, then the
  // ring frame and 1..7, or a rewind to frame 0 (which must not rely on
  // what the reader still holds).
  const auto shown = DecodeShown(movie.bytes, 2 * kN);
  ASSERT_EQ(shown.size(), 2 * kN);
  const uint32_t bound = vexenc::PixelErrorBound(o.quality);

  // The check's measures (taken on several threads) against the plain sums
  // over our own decode of the first pass.
  double psnr_q = 0, psnr_in = 0, ssim = 0;
  for (uint32_t i = 0; i < kN; ++i) {
    const vexw::Palette& meant = video.palettes[video.frames[i].palette];
    std::vector<uint8_t> got_rgb(kW * kH * 3);
    uint64_t sq = 0, si = 0;
    for (uint32_t p = 0; p < kW * kH; ++p)
      for (int c = 0; c < 3; ++c) {
        const int got = shown[i].palette[3 * shown[i].stored[p] + c];
        got_rgb[3 * p + c] = static_cast<uint8_t>(got);
        sq += (got - meant[3 * video.frames[i].indices[p] + c]) * (got - meant[3 * video.frames[i].indices[p] + c]);
        si += (got - rgb[i][3 * p + c]) * (got - rgb[i][3 * p + c]);
      }
    psnr_q += vexenc::Psnr(double(sq), kW * kH * 3);
    psnr_in += vexenc::Psnr(double(si), kW * kH * 3);
    ssim += vexenc::Ssim(got_rgb.data(), kW * 3, rgb[i].data(), kW * 3, kW, kH);
  }
  EXPECT_DOUBLE_EQ(check.psnr_quantised, psnr_q / kN);
  EXPECT_DOUBLE_EQ(check.psnr_input, psnr_in / kN);
  EXPECT_DOUBLE_EQ(check.ssim_input, ssim / kN);
  for (uint32_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t frame = shown[i].number == kN ? 0 : shown[i].number;
    EXPECT_EQ(shown[i].number, i < kN ? i : o.ring ? i - kN + (i == kN ? kN : 0) : i - kN);
    ASSERT_EQ(shown[i].stored, movie.held[frame]);
    const vexw::Palette& pal = video.palettes[video.frames[frame].palette];
    ASSERT_TRUE(std::equal(pal.begin(), pal.end(), shown[i].palette.begin()));
    if (o.row_mode == vexw::kFlagYDoubled || o.row_mode == vexw::kFlagYInterlaced) {
      for (uint32_t y = 0; y < kH; ++y) {
        const uint8_t* odd = &shown[i].picture[size_t{2 * y + 1} * kW];
        if (o.row_mode == vexw::kFlagYDoubled)
          ASSERT_EQ(0, std::memcmp(odd, odd - kW, kW)) << "row " << y;
        else
          ASSERT_TRUE(std::all_of(odd, odd + kW, [](uint8_t v) { return v == 0; })) << "row " << y;
      }
    }
    // Against the quantised picture: exact at quality 100, otherwise within
    // the bound in every block.
    const auto& want = video.frames[frame].indices;
    for (uint32_t by = 0; by < kH / 4; ++by)
      for (uint32_t bx = 0; bx < kW / 4; ++bx) {
        uint64_t sse = 0;
        for (int r = 0; r < 4; ++r)
          for (int x = 0; x < 4; ++x) {
            const size_t at = size_t{by * 4 + r} * kW + bx * 4 + x;
            for (int c = 0; c < 3; ++c) {
              const int d = pal[3 * shown[i].stored[at] + c] - pal[3 * want[at] + c];
              sse += d * d;
            }
          }
        ASSERT_LE(sse, 16ull * bound) << "block " << bx << "," << by;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, RoundTrip,
    ::testing::Values(Options{"v4", 4, 100, false, 0, kAuto, 0}, Options{"v2", 2, 100, false, 0, kGlobal, 0},
                      Options{"v4_lossy_ring", 4, 70, true, 0, kAuto, 0},
                      Options{"v2_lossy_ring", 2, 40, true, 0, kGlobal, 0},
                      Options{"interlaced_scenes", 4, 100, true, vexw::kFlagYInterlaced, kPerScene, 0},
                      Options{"doubled_dither", 4, 85, false, vexw::kFlagYDoubled, kAuto, 1},
                      Options{"auto_ring_dither", 4, 100, true, 0, kAuto, 1},
                      Options{"scenes_lossy_dither", 2, 60, true, 0, kPerScene, 0.5f}),
    [](const ::testing::TestParamInfo<Options>& info) { return std::string(info.param.name); });

vexw::Palette GreyPalette() {
  vexw::Palette p{};
  for (int i = 0; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = vexw::ColourScale(static_cast<uint8_t>(i / 4));
  return p;
}

vexenc::IndexedVideo OneFrame(uint32_t w, uint32_t h, std::vector<uint8_t> indices, const vexw::Palette& pal) {
  vexenc::IndexedVideo v;
  v.width = w;
  v.height = h;
  v.palettes = {pal};
  v.frames.push_back({std::move(indices), 0});
  return v;
}

TEST(BlockChoice, ShortFullFormsOnlyInVersion4AndOnlyWhereExact) {
  // Three 4x4 blocks side by side: 2x2 quarters of four colours, pairs of
  // equal rows, and sixteen different colours.
  std::vector<uint8_t> px(12 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      px[y * 12 + x] = static_cast<uint8_t>(10 + (y / 2) * 2 + x / 2);
      px[y * 12 + 4 + x] = static_cast<uint8_t>(40 + (y / 2) * 4 + x);
      px[y * 12 + 8 + x] = static_cast<uint8_t>(80 + y * 4 + x);
    }
  const auto video = OneFrame(12, 4, px, GreyPalette());
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    vexenc::MovieSettings s;
    s.version = version;
    vexenc::EncodedMovie movie;
    std::string why;
    ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;
    EXPECT_EQ(movie.blocks.doubled, version == 4 ? 1u : 0u);
    EXPECT_EQ(movie.blocks.paired, version == 4 ? 1u : 0u);
    EXPECT_EQ(movie.blocks.full, version == 4 ? 1u : 3u);
    const auto shown = DecodeShown(movie.bytes, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].stored, px);
  }
}

TEST(BlockChoice, QualityBoundDecidesSkipSolidAndMono) {
  // Frame 0: a block of three near greys and a block of two far-apart pairs
  // of near colours. Frame 1: frame 0 with each pixel one palette step off.
  std::vector<uint8_t> f0(8 * 4), f1(8 * 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      f0[y * 8 + x] = static_cast<uint8_t>(100 + 4 * ((x + y) % 3));
      f0[y * 8 + 4 + x] = static_cast<uint8_t>(x < 2 ? 20 + 4 * (y % 2) : 220 + 4 * (y % 2));
    }
  for (size_t i = 0; i < f0.size(); ++i) f1[i] = static_cast<uint8_t>(f0[i] + 4);
  vexenc::IndexedVideo video = OneFrame(8, 4, f0, GreyPalette());
  video.frames.push_back({f1, 0});
  struct Case {
    int quality;
    uint64_t skip, solid, mono, full;
  } cases[] = {
      {100, 0, 0, 0, 4},  // nothing within a zero bound: every block full
      {20, 2, 1, 1, 0},   // greys solid, the two colour groups mono; then skip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    vexenc::MovieSettings s;
    s.quality = c.quality;
    vexenc::EncodedMovie movie;
    std::string why;
    ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;
    EXPECT_EQ(movie.blocks.skip, c.skip);
    EXPECT_EQ(movie.blocks.solid, c.solid);
    EXPECT_EQ(movie.blocks.mono, c.mono);
    EXPECT_EQ(movie.blocks.full + movie.blocks.doubled + movie.blocks.paired, c.full);
    const auto shown = DecodeShown(movie.bytes, 2);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].stored, movie.held[0]);
    EXPECT_EQ(shown[1].stored, movie.held[1]);
  }
}

// RGB pictures reduced to one palette for the whole movie.
vexenc::IndexedVideo OnePalette(uint32_t w, uint32_t h, const std::vector<std::vector<uint8_t>>& rgb) {
  std::vector<const uint8_t*> pictures;
  for (const auto& f : rgb) pictures.push_back(f.data());
  vexenc::QuantizeSettings qs;
  qs.palettes = kGlobal;
  vexenc::IndexedVideo video;
  std::string why;
  if (!vexenc::QuantizePictures(w, h, pictures, qs, &video, &why)) ADD_FAILURE() << why;
  return video;
}

// A slow pan over a smooth, textured picture (a sky over a field), as
// pictures of a global palette; frame t shows the picture 2t pixels along.
vexenc::IndexedVideo PanVideo(uint32_t w, uint32_t h, uint32_t frames) {
  std::vector<std::vector<uint8_t>> rgb(frames, std::vector<uint8_t>(size_t{w} * h * 3));
  for (uint32_t t = 0; t < frames; ++t)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double u = x + 2.0 * t;
        uint8_t* p = &rgb[t][(size_t{y} * w + x) * 3];
        const double texture = y > h / 2 ? 40 * std::sin(u / 3.0) * std::cos(y / 2.0) : 0;
        p[0] = static_cast<uint8_t>(std::clamp(60 + 1.5 * u + texture, 0.0, 255.0));
        p[1] = static_cast<uint8_t>(std::clamp(90 + 2.0 * y + texture, 0.0, 255.0));
        p[2] = static_cast<uint8_t>(std::clamp(230 - 2.5 * y + 0.5 * texture, 0.0, 255.0));
      }
  return OnePalette(w, h, rgb);
}

// Per frame, the PSNR of what a reader shows against the indexed pictures' colours.
std::vector<double> FramePsnr(const vexenc::IndexedVideo& video, const std::vector<uint8_t>& movie) {
  const auto shown = DecodeShown(movie, static_cast<uint32_t>(video.frames.size()));
  std::vector<double> out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const vexw::Palette& pal = video.palettes[video.frames[i].palette];
    uint64_t sse = 0;
    for (size_t p = 0; p < shown[i].stored.size(); ++p)
      for (int c = 0; c < 3; ++c) {
        const int d = pal[3 * shown[i].stored[p] + c] - pal[3 * video.frames[i].indices[p] + c];
        sse += d * d;
      }
    out.push_back(vexenc::Psnr(double(sse), shown[i].stored.size() * 3));
  }
  return out;
}

// A smooth gradient (a sky, a petal): where a flat colour per block would
// stay within the bound, two-colour blocks take away most of its error for
// a few more bytes: at middle qualities the picture comes out far closer for
// at most half as many bytes again as the flat coding (what quality 0 makes
// of it).
TEST(BlockChoice, GradientsTakePatternsWhereTheyPayOverFlatBlocks) {
  constexpr uint32_t kW = 64, kH = 64;
  vexw::Palette ramp{};
  for (int i = 0; i < 256; ++i) {
    ramp[3 * i] = vexw::ColourScale(static_cast<uint8_t>(i * 63 / 255));
    ramp[3 * i + 1] = vexw::ColourScale(static_cast<uint8_t>(63 - i * 63 / 255));
    ramp[3 * i + 2] = vexw::ColourScale(static_cast<uint8_t>(20 + i * 31 / 255));
  }
  std::vector<uint8_t> px(kW * kH);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) px[y * kW + x] = static_cast<uint8_t>(std::min<uint32_t>(255, (3 * x + y) * 5 / 4));
  const auto video = OneFrame(kW, kH, px, ramp);
  auto code = [&](int quality, vexenc::EncodedMovie* movie, double* psnr) {
    vexenc::MovieSettings s;
    s.quality = quality;
    std::string why;
    ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, movie, &why)) << why;
    *psnr = FramePsnr(video, movie->bytes).at(0);
  };
  vexenc::EncodedMovie flat;
  double flat_psnr = 0;
  code(0, &flat, &flat_psnr);
  ASSERT_EQ(flat.blocks.solid, kW * kH / 16);
  // Middle qualities, where the bound allows every flat block.
  for (int quality : {60, 55, 50}) {
    SCOPED_TRACE(quality);
    vexenc::EncodedMovie movie;
    double psnr = 0;
    code(quality, &movie, &psnr);
    EXPECT_LE(movie.video_bytes * 2, flat.video_bytes * 3);
    EXPECT_GT(psnr, flat_psnr + 4) << "flat: " << flat.video_bytes << " bytes at " << flat_psnr << " dB";
  }
}

// Down the quality scale on a moving picture: every step makes a smaller
// movie, and no step down to 40 lets blocks go stale: each frame stays
// within a few dB of the movie's mean, however long the pan has run, and
// above the floor where stale blocks show.
TEST(BlockChoice, QualityScaleFallsEvenlyWithoutStaleBlocks) {
  constexpr uint32_t kW = 64, kH = 48, kN = 16;
  const auto video = PanVideo(kW, kH, kN);
  uint64_t last = UINT64_MAX;
  for (int quality : {100, 90, 80, 70, 60, 50, 40, 20, 0}) {
    SCOPED_TRACE(quality);
    vexenc::MovieSettings s;
    s.quality = quality;
    vexenc::EncodedMovie movie;
    std::string why;
    ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;
    EXPECT_LT(movie.video_bytes, last);
    last = movie.video_bytes;
    if (quality < 40) continue;
    const auto psnr = FramePsnr(video, movie.bytes);
    ASSERT_EQ(psnr.size(), kN);
    double mean = 0;
    for (double p : psnr) mean += p / kN;
    // Frame 0 writes every block, so it stands apart; the rest must not
    // drift, and down to quality 40 no picture falls to where stale blocks
    // show (some 30 dB against the indexed pictures).
    for (uint32_t i = 1; i < kN; ++i) {
      EXPECT_GT(psnr[i], mean - 3) << "frame " << i;
      EXPECT_GT(psnr[i], 30) << "frame " << i;
    }
  }
}

// A striped box moving over a still, textured picture, as pictures of a
// global palette: the box's path runs along the bottom rows.
vexenc::IndexedVideo SpriteVideo(uint32_t w, uint32_t h, uint32_t frames) {
  std::vector<std::vector<uint8_t>> rgb(frames, std::vector<uint8_t>(size_t{w} * h * 3));
  for (uint32_t t = 0; t < frames; ++t)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* p = &rgb[t][(size_t{y} * w + x) * 3];
        const double texture = 40 * std::sin(x / 3.0) * std::cos(y / 2.0);
        p[0] = static_cast<uint8_t>(std::clamp(60 + 1.5 * x + texture, 0.0, 255.0));
        p[1] = static_cast<uint8_t>(std::clamp(90 + 2.0 * y + texture, 0.0, 255.0));
        p[2] = static_cast<uint8_t>(std::clamp(230 - 2.5 * y + 0.5 * texture, 0.0, 255.0));
        const uint32_t left = 3 * t, top = h - 12;
        if (x >= left && x < left + 10 && y >= top && y < top + 10) {
          p[0] = (x - left) / 2 % 2 ? 250 : 30;
          p[1] = 40;
          p[2] = (x - left) / 2 % 2 ? 20 : 200;
        }
      }
  return OnePalette(w, h, rgb);
}

// A still background is seen in every picture but paid for once: known to
// stay still in the pictures after, it is worked over in the first one,
// which alone would be coded far more coarsely at a low quality, and then
// only skipped, so every picture is as close as the first while only the
// moving box costs bytes after it. Every picture decodes to what the
// encoder says the reader holds. A mix of qualities (a size target's) finds
// the stillness as one quality does.
TEST(BlockChoice, StillBackgroundIsWorkedOverOnceAndThenSkipped) {
  constexpr uint32_t kW = 64, kH = 48, kN = 12;
  const auto video = SpriteVideo(kW, kH, kN);
  for (const auto& [quality, mixed] : {std::pair{40, false}, {20, false}, {40, true}}) {
    SCOPED_TRACE(testing::Message() << quality << (mixed ? " and one above, in turn" : ""));
    vexenc::MovieSettings s;
    s.quality = quality;
    for (uint32_t i = 0; mixed && i < kN; ++i) s.frame_quality.push_back(static_cast<uint8_t>(quality + i % 2));
    vexenc::EncodedMovie movie;
    std::string why;
    ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;
    const auto shown = DecodeShown(movie.bytes, kN);
    ASSERT_EQ(shown.size(), kN);
    ASSERT_EQ(movie.held.size(), kN);
    for (uint32_t i = 0; i < kN; ++i) EXPECT_EQ(shown[i].stored, movie.held[i]) << "frame " << i;
    const auto psnr = FramePsnr(video, movie.bytes);
    ASSERT_EQ(movie.frame_video_bytes.size(), kN);
    vexenc::IndexedVideo first = video;
    first.frames.resize(1);
    vexenc::EncodedMovie alone;
    ASSERT_TRUE(vexenc::EncodeMovie(first, {}, s, &alone, &why)) << why;
    EXPECT_GT(psnr[0], FramePsnr(first, alone.bytes)[0] + 3);
    for (uint32_t i = 1; i < kN; ++i) {
      EXPECT_GT(psnr[i], psnr[0] - 1.5) << "frame " << i;
      EXPECT_LT(movie.frame_video_bytes[i] * 2, movie.frame_video_bytes[0]) << "frame " << i;
    }
    // Worked over for good, a background block keeps no more error than a
    // pixel may at this quality, where a form just within the block's bound
    // would have won on its cheaper bits and stayed in every picture after.
    const vexw::Palette& palette = video.palettes[video.frames[kN - 1].palette];
    const uint32_t still_rows = (kH - 12) / 4;  // above the box's path
    uint32_t worst = 0;
    for (uint32_t by = 0; by < still_rows; ++by)
      for (uint32_t bx = 0; bx < kW / 4; ++bx) {
        uint32_t error = 0;
        for (uint32_t y = by * 4; y < by * 4 + 4; ++y)
          for (uint32_t x = bx * 4; x < bx * 4 + 4; ++x) {
            const size_t at = size_t{y} * kW + x;
            const uint8_t a = video.frames[kN - 1].indices[at], b = movie.held[kN - 1][at];
            for (int c = 0; c < 3; ++c) {
              const int d = palette[3 * a + c] - palette[3 * b + c];
              error += static_cast<uint32_t>(d * d);
            }
          }
        worst = std::max(worst, error);
      }
    EXPECT_LE(worst, vexenc::PixelErrorBound(quality));
  }
}

// A picture's blocks coded on two threads (top and bottom halves, the runs
// joined) against the plain single thread: the same runs, the same picture
// left for the reader, the same counts. Realistic pictures (a moving square
// over gradients, a scene cut) and noise, every quality regime, both
// versions, forced full writes and exact copies, and a forbidden full pair.
TEST(BlockChoice, TwoThreadsCodeAsOne) {
  constexpr uint32_t kW = 320, kH = 240;  // big enough to be split
  const auto rgb = enctest::RgbSequence(kW, kH, 5, 3);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  vexenc::IndexedVideo video;
  std::string why;
  vexenc::QuantizeSettings qs;
  qs.dither = 0.5f;
  ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, qs, &video, &why)) << why;
  std::mt19937 rng(3);
  vexenc::IndexedFrame noise{std::vector<uint8_t>(size_t{kW} * kH), 0};
  for (auto& v : noise.indices) v = static_cast<uint8_t>(rng() % 6);  // many solid, mono and skip blocks
  video.frames.insert(video.frames.begin() + 2, noise);
  struct Case {
    int version, quality, forbidden;
    bool exact;
  } cases[] = {{4, 100, -1, false}, {4, 75, -1, false}, {2, 50, -1, false},
               {4, 60, 0x0102, false}, {2, 100, 0x0203, false}, {4, 40, -1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " quality " << c.quality << " forbidden "
                                    << c.forbidden << (c.exact ? " exact" : ""));
    vexenc::BlockCoder one(c.version, kW, kH, c.quality), two(c.version, kW, kH, c.quality);
    one.SetThreads(1);
    two.SetThreads(2);
    one.SetForbiddenFull(c.forbidden);
    two.SetForbiddenFull(c.forbidden);
    std::vector<uint8_t> held_one(size_t{kW} * kH, 0), held_two = held_one;
    for (size_t f = 0; f < video.frames.size(); ++f) {
      SCOPED_TRACE(f);
      const auto& frame = video.frames[f];
      const auto& palette = video.palettes[frame.palette];
      const auto a = one.CodeFrame(frame.indices.data(), palette, &held_one, f == 0, c.exact);
      const auto b = two.CodeFrame(frame.indices.data(), palette, &held_two, f == 0, c.exact);
      ASSERT_TRUE(a == b);
      ASSERT_EQ(held_one, held_two);
    }
    const vexenc::BlockStats &x = one.stats(), &y = two.stats();
    EXPECT_EQ(std::vector<uint64_t>({x.skip, x.solid, x.mono, x.full, x.doubled, x.paired}),
              std::vector<uint64_t>({y.skip, y.solid, y.mono, y.full, y.doubled, y.paired}));
    EXPECT_EQ(one.adjusted_pixels(), two.adjusted_pixels());
  }
}

// `frames` 16 x 16 pictures of the test sequence, quantised (none when that fails).
vexenc::IndexedVideo SmallVideo(uint32_t frames) {
  const auto rgb = enctest::RgbSequence(16, 16, frames);
  std::vector<const uint8_t*> pictures;
  for (const auto& f : rgb) pictures.push_back(f.data());
  vexenc::IndexedVideo video;
  std::string why;
  if (!vexenc::QuantizePictures(16, 16, pictures, {}, &video, &why)) ADD_FAILURE() << why;
  return video;
}

// A spool gives back what a plain byte vector holds after the same appends,
// cuts, pads and clears, before and after it moves to its file; a read past
// the end is refused.
TEST(Streaming, SampleSpoolActsAsAByteVector) {
  for (size_t limit : {size_t{0}, size_t{37}, size_t{1} << 20}) {
    SCOPED_TRACE(limit);
    vexmedia::SampleSpool spool(limit);
    std::vector<uint8_t> model;
    bool passed_limit = false;
    std::mt19937 random(7);
    std::string why;
    for (int step = 0; step < 300; ++step) {
      const int op = static_cast<int>(random() % 10);
      if (op < 6) {
        std::vector<uint8_t> piece(random() % 29);
        for (uint8_t& b : piece) b = static_cast<uint8_t>(random());
        ASSERT_TRUE(spool.Append(piece.data(), piece.size(), &why)) << why;
        model.insert(model.end(), piece.begin(), piece.end());
      } else if (op < 9) {
        const size_t size = random() % (model.size() + 40);
        const uint8_t fill = static_cast<uint8_t>(random());
        ASSERT_TRUE(spool.Resize(size, fill, &why)) << why;
        model.resize(size, fill);
      } else if (step % 7 == 0) {
        spool.Clear();
        model.clear();
      }
      ASSERT_EQ(spool.size(), model.size());
      // Once past the limit it stays in its file, however small it gets again.
      passed_limit = passed_limit || model.size() > limit;
      ASSERT_EQ(spool.in_file(), passed_limit) << "step " << step;
      if (model.empty()) continue;
      const size_t at = random() % model.size(), size = random() % (model.size() - at + 1);
      std::vector<uint8_t> got(size);
      ASSERT_TRUE(spool.Read(at, got.data(), size, &why)) << why;
      ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + at)) << "step " << step;
    }
    EXPECT_EQ(spool.in_file(), limit < (size_t{1} << 20));
    uint8_t byte = 0;
    EXPECT_FALSE(spool.Read(model.size(), &byte, 1, &why));
    EXPECT_FALSE(spool.Read(~uint64_t{0}, &byte, 2, &why));
  }
}

// A track whose samples wait in a spool's file makes the very movie that the
// same samples in memory make, in each codec, with a torn last sample frame
// dropped alike.
TEST(Streaming, SpooledSoundMakesTheSameMovie) {
  constexpr uint32_t kN = 12;
  const vexenc::IndexedVideo video = SmallVideo(kN);
  ASSERT_EQ(video.frames.size(), kN);
  std::string why;
  vexenc::MovieSettings s;
  s.frame_rate = 70;
  std::vector<vexenc::SoundTrack> in_memory;
  std::mt19937 random(3);
  for (auto codec : {vexenc::SoundCodec::kRaw, vexenc::SoundCodec::kDelta, vexenc::SoundCodec::kTransform}) {
    vexenc::SoundTrack t;
    t.rate = 11025;
    t.stereo = true;
    t.codec = codec;
    t.pcm.resize(11025 * 4 + 3);  // a second, and a torn sample frame
    for (size_t i = 0; i < t.pcm.size(); ++i) t.pcm[i] = static_cast<uint8_t>(i % 4 == 1 ? (random() % 64) : random());
    in_memory.push_back(t);
  }
  std::vector<vexenc::SoundTrack> spooled = in_memory;
  for (vexenc::SoundTrack& t : spooled) {
    auto spool = std::make_shared<vexmedia::SampleSpool>(1000);
    ASSERT_TRUE(spool->Append(t.pcm.data(), t.pcm.size(), &why)) << why;
    ASSERT_TRUE(spool->in_file());
    t.pcm.clear();
    t.spool = spool;
  }
  vexenc::EncodedMovie a, b;
  ASSERT_TRUE(vexenc::EncodeMovie(video, in_memory, s, &a, &why)) << why;
  ASSERT_TRUE(vexenc::EncodeMovie(video, spooled, s, &b, &why)) << why;
  EXPECT_TRUE(a.bytes == b.bytes);
  vexenc::MovieCheck check;
  ASSERT_TRUE(vexenc::CheckMovie(b, video, spooled, s, nullptr, 16, 16, &check, &why)) << why;
  EXPECT_TRUE(check.sound_exact[0]);
  EXPECT_TRUE(check.sound_exact[1]);
  EXPECT_GT(check.sound_snr[2], 10.0);
}

// Block runs of every kind go through the spill file and come back as they
// were, frame by frame and in any order; a frame never written is refused.
TEST(Streaming, RunSpillGivesBackEveryRun) {
  vexw::BlockRun skip, solid, mono, full, doubled;
  skip.length = 300;
  solid.type = vexw::BlockType::kSolid;
  solid.length = 2;
  solid.colour = 201;
  mono.type = vexw::BlockType::kMono;
  mono.length = 2;
  mono.mono = {{0x0102, 0xF00F}, {0xFFFE, 0x1234}};
  full.type = vexw::BlockType::kFull;
  full.length = 1;
  full.full = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
  doubled.type = vexw::BlockType::kFull;
  doubled.mode = vexw::FullMode::kDoubled;
  doubled.length = 2;
  doubled.full = {9, 8, 7, 6};
  const std::vector<vexw::FrameRuns> frames = {{skip, solid, mono}, {}, {full, doubled, mono, skip}, {solid}};
  vexenc::RunSpill spill;
  std::string why;
  ASSERT_TRUE(spill.Open(&why)) << why;
  vexw::FlatRuns flat;
  for (const auto& f : frames) {
    ASSERT_TRUE(flat.From(f, &why)) << why;
    ASSERT_TRUE(spill.Append(flat, &why)) << why;
  }
  ASSERT_EQ(spill.frames(), frames.size());
  vexw::FlatRuns read;
  ASSERT_TRUE(read.From({full, mono, doubled, solid}, &why)) << why;  // what was there before goes
  for (size_t i : {2, 0, 3, 1, 2}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(spill.Read(i, &read, &why)) << why;
    const vexw::FrameRuns back = read.ToRuns();
    ASSERT_EQ(back.size(), frames[i].size());
    for (size_t r = 0; r < back.size(); ++r) EXPECT_TRUE(back[r] == frames[i][r]) << "run " << r;
  }
  EXPECT_FALSE(spill.Read(frames.size(), &read, &why));
}

// A movie written a frame at a time to a file is the movie made in memory,
// and the check reads that file, not the encoder's idea of it: a byte changed
// on disk is caught. Enough frames for several batches of the coding pass.
// PictureStream overlaps quantising and block coding and moves each
// palette's darkest entry to 0 as pictures pass; the movie must be the one
// the whole-movie path makes of the same pictures, darkest entries moved.
TEST(Streaming, PictureStreamMakesTheWholeMoviePathsMovie) {
  constexpr uint32_t kW = 48, kH = 32, kN = 9;
  const auto rgb = enctest::RgbSequence(kW, kH, kN, 5);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  struct Case {
    int version, quality;
    bool ring;
    vexenc::PaletteMode palettes;
    float dither;
  };
  for (const Case& c : {Case{4, 100, false, kAuto, 0}, Case{2, 40, true, kGlobal, 0},
                        Case{4, 70, true, kPerScene, 0.5f}, Case{4, 100, true, kAuto, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.quality << " " << int(c.palettes));
    vexenc::QuantizeSettings qs;
    qs.palettes = c.palettes;
    qs.dither = c.dither;
    vexenc::MovieSettings s;
    s.version = c.version;
    s.quality = c.quality;
    s.ring_frame = c.ring;
    std::string why;
    vexenc::IndexedVideo whole;
    ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, qs, &whole, &why)) << why;
    // The darkest entry (the first of equals) to 0, indices following.
    std::vector<int> darkest;
    for (vexw::Palette& pal : whole.palettes) {
      int d = 0;
      for (int i = 1; i < 256; ++i) {
        auto light = [&](int k) { return 299 * pal[3 * k] + 587 * pal[3 * k + 1] + 114 * pal[3 * k + 2]; };
        if (light(i) < light(d)) d = i;
      }
      for (int k = 0; k < 3; ++k) std::swap(pal[k], pal[3 * d + k]);
      darkest.push_back(d);
    }
    for (auto& f : whole.frames)
      for (uint8_t& v : f.indices) v = v == 0 ? darkest[f.palette] : v == darkest[f.palette] ? 0 : v;
    vexenc::EncodedMovie want;
    ASSERT_TRUE(vexenc::EncodeMovie(whole, {}, s, &want, &why)) << why;

    vexenc::PictureStream stream(kW, kH, qs, &s, [&](size_t f, std::string*) { return frames[f]; });
    ASSERT_TRUE(stream.Open(&why)) << why;
    for (const uint8_t* f : frames) ASSERT_TRUE(stream.Add(f, &why)) << why;
    ASSERT_TRUE(stream.Finish(&why)) << why;
    const vexenc::IndexedVideo& video = stream.video();
    ASSERT_EQ(video.palettes, whole.palettes);
    ASSERT_EQ(video.frames.size(), size_t{kN});
    std::vector<uint8_t> buffer;
    for (size_t i = 0; i < kN; ++i) {
      EXPECT_EQ(video.frames[i].palette, whole.frames[i].palette);
      const uint8_t* indices = vexenc::FrameIndices(video, i, &buffer, &why);
      ASSERT_TRUE(indices) << why;
      EXPECT_TRUE(std::equal(indices, indices + kW * kH, whole.frames[i].indices.begin())) << "frame " << i;
    }
    vexenc::EncodedMovie got;
    ASSERT_TRUE(vexenc::EncodeMovie(video, stream.pass(), {}, s, &got, &why)) << why;
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got.held_digest, want.held_digest);
  }
}

// The check tells a wrong picture by its digest alone: any one byte changed,
// in the words or in the tail, or one byte more, gives another digest.
TEST(Streaming, PictureDigestTellsPicturesOneByteApart) {
  std::mt19937 rng(3);
  for (size_t size : {0, 1, 7, 32, 45, 100}) {
    std::vector<uint8_t> p(size);
    for (auto& v : p) v = static_cast<uint8_t>(rng());
    const uint64_t digest = vexenc::PictureDigest(p.data(), p.size());
    EXPECT_EQ(vexenc::PictureDigest(p.data(), p.size()), digest);
    for (size_t i = 0; i < size; ++i)
      for (uint8_t flip : {1, 128}) {
        p[i] ^= flip;
        EXPECT_NE(vexenc::PictureDigest(p.data(), p.size()), digest) << size << " bytes, byte " << i;
        p[i] ^= flip;
      }
    p.push_back(0);
    EXPECT_NE(vexenc::PictureDigest(p.data(), p.size()), digest) << size << " bytes and a zero";
  }
}

TEST(Streaming, MovieWrittenToAFileIsCheckedFromThatFile) {
  constexpr uint32_t kW = 32, kH = 24, kN = 37;
  const auto rgb = enctest::RgbSequence(kW, kH, kN, 20);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  vexenc::IndexedVideo video;
  std::string why;
  ASSERT_TRUE(vexenc::QuantizePictures(kW, kH, frames, {}, &video, &why)) << why;
  vexenc::MovieSettings s;
  s.ring_frame = true;
  vexenc::EncodedMovie in_memory, in_file;
  ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &in_memory, &why)) << why;
  EXPECT_EQ(in_memory.size, in_memory.bytes.size());

  vexenc::SpillFile file;
  ASSERT_TRUE(file.Open(1, &why)) << why;
  const vexenc::MovieWriteAt write = [&](uint64_t at, const uint8_t* data, size_t size) {
    return file.WriteBytes(at, data, size, &why);
  };
  ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &in_file, &why, nullptr, write)) << why;
  EXPECT_TRUE(in_file.bytes.empty());
  ASSERT_EQ(in_file.size, in_memory.size);
  std::vector<uint8_t> on_disk(in_file.size);
  ASSERT_TRUE(file.ReadBytes(0, on_disk.data(), on_disk.size(), &why)) << why;
  EXPECT_TRUE(on_disk == in_memory.bytes);

  auto input = [&](size_t i) { return rgb[i].data(); };
  vexenc::MovieCheck check;
  ASSERT_TRUE(vexenc::CheckMovie(in_file, video, {}, s, input, kW, kH, &check, &why, file.fd())) << why;
  EXPECT_TRUE(check.pictures_match) << check.first_mismatch;

  // The trees, changed on disk only: they come right after the frame tables.
  const size_t trees = vexw::kHeaderSize + 5 * (kN + 1);
  const uint8_t flipped = static_cast<uint8_t>(on_disk[trees] ^ 0x5A);
  ASSERT_TRUE(file.WriteBytes(trees, &flipped, 1, &why)) << why;
  const bool checked = vexenc::CheckMovie(in_file, video, {}, s, input, kW, kH, &check, &why, file.fd());
  EXPECT_TRUE(!checked || !check.pictures_match);
}

TEST(BlockChoice, MovieNeedingEveryPairStillLeavesABranchMarker) {
  // Four 512x64 frames whose full blocks hold each of the 65536 byte pairs
  // once: the trees would use every value. The encoder gives up one pair.
  constexpr uint32_t kW = 512, kH = 64;
  vexw::Palette pal{};
  for (int i = 0; i < 256; ++i) {
    pal[3 * i] = vexw::ColourScale(static_cast<uint8_t>(i & 63));
    pal[3 * i + 1] = vexw::ColourScale(static_cast<uint8_t>((i >> 2) & 63));
    pal[3 * i + 2] = vexw::ColourScale(static_cast<uint8_t>(i >> 2));
  }
  vexenc::IndexedVideo video;
  video.width = kW;
  video.height = kH;
  video.palettes = {pal};
  uint32_t k = 0;
  for (int f = 0; f < 4; ++f) {
    std::vector<uint8_t> px(kW * kH);
    for (uint32_t by = 0; by < kH / 4; ++by)
      for (uint32_t bx = 0; bx < kW / 4; ++bx)
        for (int r = 0; r < 4; ++r)
          for (int half = 0; half < 2; ++half, ++k) {
            uint8_t* at = &px[(by * 4 + r) * kW + bx * 4 + 2 * half];
            at[0] = static_cast<uint8_t>(k & 255);
            at[1] = static_cast<uint8_t>(k >> 8);
          }
    video.frames.push_back({std::move(px), 0});
  }
  ASSERT_EQ(k, 65536u);
  vexenc::MovieSettings s;
  s.version = 2;
  vexenc::EncodedMovie movie;
  std::string why;
  ASSERT_TRUE(vexenc::EncodeMovie(video, {}, s, &movie, &why)) << why;
  EXPECT_GE(movie.adjusted_pixels, 1u);
  EXPECT_LE(movie.adjusted_pixels, 4u);
  const auto shown = DecodeShown(movie.bytes, 4);
  ASSERT_EQ(shown.size(), 4u);
  size_t differ = 0;
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(shown[f].stored, movie.held[f]);
    for (size_t i = 0; i < shown[f].stored.size(); ++i) differ += shown[f].stored[i] != video.frames[f].indices[i];
  }
  EXPECT_EQ(differ, movie.adjusted_pixels);

  // Fed a picture at a time, counting the trees as it goes, the pass must
  // still find the pair to give up (coding every picture again) and give
  // the same movie.
  vexenc::BlockPass pass(s, kW, kH);
  ASSERT_TRUE(pass.Open(&why)) << why;
  pass.CountTrees();
  for (const auto& f : video.frames) ASSERT_TRUE(pass.Add(f.indices.data(), pal, &why)) << why;
  vexenc::EncodedMovie streamed;
  ASSERT_TRUE(vexenc::EncodeMovie(video, &pass, {}, s, &streamed, &why)) << why;
  EXPECT_EQ(streamed.bytes, movie.bytes);
}

// ---- Sound ----------------------------------------------------------------------

std::vector<uint8_t> Tone(uint32_t rate, bool stereo, bool sixteen, double seconds) {
  std::vector<uint8_t> pcm;
  const uint32_t n = static_cast<uint32_t>(rate * seconds);
  for (uint32_t i = 0; i < n; ++i)
    for (int c = 0; c < (stereo ? 2 : 1); ++c) {
      const double v = 0.5 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate) + 0.2 * std::sin(2 * M_PI * 97 * i / rate);
      if (sixteen) {
        const int16_t s = static_cast<int16_t>(v * 20000);
        pcm.push_back(static_cast<uint8_t>(s & 255));
        pcm.push_back(static_cast<uint8_t>((s >> 8) & 255));
      } else {
        pcm.push_back(static_cast<uint8_t>(128 + v * 100));
      }
    }
  return pcm;
}

TEST(Sound, EachCodecComesBackFromTheWrittenMovie) {
  constexpr uint32_t kN = 10;
  const vexenc::IndexedVideo video = SmallVideo(kN);
  ASSERT_EQ(video.frames.size(), kN);
  std::string why;

  // 10 frames at 80 ms: 0.8 s. Track 1 is longer than that and is cut;
  // track 3 is shorter and is padded with silence.
  std::vector<vexenc::SoundTrack> tracks = {
      {11025, false, false, vexenc::SoundCodec::kRaw, Tone(11025, false, false, 0.8), nullptr, -1, {}},
      {22050, true, true, vexenc::SoundCodec::kDelta, Tone(22050, true, true, 1.5), nullptr, -1, {}},
      {22050, false, true, vexenc::SoundCodec::kTransform, Tone(22050, false, true, 0.8), nullptr, -1, {}},
      {8000, false, false, vexenc::SoundCodec::kDelta, Tone(8000, false, false, 0.3), nullptr, -1, {}},
      {44100, true, true, vexenc::SoundCodec::kTransform, Tone(44100, true, true, 0.8), nullptr, -1, {}},
  };
  vexenc::MovieSettings s;
  s.frame_rate = 80;
  vexenc::EncodedMovie movie;
  ASSERT_TRUE(vexenc::EncodeMovie(video, tracks, s, &movie, &why)) << why;
  vexenc::MovieCheck check;
  ASSERT_TRUE(vexenc::CheckMovie(movie, video, tracks, s, nullptr, 16, 16, &check, &why)) << why;
  EXPECT_TRUE(check.pictures_match);

  const size_t header_lead = 24, header_format = 72;
  for (size_t k = 0; k < tracks.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& t = tracks[k];
    const uint32_t frame_bytes = (t.stereo ? 2 : 1) * (t.sixteen_bit ? 2 : 1);
    // 0.8 s, and the lead that frame 0 carries ahead.
    const uint32_t lead = vexenc::SensibleAudioLead(t.rate * frame_bytes, 8000);
    const vexenc::CarriedSound carried(t, 8000, kN);
    ASSERT_EQ(carried.size(), size_t{t.rate} * 8 / 10 * frame_bytes + lead);
    std::vector<uint8_t> sound(carried.size());
    ASSERT_TRUE(carried.Read(0, sound.data(), sound.size(), &why)) << why;
    const size_t common = std::min(sound.size(), t.pcm.size());
    EXPECT_TRUE(std::equal(t.pcm.begin(), t.pcm.begin() + common, sound.begin()));
    for (size_t i = common; i < sound.size(); ++i) ASSERT_EQ(sound[i], t.sixteen_bit ? 0 : 0x80) << "padding at " << i;
    const uint32_t format = enctest::Le32(movie.bytes, header_format + 4 * k);
    EXPECT_EQ(format & 0xFFFFFF, t.rate);
    EXPECT_EQ(format >> 27, (t.codec == vexenc::SoundCodec::kRaw ? 0x08u : t.codec == vexenc::SoundCodec::kDelta ? 0x18u : 0x19u) |
                                (t.stereo ? 0x2u : 0u) | (t.sixteen_bit ? 0x4u : 0u));
    EXPECT_EQ(enctest::Le32(movie.bytes, header_lead + 4 * k), lead);
    if (t.codec == vexenc::SoundCodec::kTransform) {
      EXPECT_GT(check.sound_snr[k], 20.0);
    } else {
      EXPECT_TRUE(check.sound_exact[k]);
    }
  }
  EXPECT_EQ(enctest::Le32(movie.bytes, header_format + 4 * 5), 0u);
}

TEST(Sound, LeadIsTwoFramesWithinAQuarterAndAHalfSecond) {
  EXPECT_EQ(vexenc::SensibleAudioLead(44100, 6667), 11024u);   // 15 fps: a quarter second
  EXPECT_EQ(vexenc::SensibleAudioLead(44100, 20000), 17640u);  // 5 fps: two frames
  EXPECT_EQ(vexenc::SensibleAudioLead(44100, 50000), 22048u);  // 2 fps: half a second
  EXPECT_EQ(vexenc::SensibleAudioLead(176400, 6667) % 4, 0u);
}

TEST(Sound, FrameZeroCarriesTheLeadAndLaterFramesTheirOwnPeriod) {
  // 22050 Hz 16-bit mono at 100 ms per frame: 4410 bytes a frame; the lead
  // is a quarter second, 11024 bytes.
  vexenc::IndexedVideo video = [] {
    vexenc::IndexedVideo v;
    v.width = v.height = 4;
    v.palettes.resize(1);
    for (int i = 0; i < 5; ++i) v.frames.push_back({std::vector<uint8_t>(16, 0), 0});
    return v;
  }();
  std::vector<vexenc::SoundTrack> tracks = {{22050, false, true, vexenc::SoundCodec::kRaw, Tone(22050, false, true, 1), nullptr, -1, {}}};
  vexenc::MovieSettings s;
  s.frame_rate = 100;
  vexenc::EncodedMovie movie;
  std::string why;
  ASSERT_TRUE(vexenc::EncodeMovie(video, tracks, s, &movie, &why)) << why;
  Vex* vex = VexOpenMemory(movie.bytes.data(), movie.bytes.size(), 0, -1);
  ASSERT_NE(vex, nullptr);
  const uint32_t want[5] = {11024 + 4410, 4410, 4410, 4410, 4410};
  for (int i = 0; i < 5; ++i) {
    if (i) VexAdvanceFrame(vex);
    ASSERT_NE(vex->AudioChunk[0], nullptr) << i;
    EXPECT_EQ(vex->AudioChunkBytes[0], 4 + want[i]) << i;
  }
  VexClose(vex);
}

// ---- Colours ----------------------------------------------------------------------

TEST(Colours, PalettesHoldSixBitComponentsAndScenesKeepSharedEntries) {
  const auto rgb = enctest::RgbSequence(32, 24, 6, 3);
  std::vector<const uint8_t*> frames;
  for (const auto& f : rgb) frames.push_back(f.data());
  EXPECT_EQ(vexenc::FindSceneStarts(32, 24, frames), (std::vector<size_t>{0, 3}));
  vexenc::QuantizeSettings qs;
  qs.palettes = vexenc::PaletteMode::kPerScene;
  vexenc::IndexedVideo video;
  std::string why;
  ASSERT_TRUE(vexenc::QuantizePictures(32, 24, frames, qs, &video, &why)) << why;
  ASSERT_EQ(video.palettes.size(), 2u);
  for (const auto& p : video.palettes) EXPECT_EQ(vexw::QuantizePalette(p), p);
  // Both scenes have the bright square: its colour keeps its index.
  const uint8_t in_first = video.frames[0].indices[0];  // the square starts at (0, 0)
  const uint8_t in_second = video.frames[3].indices[(6 * 32 + 9)];
  EXPECT_EQ(in_first, in_second);
}

TEST(Colours, AlignPaletteKeepsSharedColoursInPlace) {
  vexw::Palette prev{}, next{};
  for (int i = 0; i < 256; ++i) prev[3 * i] = static_cast<uint8_t>(i);
  // next: colours 5 and 200 of prev, then two new ones.
  next[0] = 200;
  next[3] = 77;
  next[4] = 1;
  next[6] = 5;
  next[9] = 9;
  next[10] = 9;
  const auto order = vexenc::AlignPalette(prev, &next, 4);
  EXPECT_EQ(next[3 * 200], 200);
  EXPECT_EQ(next[3 * 5], 5);
  EXPECT_EQ(order[200], 0);
  EXPECT_EQ(order[5], 2);
  std::vector<int> sorted(order);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(sorted[i], i);  // a permutation
}

TEST(Colours, DitheringSpreadsAFlatColourBetweenTwoEntries) {
  vexw::Palette pal{};
  pal[3] = pal[4] = pal[5] = 255;
  std::vector<uint8_t> grey(64 * 64 * 3, 96), plain(64 * 64), dithered(64 * 64);
  vexenc::RemapPicture(grey.data(), 64, 64, pal, 2, 0, plain.data());
  vexenc::RemapPicture(grey.data(), 64, 64, pal, 2, 1, dithered.data());
  EXPECT_TRUE(std::all_of(plain.begin(), plain.end(), [](uint8_t v) { return v == 0; }));
  const double mean = 255.0 * std::count(dithered.begin(), dithered.end(), 1) / dithered.size();
  EXPECT_NEAR(mean, 96, 4);
}

}  // namespace
