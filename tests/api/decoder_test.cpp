// Pictures, pixel formats, opening and errors of the embedder's decoder, held
// against the vex tool's pictures (what `vex framemd5` hashes).
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>

#include <vex/vex.h>

#include "api_movies.h"

namespace {

using apitest::DecoderPtr;
using apitest::NewFrame;
using apitest::NewInfo;
using apitest::MovieRecipe;

struct PictureCase {
  const char* name;
  MovieRecipe recipe;
  uint32_t loops;  // > 1: opened with loop
};

MovieRecipe Recipe(int version, uint32_t rows, bool ring, uint32_t frames = 12) {
  MovieRecipe s;
  s.version = version;
  s.row_mode = rows;
  s.ring = ring;
  s.frames = frames;
  return s;
}

#ifdef VEX_TEST_HAVE_TOOL
class Pictures : public ::testing::TestWithParam<PictureCase> {};

// Decodes every picture through the C API and holds each against the tool's picture with the same
// position. The time stamp is the picture's index times the period in units of 10 microseconds:
// with the default rate of -6667, picture 3 is due at 3 * 6667 * 10 = 200010 us. The pass number
// counts whole runs through the movie, so with 12 frames picture 13 belongs to pass 1.
TEST_P(Pictures, EqualTheToolsPicturesFrameForFrame) {
  const PictureCase& c = GetParam();
  const auto movie = apitest::MakeMovie(c.recipe);
  const auto expected = apitest::ToolPictures(movie, c.loops);
  // The tool must show exactly frames times loops pictures, or the comparisons below would run
  // over the wrong count.
  ASSERT_EQ(expected.size(), size_t{c.recipe.frames} * c.loops);
  // The bool converts to a loop option of 1 only for cases shown more than once; unlooped cases
  // must stop after one pass.
  DecoderPtr d = apitest::OpenMemory(movie, c.loops > 1);
  ASSERT_TRUE(d);
  vex_info info = NewInfo();
  ASSERT_EQ(vex_decoder_info(d.get(), &info), VEX_OK);
  // Interlaced and doubled movies show twice the stored rows: the default 32 stored rows become 64
  // shown.
  const uint32_t shown = c.recipe.row_mode ? 2 * c.recipe.height : c.recipe.height;
  EXPECT_EQ(info.height, shown);
  EXPECT_EQ(info.row_mode, c.recipe.row_mode == vexw::kFlagYInterlaced ? VEX_ROWS_INTERLACED
                           : c.recipe.row_mode == vexw::kFlagYDoubled  ? VEX_ROWS_DOUBLED
                                                                     : VEX_ROWS_PLAIN);
  // PeriodOf gives the period in units of 10 us: a negative rate is already that period, and a
  // positive rate in milliseconds is multiplied by 100.
  const uint32_t period = apitest::PeriodOf(c.recipe.frame_rate);
  for (size_t i = 0; i < expected.size(); ++i) {
    vex_frame f = NewFrame();
    int status;
    auto rgb = apitest::NextRgb(d.get(), &f, &status);
    ASSERT_EQ(status, VEX_OK) << "frame " << i;
    EXPECT_EQ(f.number, expected[i].number) << "frame " << i;
    // The pass is the index divided by the frame count, so every picture of a later pass reports
    // its pass even when its frame number starts again at 0.
    EXPECT_EQ(f.pass, i / c.recipe.frames);
    EXPECT_EQ(f.pts_us, static_cast<int64_t>(i * period * 10));
    ASSERT_TRUE(rgb == expected[i].rgb) << "picture " << i << " (frame " << f.number << ") differs";
  }
  // An unlooped movie reports VEX_END after its last frame, and it still reports VEX_END on a
  // second call rather than starting over or failing.
  if (c.loops == 1) {
    int status;
    apitest::NextRgb(d.get(), nullptr, &status);
    EXPECT_EQ(status, VEX_END);
    apitest::NextRgb(d.get(), nullptr, &status);
    EXPECT_EQ(status, VEX_END);
  }
}

// Each case's name becomes the test's suffix. The cases cover versions 2 and 4, every row mode, a
// ring frame, a plain rewind, and a one-frame movie looped three times.
INSTANTIATE_TEST_SUITE_P(
    RowModesAndLoops, Pictures,
    ::testing::Values(PictureCase{"plain_v2", Recipe(2, 0, false), 1}, PictureCase{"plain_v4", Recipe(4, 0, false), 1},
                      PictureCase{"interlaced", Recipe(4, vexw::kFlagYInterlaced, false), 1},
                      PictureCase{"doubled", Recipe(2, vexw::kFlagYDoubled, false), 1},
                      PictureCase{"ring_frame_looped", Recipe(4, 0, true), 3},
                      PictureCase{"rewind_looped", Recipe(2, 0, false), 2},
                      PictureCase{"interlaced_ring_looped", Recipe(2, vexw::kFlagYInterlaced, true), 2},
                      PictureCase{"one_frame_looped", Recipe(2, 0, false, 1), 3}),
    [](const ::testing::TestParamInfo<PictureCase>& p) { return std::string(p.param.name); });
#endif  // VEX_TEST_HAVE_TOOL

// Checks what vex_decoder_info reports for a doubled movie with three sound tracks, and how two
// frame rates turn into a reduced period fraction.
TEST(Info, PeriodTracksAndDuration) {
  MovieRecipe s;
  s.frame_rate = -6667;
  s.raw8 = s.delta16 = s.transform = true;
  s.row_mode = vexw::kFlagYDoubled;
  const auto movie1 = apitest::MakeMovie(s);
  DecoderPtr d = apitest::OpenMemory(movie1);
  vex_info info = NewInfo();
  ASSERT_EQ(vex_decoder_info(d.get(), &info), VEX_OK);
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 64u);
  EXPECT_EQ(info.frame_count, 12u);
  EXPECT_EQ(info.has_ring_frame, 0);
  EXPECT_EQ(info.period_num, 6667u);  // 66.67 ms = 6667 / 100000 s, already reduced
  EXPECT_EQ(info.period_den, 100000u);
  // The duration is the frame count times the period: 12 * 66670 us = 800040 us.
  EXPECT_EQ(info.duration_us, 12 * 66670);
  // Only tracks that are present are listed, in order of their index: tracks 0, 2 and 5 fill slots
  // 0, 1 and 2, and each slot carries its own index.
  ASSERT_EQ(info.track_count, 3);
  EXPECT_EQ(info.tracks[0].index, 0);
  EXPECT_EQ(info.tracks[0].rate, 11025u);
  EXPECT_EQ(info.tracks[0].bits, 8);
  EXPECT_EQ(info.tracks[0].channels, 1);
  EXPECT_EQ(info.tracks[0].codec, VEX_CODEC_RAW);
  EXPECT_EQ(info.tracks[1].index, 2);
  EXPECT_EQ(info.tracks[1].channels, 2);
  EXPECT_EQ(info.tracks[1].bits, 16);
  EXPECT_EQ(info.tracks[1].codec, VEX_CODEC_DELTA);
  EXPECT_EQ(info.tracks[2].index, 5);
  EXPECT_EQ(info.tracks[2].bits, 16);
  EXPECT_EQ(info.tracks[2].codec, VEX_CODEC_TRANSFORM);

  // A positive rate is in milliseconds: 50 becomes a period of 5000 units of 10 us, and 5000 /
  // 100000 reduces to 1 / 20.
  s.frame_rate = 50;  // 50 ms a frame: 1/20 s
  const auto movie2 = apitest::MakeMovie(s);
  // Assigning closes the first decoder. movie2 stays alive until the end of the test, longer than
  // the decoder that reads it.
  d = apitest::OpenMemory(movie2);
  ASSERT_EQ(vex_decoder_info(d.get(), &info), VEX_OK);
  EXPECT_EQ(info.period_num, 1u);
  EXPECT_EQ(info.period_den, 20u);
}

// Every format is the RGB24 picture converted by hand from the frame's palette.
TEST(PixelFormats, EachEqualsTheRgb24PictureConverted) {
  // An interlaced version-4 movie with a ring frame, shown 64 by 64.
  MovieRecipe s = Recipe(4, vexw::kFlagYInterlaced, true);
  const auto movie = apitest::MakeMovie(s);
  // The RGB24 reference and each of the four formats get a decoder of their own, so every one of
  // them walks the same frames from the start.
  DecoderPtr rgbDec = apitest::OpenMemory(movie);
  const vex_pixel_format formats[] = {VEX_PIXEL_RGBA8888, VEX_PIXEL_BGRA8888, VEX_PIXEL_INDEX8, VEX_PIXEL_RGB565};
  DecoderPtr decs[4];
  for (auto& d : decs) d = apitest::OpenMemory(movie);
  // These are the shown sizes: 64 wide, and 32 stored rows interlaced into 64.
  const uint32_t w = 64, h = 64;
  for (uint32_t i = 0; i < s.frames; ++i) {
    vex_frame rf = NewFrame();
    auto rgb = apitest::NextRgb(rgbDec.get(), &rf);
    ASSERT_FALSE(rgb.empty());
    for (int k = 0; k < 4; ++k) {
      const int bpp = vex_pixel_format_bytes(formats[k]);
      // Padded rows, and for two formats a bottom-up buffer (negative pitch).
      const ptrdiff_t step = w * bpp + 5;
      std::vector<uint8_t> buf(step * h + 16, 0xEE);
      // Odd k (BGRA and RGB565) writes bottom-up: top points at the last row in memory, and the
      // pitch passed is negative.
      const bool upward = k % 2 == 1;
      uint8_t* top = upward ? buf.data() + step * (h - 1) : buf.data();
      vex_frame f = NewFrame();
      ASSERT_EQ(vex_decoder_next_frame(decs[k].get(), top, upward ? -step : step, formats[k], &f), VEX_OK);
      // Every format reports the same 768-byte palette as the RGB24 decoder for the same frame.
      EXPECT_EQ(std::memcmp(f.palette, rf.palette, 768), 0);
      for (uint32_t y = 0; y < h; ++y) {
        // Row y lies y pitches from the top row, in whichever direction the pitch runs.
        const uint8_t* row = top + (upward ? -step : step) * static_cast<ptrdiff_t>(y);
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* c = &rgb[(y * w + x) * 3];
          const uint8_t* p = row + x * bpp;
          switch (formats[k]) {
            case VEX_PIXEL_RGBA8888:
              ASSERT_TRUE(p[0] == c[0] && p[1] == c[1] && p[2] == c[2] && p[3] == 255) << x << "," << y;
              break;
            case VEX_PIXEL_BGRA8888:
              ASSERT_TRUE(p[0] == c[2] && p[1] == c[1] && p[2] == c[0] && p[3] == 255) << x << "," << y;
              break;
            case VEX_PIXEL_INDEX8:
              // An index pixel must name the palette entry whose three bytes equal the RGB24
              // colour.
              ASSERT_EQ(std::memcmp(f.palette + 3 * p[0], c, 3), 0) << x << "," << y;
              break;
            default: {
              uint16_t v;
              std::memcpy(&v, p, 2);
              // The top 5 bits of red go to bits 15-11, the top 6 of green to bits 10-5, and the
              // top 5 of blue to bits 4-0. The value is read through memcpy, in the machine's own
              // byte order.
              ASSERT_EQ(v, (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3)) << x << "," << y;
            }
          }
        }
        // The padding after each row is the caller's and is left alone.
        for (int b = 0; b < 5; ++b) ASSERT_EQ(row[w * bpp + b], 0xEE);
      }
    }
  }
}

// Checks the 5-6-5 formula itself on known colours. For grey 128: 16 << 11 = 0x8000, 32 << 5 =
// 0x400 and 16 give 0x8410, and 7, 3, 7 all shift away to 0.
TEST(PixelFormats, Rgb565OfKnownColours) {
  // Hand values: pure colours and a grey, truncated to 5-6-5.
  struct Case {
    uint8_t r, g, b;
    uint16_t want;
  } cases[] = {{255, 0, 0, 0xF800}, {0, 255, 0, 0x07E0}, {0, 0, 255, 0x001F}, {128, 128, 128, 0x8410}, {7, 3, 7, 0}};
  for (const Case& c : cases) {
    uint16_t got = static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(vex_pixel_format_bytes(VEX_PIXEL_RGB24), 3);
  // A value that is not a pixel format reports 0 bytes per pixel instead of failing.
  EXPECT_EQ(vex_pixel_format_bytes(99), 0);
}

// Checks that the changed rectangle bounds every pixel that differs from the picture before, for
// plain and doubled rows.
TEST(ChangedRect, CoversEveryPixelThatChanged) {
  for (uint32_t rows : {0u, vexw::kFlagYDoubled}) {
    MovieRecipe s = Recipe(2, rows, false, 20);
    s.cheap = true;  // a few blocks change per frame
    const auto movie3 = apitest::MakeMovie(s);
    DecoderPtr d = apitest::OpenMemory(movie3);
    vex_info info = NewInfo();
    ASSERT_EQ(vex_decoder_info(d.get(), &info), VEX_OK);
    std::vector<uint8_t> before;
    for (uint32_t i = 0; i < s.frames; ++i) {
      vex_frame f = NewFrame();
      auto rgb = apitest::NextRgb(d.get(), &f);
      // On the first frame and on a palette change any pixel may differ, so the whole picture is
      // reported.
      if (i == 0 || f.palette_changed) {
        EXPECT_EQ(f.changed_w, info.width);
        EXPECT_EQ(f.changed_h, info.height);
      } else {
        // Otherwise every pixel whose RGB differs from the picture before must lie inside the
        // rectangle.
        for (uint32_t y = 0; y < info.height; ++y)
          for (uint32_t x = 0; x < info.width; ++x)
            if (std::memcmp(&rgb[(y * info.width + x) * 3], &before[(y * info.width + x) * 3], 3) != 0) {
              ASSERT_TRUE(x >= f.changed_x && x < f.changed_x + f.changed_w && y >= f.changed_y &&
                          y < f.changed_y + f.changed_h)
                  << "frame " << i << " pixel " << x << "," << y;
            }
        EXPECT_LT(f.changed_w * f.changed_h, info.width * info.height) << "frame " << i;
      }
      // before keeps the previous picture for the next frame's comparison.
      before = rgb;
    }
  }
  // A caller switching formats gets the whole picture reported once.
  MovieRecipe s = Recipe(2, 0, false, 6);
  s.cheap = true;
  const auto movie4 = apitest::MakeMovie(s);
  DecoderPtr d = apitest::OpenMemory(movie4);
  // The buffer has room for 64 * 32 pixels at 4 bytes, so both the RGB24 and RGBA pitches below
  // fit.
  std::vector<uint8_t> buf(64 * 32 * 4);
  vex_frame f = NewFrame();
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 3, VEX_PIXEL_RGB24, &f), VEX_OK);
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 3, VEX_PIXEL_RGB24, &f), VEX_OK);
  // The second frame of a cheap movie changes only part of the picture.
  EXPECT_LT(f.changed_w * f.changed_h, 64u * 32u);
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, &f), VEX_OK);
  // Changing to RGBA means the caller's buffer holds nothing in the new format, so the whole
  // picture is reported.
  EXPECT_EQ(f.changed_w * f.changed_h, 64u * 32u);
}

// ---- the palette flag --------------------------------------------------------------

TEST(PaletteChanged, SaysWhetherThePaletteDiffersFromTheLastFrameGiven) {
  // Palette A on frames 0-4, B on 5-11, over three passes and then seeks. A
  // rewind clears the palette and frame 0 sets A again; the ring frame goes
  // back to frame 0's picture and so to A.
  struct Case {
    const char* what;
    bool ring;
    std::vector<uint32_t> changed;  // index of every frame given that reports a change
  };
  // With the loop option 36 frames are given, three passes of 12. Each pass reports a change at
  // its frame 0 and its frame 5: 0, 5, 12, 17, 24 and 29.
  const Case cases[] = {
      {"rewind", false, {0, 5, 12, 17, 24, 29}},
      {"ring frame", true, {0, 5, 12, 17, 24, 29}},  // 12 and 24 are the ring frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieRecipe s = Recipe(2, 0, c.ring, 12);
    auto pictures = apitest::MakePictures(s);
    vexw::Palette a{}, b{};
    // Each component turns a 6-bit value k into 8 bits with k * 4 + k / 16, so 63 becomes 252 + 3
    // = 255. b is one step off a, so the two differ in every component.
    for (int i = 0; i < 768; ++i) {  // 6-bit components, as a palette chunk holds them
      const int ka = i * 5 % 64, kb = (i * 5 + 1) % 64;
      a[i] = static_cast<uint8_t>(ka * 4 + ka / 16);
      b[i] = static_cast<uint8_t>(kb * 4 + kb / 16);
    }
    // Frames 0-4 get palette a and frames 5-11 get palette b.
    for (uint32_t f = 0; f < pictures.size(); ++f) pictures[f].palette = f < 5 ? a : b;
    vexw::EncodeOptions o;
    o.ring_frame = c.ring;
    std::vector<uint8_t> movie;
    std::string error;
    ASSERT_TRUE(vexw::EncodePictures(pictures, o, &movie, &error)) << error;
    DecoderPtr d = apitest::OpenMemory(movie, 1);
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < 36; ++i) {
      vex_frame f = NewFrame();
      int status;
      apitest::NextRgb(d.get(), &f, &status);
      ASSERT_EQ(status, VEX_OK);
      if (f.palette_changed) changed.push_back(i);
      // Component 3 tells the palettes apart: frames 5-11 carry b's value and every other frame
      // carries a's.
      EXPECT_EQ(f.palette[3], f.number >= 5 && f.number < 12 ? b[3] : a[3]) << i;
    }
    EXPECT_EQ(changed, c.changed);
    // After a seek the flag still compares with the last frame given.
    const uint32_t seeks[][2] = {{2, 1}, {3, 0}, {8, 1}, {9, 0}, {4, 1}};
    for (const auto& k : seeks) {
      ASSERT_EQ(vex_decoder_seek(d.get(), k[0]), VEX_OK);
      vex_frame f = NewFrame();
      apitest::NextRgb(d.get(), &f);
      EXPECT_EQ(f.palette_changed != 0, k[1] != 0) << "seek to " << k[0];
      // A picture given after a seek is always reported whole.
      EXPECT_EQ(f.changed_w * f.changed_h, 64u * 32u);
    }
  }
}

// ---- damage ------------------------------------------------------------------------

#ifdef VEX_TEST_HAVE_TOOL
TEST(Damage, DamagedFramesAreGivenAsFarAsTheyGoAndReported) {
  // A movie, the frame to damage, the function that damages it in place, and the damage bits that
  // frame must report.
  struct Case {
    const char* what;
    MovieRecipe recipe;
    uint32_t frame;
    void (*damage)(std::vector<uint8_t>&, uint32_t);
    uint32_t bits;
  };
  MovieRecipe withSound = Recipe(4, 0, true, 12);
  withSound.raw8 = true;
  // One case halves frame 4's picture data. The other writes a chunk size far past the frame's end
  // over the first four bytes of frame 6.
  const Case cases[] = {
      {"picture data ends early", Recipe(2, 0, false, 12), 4, apitest::CutFrameInHalf, VEX_FRAME_DAMAGE_PICTURE},
      {"sound chunk runs past its frame", withSound, 6,
       [](std::vector<uint8_t>& m, uint32_t k) { vexw::StoreU32(&m[apitest::FrameAt(m, k).offset], 0x7FFFFFF0u); },
       VEX_FRAME_DAMAGE_CHUNKS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto movie = apitest::MakeMovie(c.recipe);
    c.damage(movie, c.frame);
    // Two passes give 24 pictures, so each damaged frame is met twice.
    const auto expected = apitest::ToolPictures(movie, 2);
    ASSERT_EQ(expected.size(), 24u);
    DecoderPtr d = apitest::OpenMemory(movie, 1);
    for (size_t i = 0; i < expected.size(); ++i) {
      vex_frame f = NewFrame();
      std::vector<uint8_t> rgb(64 * 32 * 3);
      const int status = vex_decoder_next_frame(d.get(), rgb.data(), 64 * 3, VEX_PIXEL_RGB24, &f);
      // Pictures are matched by frame number, so the damaged frame is expected on both passes,
      // whatever comes before it.
      const bool damaged = expected[i].number == c.frame;
      // A damaged frame still returns its picture, but with VEX_ERR_DAMAGED and the case's damage
      // bits. Every other frame reports VEX_OK and no damage.
      EXPECT_EQ(status, damaged ? VEX_ERR_DAMAGED : VEX_OK) << i;
      EXPECT_EQ(f.damage, damaged ? c.bits : 0u) << i;
      EXPECT_EQ(f.number, expected[i].number);
      // Even the damaged picture must equal the tool's, as far as its data go.
      ASSERT_TRUE(rgb == expected[i].rgb) << "picture " << i;
    }
    // Seeking straight to the damaged frame gives the same damage, and the frame after it decodes
    // clean.
    ASSERT_EQ(vex_decoder_seek(d.get(), c.frame), VEX_OK);
    vex_frame f = NewFrame();
    int status;
    apitest::NextRgb(d.get(), &f, &status);
    EXPECT_EQ(status, VEX_ERR_DAMAGED);
    EXPECT_EQ(f.damage, c.bits);
    apitest::NextRgb(d.get(), &f, &status);
    EXPECT_EQ(status, VEX_OK);
    EXPECT_EQ(f.damage, 0u);
  }
}
#endif  // VEX_TEST_HAVE_TOOL

// ---- opening ---------------------------------------------------------------------

struct ReaderState {
  const std::vector<uint8_t>* bytes;
  int64_t pos = 0;
  // With failAt at 50, reading 64 bytes from position 0 fails (64 > 50), but reading 50 bytes does
  // not (50 > 50 is false).
  int64_t failAt = -1;  // a read touching this offset fails
};

// A read callback over a byte vector. It returns -1 once a read would reach failAt, 0 at the end,
// and otherwise at most 1000 bytes.
int64_t IoRead(void* user, void* buf, size_t size) {
  auto* r = static_cast<ReaderState*>(user);
  if (r->failAt >= 0 && r->pos + static_cast<int64_t>(size) > r->failAt) return -1;
  const int64_t left = static_cast<int64_t>(r->bytes->size()) - r->pos;
  // The 1000-byte cap makes the decoder see short reads and ask again.
  int64_t n = std::min<int64_t>(left, static_cast<int64_t>(std::min<size_t>(size, 1000)));  // short reads too
  if (n <= 0) return 0;
  std::memcpy(buf, r->bytes->data() + r->pos, static_cast<size_t>(n));
  r->pos += n;
  return n;
}
// Negative offsets are refused. An offset past the end is kept, and the next read then returns 0.
int IoSeek(void* user, int64_t offset) {
  auto* r = static_cast<ReaderState*>(user);
  if (offset < 0) return -1;
  r->pos = offset;
  return 0;
}
int64_t IoSize(void* user) { return static_cast<int64_t>(static_cast<ReaderState*>(user)->bytes->size()); }

#ifdef VEX_TEST_HAVE_TOOL
// Opens one movie four ways: by file, from memory, with callbacks that can seek and give the size,
// and with a read callback alone. All four must give the tool's pictures and the tool's track-5
// sound.
TEST(Open, FileMemoryAndCallbacksGiveTheSamePicturesAndSound) {
  MovieRecipe s = Recipe(4, 0, true, 30);
  s.delta16 = s.transform = true;
  const auto movie = apitest::MakeMovie(s);
  const auto expected = apitest::ToolPictures(movie, 2);
  const auto sound = apitest::ToolSound(movie, 5);
  apitest::TempFile file(movie);
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    ReaderState reader{&movie};
    // Only kind 2 gives seek and size callbacks. Kind 3 leaves both null, so the decoder must read
    // straight through.
    vex_io io{&reader, IoRead, kind == 2 ? IoSeek : nullptr, kind == 2 ? IoSize : nullptr};
    vex_open_options o = vex_open_options_default();
    o.loop = 1;
    vex_decoder* raw = nullptr;
    char reason[64];
    int st = kind == 0   ? vex_decoder_open_file(&raw, file.path().c_str(), &o, reason, sizeof reason)
             : kind == 1 ? vex_decoder_open_memory(&raw, movie.data(), movie.size(), &o, reason, sizeof reason)
                         : vex_decoder_open_io(&raw, &io, &o, reason, sizeof reason);
    ASSERT_EQ(st, VEX_OK) << reason;
    DecoderPtr d(raw);
    // Sound first half, pictures, then the rest of the sound: the cursors do not meet.
    std::vector<int16_t> pulled(sound.size() / 2);
    size_t got = 0;
    ASSERT_EQ(vex_decoder_read_audio(d.get(), 5, pulled.data(), pulled.size(), &got), VEX_OK);
    // The vector is cut to what was delivered, so the rest can be appended after it.
    pulled.resize(got);
    for (size_t i = 0; i < expected.size(); ++i) {
      auto rgb = apitest::NextRgb(d.get());
      ASSERT_TRUE(rgb == expected[i].rgb) << "picture " << i;
    }
    auto rest = apitest::PullSound(d.get(), 5, 333, 1);
    pulled.insert(pulled.end(), rest.begin(), rest.end());
    // The pieces together equal the tool's sound, so giving the pictures in between did not move
    // the sound cursor.
    EXPECT_TRUE(pulled == sound);
  }
}
#endif  // VEX_TEST_HAVE_TOOL

TEST(Open, FileNamesAreTakenLiterally) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are case-blind and take \\ as a separator";
#endif
  const auto movie = apitest::MakeMovie(Recipe(2, 0, false, 2));
  apitest::TempFile file(movie, "Movie.VXL");
  std::string lower = file.path();
  // Replaces the 9-character "Movie.VXL" ending with lower case. On a case-sensitive file system
  // no such file exists.
  lower.replace(lower.size() - 9, 9, "movie.vxl");
  // d starts non-null so that the test can see a failed open write nullptr into it.
  vex_decoder* d = reinterpret_cast<vex_decoder*>(1);
  char reason[64] = "";
  EXPECT_EQ(vex_decoder_open_file(&d, lower.c_str(), nullptr, reason, sizeof reason), VEX_ERR_OPEN);
  EXPECT_EQ(d, nullptr);
  EXPECT_STREQ(reason, "Couldn't open the Vexilo file");
  std::string backslashed = file.path();
  // The last slash becomes a backslash, which is not a separator here, so the path names no file.
  backslashed[backslashed.rfind('/')] = '\\';
  EXPECT_EQ(vex_decoder_open_file(&d, backslashed.c_str(), nullptr, nullptr, 0), VEX_ERR_OPEN);
  ASSERT_EQ(vex_decoder_open_file(&d, file.path().c_str(), nullptr, nullptr, 0), VEX_OK);
  vex_decoder_close(d);
}

TEST(Open, FailuresGiveAStatusAndThePlayersReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int status;
    const char* reason;
  };
  auto movie = apitest::MakeMovie(Recipe(2, 0, false, 3));
  auto badMagic = movie;
  // Changing the movie's fourth byte is enough to turn it away as not a movie.
  badMagic[3] = '3';
  // Only the first 110 bytes are kept, which the case expects to end inside the tables. Its reason
  // text is not compared.
  auto cutTables = std::vector<uint8_t>(movie.begin(), movie.begin() + 110);
  const Case cases[] = {
      {"not a movie", std::vector<uint8_t>(300, 'x'), VEX_ERR_FORMAT, "Wasn't a Vexilo file"},
      {"VXL3", badMagic, VEX_ERR_FORMAT, "Wasn't a Vexilo file"},
      {"empty", {}, VEX_ERR_FORMAT, "Wasn't a Vexilo file"},
      {"cut in the tables", cutTables, VEX_ERR_TRUNCATED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char reason[80] = "";
    vex_decoder* d = nullptr;
    const uint8_t dummy = 0;
    EXPECT_EQ(vex_decoder_open_memory(&d, c.bytes.empty() ? &dummy : c.bytes.data(), c.bytes.size(), nullptr, reason,
                                      sizeof reason),
              c.status);
    EXPECT_EQ(d, nullptr);
    if (c.reason) {
      EXPECT_STREQ(reason, c.reason);
    }
    // Every failure fills in some reason, even where its text is not compared.
    EXPECT_NE(reason[0], '\0');
    apitest::TempFile file(c.bytes);
    // The same bytes read from a file must fail with the same status.
    EXPECT_EQ(vex_decoder_open_file(&d, file.path().c_str(), nullptr, reason, sizeof reason), c.status);
  }
  vex_decoder* d = nullptr;
  // With 8 bytes the reason is cut to 7 characters plus the terminating NUL.
  char reason[8];
  EXPECT_EQ(vex_decoder_open_file(&d, ::testing::TempDir().c_str(), nullptr, reason, sizeof reason), VEX_ERR_OPEN);
  EXPECT_STREQ(reason, "Couldn'");  // cut to the caller's size, NUL-terminated
  EXPECT_EQ(vex_decoder_open_file(&d, "/no/such/movie.vxl", nullptr, nullptr, 0), VEX_ERR_OPEN);
  // /dev/zero never ends, and the decoder refuses it as VEX_ERR_OPEN instead of reading on.
  EXPECT_EQ(vex_decoder_open_file(&d, "/dev/zero", nullptr, nullptr, 0), VEX_ERR_OPEN);  // endless: not read
  // Argument errors: a null out pointer, null memory with a non-zero size, a null io, and an io
  // without a read callback.
  EXPECT_EQ(vex_decoder_open_file(nullptr, "x", nullptr, nullptr, 0), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_open_memory(&d, nullptr, 10, nullptr, nullptr, 0), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_open_io(&d, nullptr, nullptr, nullptr, 0), VEX_ERR_ARGUMENT);
  vex_io noRead{};
  EXPECT_EQ(vex_decoder_open_io(&d, &noRead, nullptr, nullptr, 0), VEX_ERR_ARGUMENT);
}

TEST(Open, FailingCallbacksGiveIoErrors) {
  MovieRecipe s = Recipe(2, 0, false, 40);
  s.width = 128;
  s.height = 96;
  const auto movie = apitest::MakeMovie(s);
  // Failing at byte 50 strikes during opening. Failing 100 bytes before the end lets the open
  // succeed and strikes a later frame. Both are tried with and without seeking.
  for (int64_t failAt : {int64_t{50}, static_cast<int64_t>(movie.size()) - 100}) {
    for (bool seekable : {true, false}) {
      ReaderState reader{&movie, 0, failAt};
      vex_io io{&reader, IoRead, seekable ? IoSeek : nullptr, nullptr};
      vex_decoder* raw = nullptr;
      int st = vex_decoder_open_io(&raw, &io, nullptr, nullptr, 0);
      DecoderPtr d(raw);
      if (st != VEX_OK) {
        // A failure during opening must be reported as VEX_ERR_IO and not as a format or
        // truncation error.
        EXPECT_EQ(st, VEX_ERR_IO) << failAt << " " << seekable;
        continue;
      }
      // Opened before the failure: the frames after it report it.
      int last = VEX_OK;
      // The 40-frame movie gets up to 50 tries. Decoding stops at the first status that is not
      // VEX_OK, and that status must be the read failure.
      for (int i = 0; i < 50 && last == VEX_OK; ++i) apitest::NextRgb(d.get(), nullptr, &last);
      EXPECT_EQ(last, VEX_ERR_IO) << failAt;
    }
  }
}

// ---- errors and hostile input ---------------------------------------------------------

TEST(Errors, ArgumentsAreChecked) {
  MovieRecipe s = Recipe(2, 0, false, 3);
  s.raw8 = true;
  const auto movie5 = apitest::MakeMovie(s);
  DecoderPtr d = apitest::OpenMemory(movie5);
  std::vector<uint8_t> buf(64 * 32 * 4);
  vex_frame f = NewFrame();
  // The pitch is one byte short of 64 RGBA pixels.
  EXPECT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4 - 1, VEX_PIXEL_RGBA8888, &f), VEX_ERR_BUFFER);
  EXPECT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 0, VEX_PIXEL_INDEX8, &f), VEX_ERR_BUFFER);
  // 7 is not a pixel format.
  EXPECT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, static_cast<vex_pixel_format>(7), &f),
            VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_next_frame(d.get(), nullptr, 64 * 4, VEX_PIXEL_RGBA8888, &f), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_next_frame(nullptr, buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, &f), VEX_ERR_ARGUMENT);
  // A refused call leaves the movie where it was.
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, &f), VEX_OK);
  // The refused calls consumed nothing: the first accepted call still gives frame 0.
  EXPECT_EQ(f.number, 0u);
  // A null frame result is allowed, and the picture is still given.
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, nullptr), VEX_OK);
  int16_t pcm[16];
  // got starts at 99 so the test can see it set to 0 on a missing track.
  size_t got = 99;
  // Track numbers outside 0-6 are argument errors. Track 3 is in range but absent, so it gives
  // VEX_ERR_NO_TRACK instead.
  EXPECT_EQ(vex_decoder_read_audio(d.get(), 7, pcm, 16, &got), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_read_audio(d.get(), -1, pcm, 16, &got), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_read_audio(d.get(), 3, pcm, 16, &got), VEX_ERR_NO_TRACK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vex_decoder_read_audio(d.get(), 0, nullptr, 16, &got), VEX_ERR_ARGUMENT);
  // Frame 3 is past the end of a 3-frame movie.
  EXPECT_EQ(vex_decoder_seek(d.get(), 3), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_seek(nullptr, 0), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_info(d.get(), nullptr), VEX_ERR_ARGUMENT);
  // Closing a null decoder is accepted and does nothing.
  vex_decoder_close(nullptr);
  // Every status from -12 to 2 has a message that is not empty, and IO and truncation have
  // different messages.
  for (int st = -12; st <= 2; ++st) {
    ASSERT_NE(vex_strerror(st), nullptr);
    EXPECT_NE(vex_strerror(st)[0], '\0');
  }
  EXPECT_STRNE(vex_strerror(VEX_ERR_IO), vex_strerror(VEX_ERR_TRUNCATED));
}

// Results need no set-up from the caller: whatever the structure held before
// (garbage of an uninitialised variable here), the library writes all of it,
// reserved space as zero, and nothing past it.
TEST(GrowingStructs, ResultsAreWrittenWholeWithReservedSpaceZero) {
  const auto movie = apitest::MakeMovie(Recipe(4, 0, false, 3));
  DecoderPtr d = apitest::OpenMemory(movie);
  std::vector<uint8_t> buf(64 * 32 * 4);
  // The 32 bytes past each structure show whether the library writes beyond the size it knows.
  alignas(vex_info) uint8_t infoBytes[sizeof(vex_info) + 32];
  alignas(vex_frame) uint8_t frameBytes[sizeof(vex_frame) + 32];
  std::memset(infoBytes, 0xCD, sizeof infoBytes);
  std::memset(frameBytes, 0xCD, sizeof frameBytes);
  auto* info = reinterpret_cast<vex_info*>(infoBytes);
  auto* frame = reinterpret_cast<vex_frame*>(frameBytes);
  ASSERT_EQ(vex_decoder_info(d.get(), info), VEX_OK);
  ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, frame), VEX_OK);
  EXPECT_EQ(info->width, 64u);
  EXPECT_EQ(info->frame_count, 3u);
  EXPECT_EQ(frame->number, 0u);
  EXPECT_EQ(frame->changed_w, 64u);
  for (uint64_t r : info->reserved) EXPECT_EQ(r, 0u);
  // All 7 track slots have their reserved words cleared, not only the slot in use.
  for (int t = 0; t < 7; ++t) {
    for (uint32_t r : info->tracks[t].reserved) EXPECT_EQ(r, 0u);
  }
  for (uint32_t r : frame->reserved) EXPECT_EQ(r, 0u);
  // Bytes past the structure keep the 0xCD fill.
  for (size_t i = sizeof(vex_info); i < sizeof infoBytes; ++i) EXPECT_EQ(infoBytes[i], 0xCD) << i;
  for (size_t i = sizeof(vex_frame); i < sizeof frameBytes; ++i) EXPECT_EQ(frameBytes[i], 0xCD) << i;
}

// Options are read as far as their struct_size says: 0 is a caller that set
// the first two fields alone (cleared, or written out as {1}); a sized caller
// is refused, with a reason, when it asks for something this library does not
// know (a reserved field, or a newer header's field away from its zero
// default) or gives a size no structure has.
TEST(GrowingStructs, OptionsAreReadAsFarAsTheirSizeSays) {
  const auto movie = apitest::MakeMovie(Recipe(4, 0, false, 3));
  struct Case {
    const char* name;
    size_t size;
    int reserved;  // index of a reserved field set to 1, or -1
    int pastByte;  // a byte past the library's structure set to 1, or -1
    int status;
  };
  // own is this library's size of the options structure. A case at own + 16 stands for a caller
  // built against a larger, newer header.
  const size_t own = sizeof(vex_open_options);
  // Size 0 ignores everything past the first fields, so a set reserved word and a set byte past
  // the structure are still accepted. A size of 8, a size of 4097, a set reserved word in a sized
  // structure, and a non-zero byte in the newer header's part are all refused.
  for (const Case& c : {Case{"defaults", own, -1, -1, VEX_OK}, Case{"newer header, defaults", own + 16, -1, -1, VEX_OK},
                        Case{"first fields alone", 0, -1, -1, VEX_OK},
                        Case{"first fields alone, the rest not set", 0, 2, 9, VEX_OK},
                        Case{"smaller than any sized version", 8, -1, -1, VEX_ERR_ARGUMENT},
                        Case{"size of nothing", 4096 + 1, -1, -1, VEX_ERR_ARGUMENT},
                        Case{"reserved set", own, 5, -1, VEX_ERR_ARGUMENT},
                        Case{"newer header, a new option set", own + 16, -1, 9, VEX_ERR_ARGUMENT}}) {
    SCOPED_TRACE(c.name);
    // The structure is copied into a zeroed buffer 16 bytes longer, so the bytes of a newer header
    // read as zero defaults unless pastByte sets one.
    alignas(vex_open_options) uint8_t bytes[sizeof(vex_open_options) + 16] = {};
    vex_open_options opts = vex_open_options_default();
    opts.loop = 1;
    opts.struct_size = c.size;
    if (c.reserved >= 0) opts.reserved[c.reserved] = 1;
    std::memcpy(bytes, &opts, sizeof opts);
    // pastByte 9 sets the byte 9 past this library's structure, inside the newer header's part.
    if (c.pastByte >= 0) bytes[own + static_cast<size_t>(c.pastByte)] = 1;
    vex_decoder* raw = nullptr;
    char reason[128] = "";
    const auto* given = reinterpret_cast<const vex_open_options*>(bytes);
    EXPECT_EQ(vex_decoder_open_memory(&raw, movie.data(), movie.size(), given, reason, sizeof reason), c.status);
    DecoderPtr d(raw);
    // A decoder is made only when the open succeeds.
    EXPECT_EQ(raw != nullptr, c.status == VEX_OK);
    if (c.status != VEX_OK) {
      EXPECT_NE(reason[0], '\0');
      continue;
    }
    // The loop option was read: the fourth frame is the first again.
    std::vector<uint8_t> buf(64 * 32 * 4);
    vex_frame f = NewFrame();
    // The movie has 3 frames, so with the loop option the fourth frame given is frame 0 again, on
    // pass 1.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(vex_decoder_next_frame(d.get(), buf.data(), 64 * 4, VEX_PIXEL_RGBA8888, &f), VEX_OK);
    EXPECT_EQ(f.pass, 1u);
  }
  // Written out field by field, as a program of the first version does.
  vex_open_options loops = {1, 0, 0, {0}};
  vex_decoder* raw = nullptr;
  ASSERT_EQ(vex_decoder_open_memory(&raw, movie.data(), movie.size(), &loops, nullptr, 0), VEX_OK);
  vex_decoder_close(raw);
}

#ifdef VEX_TEST_HAVE_TOOL
// Cuts a 30-frame movie at three lengths and checks that only whole frames are given, followed by
// VEX_ERR_TRUNCATED.
TEST(Hostile, ACutMovieGivesItsFramesThenTruncated) {
  MovieRecipe s = Recipe(2, 0, false, 30);
  s.width = 128;
  s.height = 96;
  s.delta16 = true;
  const auto movie = apitest::MakeMovie(s);
  const auto expected = apitest::ToolPictures(movie);
  // The cuts leave all but one byte, three quarters, and half of the movie.
  for (size_t keep : {movie.size() - 1, movie.size() * 3 / 4, movie.size() / 2}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(movie.begin(), movie.begin() + keep);
    for (int kind = 0; kind < 2; ++kind) {
      vex_decoder* raw = nullptr;
      apitest::TempFile file(cut);
      int st = kind == 0 ? vex_decoder_open_memory(&raw, cut.data(), cut.size(), nullptr, nullptr, 0)
                         : vex_decoder_open_file(&raw, file.path().c_str(), nullptr, nullptr, 0);
      DecoderPtr d(raw);
      // A cut so early that opening fails must fail as truncated, not as some other error.
      if (st != VEX_OK) {
        EXPECT_EQ(st, VEX_ERR_TRUNCATED);
        continue;
      }
      size_t shown = 0;
      int last = VEX_OK;
      for (;;) {
        auto rgb = apitest::NextRgb(d.get(), nullptr, &last);
        if (last != VEX_OK) break;
        // A frame is given only when all its data arrived: it is the movie's own.
        ASSERT_LT(shown, expected.size());
        ASSERT_TRUE(rgb == expected[shown].rgb) << "picture " << shown;
        ++shown;
      }
      // The end of the cut movie reports VEX_ERR_TRUNCATED instead of VEX_END, and fewer pictures
      // come than the whole movie has.
      EXPECT_EQ(last, VEX_ERR_TRUNCATED);
      EXPECT_LT(shown, expected.size());
      std::vector<int16_t> pcm(4096);
      size_t got;
      int a;
      // Each read asks for 2048 sample frames of the stereo track, 4096 int16 values. Reading
      // continues until a call fails.
      while ((a = vex_decoder_read_audio(d.get(), 2, pcm.data(), 2048, &got)) == VEX_OK) {
      }
      EXPECT_EQ(a, VEX_ERR_TRUNCATED);
      uint64_t total = 0;
      // Totalling the sound of the cut track also reports the truncation.
      EXPECT_EQ(vex_decoder_sound_total(d.get(), 2, &total), VEX_ERR_TRUNCATED);
      // Seeking back to the start still works after the error.
      ASSERT_EQ(vex_decoder_seek(d.get(), 0), VEX_OK);
      // After the seek back to frame 0, that frame matches the tool's first picture again.
      EXPECT_TRUE(apitest::NextRgb(d.get()) == expected[0].rgb);
    }
  }
}
#endif  // VEX_TEST_HAVE_TOOL

// Overwrites random bytes in a movie with every feature and exercises each call. It checks only
// that statuses stay in range and counts stay bounded, so damage gives statuses, not crashes.
TEST(Hostile, DamagedBytesGiveStatusesNotCrashes) {
  MovieRecipe s = Recipe(4, vexw::kFlagYInterlaced, true, 16);
  s.raw8 = s.delta16 = s.transform = true;
  const auto movie = apitest::MakeMovie(s);
  std::mt19937 rng(5);
  std::vector<uint8_t> buf;
  for (int round = 0; round < 300; ++round) {
    auto bad = movie;
    // Between 1 and 8 random bytes are overwritten. Every fifth round also cuts the movie to a
    // random length, which can be 0.
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    if (round % 5 == 0) bad.resize(rng() % bad.size());
    vex_open_options o = vex_open_options_default();
    o.loop = static_cast<int>(round & 1);
    // The options ask for a loop on odd rounds and a checkpoint budget of 65536.
    o.checkpoint_budget = 1u << 16;
    vex_decoder* raw = nullptr;
    const uint8_t dummy = 0;
    int st = vex_decoder_open_memory(&raw, bad.empty() ? &dummy : bad.data(), bad.size(), &o, nullptr, 0);
    DecoderPtr d(raw);
    if (st != VEX_OK) {
      // A failed open must give a negative status.
      ASSERT_LT(st, 0);
      continue;
    }
    vex_info info = NewInfo();
    ASSERT_EQ(vex_decoder_info(d.get(), &info), VEX_OK);
    buf.resize(size_t{info.width} * info.height * 4);
    // Counting blocks walks the same damaged data the pictures come from.
    const uint64_t blocks = uint64_t{info.width / 4} * (info.height / (info.row_mode == VEX_ROWS_PLAIN ? 4 : 8));
    for (uint32_t k = 0; k < info.frame_count && k < 40; ++k) {
      vex_frame_stats f = vex_frame_stats_default();
      const int status = vex_decoder_frame_stats(d.get(), k, &f);
      // Statistics stop at the first status other than OK or damaged, since later frames may not
      // be reachable.
      if (status != VEX_OK && status != VEX_ERR_DAMAGED) break;
      // However damaged the frame, the four block counts never add up to more than the picture
      // holds.
      EXPECT_LE(uint64_t{f.blocks[0]} + f.blocks[1] + f.blocks[2] + f.blocks[3], blocks);
    }
    for (int i = 0; i < 40; ++i)
      if (vex_decoder_next_frame(d.get(), buf.data(), info.width * 4, VEX_PIXEL_RGBA8888, nullptr) != VEX_OK) break;
    int16_t pcm[512];
    size_t got;
    for (int t = 0; t < 7; ++t)
      for (int i = 0; i < 50 && vex_decoder_read_audio(d.get(), t, pcm, 256, &got) == VEX_OK; ++i) {
      }
    if (info.frame_count > 0) {
      // Any status up to VEX_END is allowed here, errors included, but nothing above it.
      EXPECT_LE(vex_decoder_seek(d.get(), static_cast<uint32_t>(rng() % info.frame_count)), VEX_END);
    }
    EXPECT_LE(vex_decoder_next_frame(d.get(), buf.data(), info.width * 4, VEX_PIXEL_RGBA8888, nullptr), VEX_END);
    EXPECT_LE(vex_decoder_read_audio(d.get(), 5, pcm, 256, &got), VEX_END);
  }
}

// ---- frame statistics ------------------------------------------------------------------

vex_frame_stats NewStats() {
  vex_frame_stats f = vex_frame_stats_default();
  // Everything after struct_size is filled with 0xA5, so a field the library leaves unwritten
  // shows up.
  std::memset(reinterpret_cast<unsigned char*>(&f) + sizeof f.struct_size, 0xA5, sizeof f - sizeof f.struct_size);
  return f;
}

TEST(FrameStats, EachFrameHasItsBytesPaletteSoundAndBlockKinds) {
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    vexw::EncodeOptions options;
    options.version = version;
    // Track 3 carries raw 8-bit mono sound at 11025 Hz.
    options.tracks[3].format = vexw::AudioFormatWord(11025, false, false, false);
    const uint32_t soundBodies[4] = {40, 0, 12, 400};  // frame 1 has no chunk
    for (uint32_t k = 0; k < 4; ++k) {
      // Frame 1 gets no sound chunk, and the other three get bodies of 128s of the listed sizes.
      if (soundBodies[k]) options.tracks[3].chunks.emplace_back(std::vector<uint8_t>(soundBodies[k], 128));
      else options.tracks[3].chunks.emplace_back(std::nullopt);
    }
    // The pictures come with a known palette flag and block kinds for each frame, listed in
    // kBlockMix.
    const auto movie = wmovie::Encode(wmovie::BlockMixPictures(), options);
    DecoderPtr d = apitest::OpenMemory(movie);
    // Out of order too: a jump back must count from the frame's own start.
    for (uint32_t k : {0u, 1u, 2u, 3u, 2u, 0u, 3u}) {
      SCOPED_TRACE(k);
      vex_frame_stats f = NewStats();
      ASSERT_EQ(vex_decoder_frame_stats(d.get(), k, &f), VEX_OK);
      const apitest::FrameSpan span = apitest::FrameAt(movie, k);
      // When the frame has a palette, its first byte times 4 is the palette's byte count: a first
      // byte of 2 means 8 bytes.
      const uint32_t palette = wmovie::kBlockMix[k].palette ? 4u * movie[span.offset] : 0u;
      EXPECT_EQ(f.number, k);
      EXPECT_EQ(f.bytes, span.size);
      EXPECT_EQ(f.palette_bytes, palette);
      EXPECT_EQ(wmovie::kBlockMix[k].palette, palette > 0);
      // A sound chunk counts its body plus 4 more bytes: 40 becomes 44, and frame 1 counts 0.
      const uint32_t sound = soundBodies[k] ? soundBodies[k] + 4 : 0;
      for (int t = 0; t < 7; ++t) EXPECT_EQ(f.sound_bytes[t], t == 3 ? sound : 0u) << t;
      // The picture data are whatever is left of the frame after the palette and the sound.
      EXPECT_EQ(f.video_bytes, span.size - palette - sound);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(f.blocks[b], wmovie::kBlockMix[k].blocks[b]) << "kind " << b;
      EXPECT_EQ(f.damage, 0u);
      for (uint32_t r : f.reserved) EXPECT_EQ(r, 0u);
    }
    // Playback has not moved.
    vex_frame shown = NewFrame();
    std::vector<uint8_t> pixels(16 * 8);
    // The picture is 16 by 8 index pixels, so the pitch is 16 bytes.
    ASSERT_EQ(vex_decoder_next_frame(d.get(), pixels.data(), 16, VEX_PIXEL_INDEX8, &shown), VEX_OK);
    EXPECT_EQ(shown.number, 0u);
    // Frame 0's first pixel must be index 1, so the statistics calls did not move playback.
    EXPECT_EQ(pixels[0], 1);
  }
}

TEST(FrameStats, DamagedCutAndRefusedCalls) {
  const auto movie = apitest::MakeMovie(Recipe(4, 0, false, 8));
  // 16 blocks across times 8 down gives 128 blocks.
  const uint32_t blocks = 64 / 4 * (32 / 4);
  auto sum = [](const vex_frame_stats& f) { return f.blocks[0] + f.blocks[1] + f.blocks[2] + f.blocks[3]; };

  // Picture data that ends early: the blocks before the break, and the damage.
  auto cut = movie;
  // Frame 5 loses the second half of its bytes, and its size entry is cut to match.
  apitest::CutFrameInHalf(cut, 5);
  DecoderPtr d = apitest::OpenMemory(cut);
  for (uint32_t k = 0; k < 8; ++k) {
    vex_frame_stats f = NewStats();
    const int status = vex_decoder_frame_stats(d.get(), k, &f);
    EXPECT_EQ(status, k == 5 ? VEX_ERR_DAMAGED : VEX_OK) << k;
    EXPECT_EQ(f.damage, k == 5 ? uint32_t{VEX_FRAME_DAMAGE_PICTURE} : 0u) << k;
    // Only frame 5 counts fewer blocks than the picture. Every other frame counts all 128.
    if (k == 5) EXPECT_LT(sum(f), blocks);
    else EXPECT_EQ(sum(f), blocks) << k;
  }

  // A sound chunk that claims more than its frame: no picture data to count.
  {
    MovieRecipe s = Recipe(4, 0, false, 8);
    s.raw8 = true;
    auto overrun = apitest::MakeMovie(s);
    const apitest::FrameSpan f2 = apitest::FrameAt(overrun, 2);
    // Frame 2 has no palette chunk (the recipe changes it at frame 3): its first chunk is the sound.
    vexw::StoreU32(&overrun[f2.offset], 0x7FFFFFF0u);
    DecoderPtr o = apitest::OpenMemory(overrun);
    vex_frame_stats f = NewStats();
    EXPECT_EQ(vex_decoder_frame_stats(o.get(), 2, &f), VEX_ERR_DAMAGED);
    EXPECT_EQ(f.damage, uint32_t{VEX_FRAME_DAMAGE_CHUNKS});
    // The frame keeps its full size, all of which is counted as track 0's sound, and no blocks are
    // counted.
    EXPECT_EQ(f.bytes, f2.size);
    EXPECT_EQ(f.sound_bytes[0], f2.size);
    EXPECT_EQ(sum(f), 0u);
  }

  // A movie whose data end inside a frame: the frames before it, then truncated.
  const std::vector<uint8_t> shortMovie(movie.begin(),
                                        movie.begin() + static_cast<ptrdiff_t>(apitest::FrameAt(movie, 6).offset + 8));
  // The movie ends 8 bytes into frame 6.
  DecoderPtr s = apitest::OpenMemory(shortMovie);
  vex_frame_stats f = NewStats();
  // Frames 6 and 7 are truncated, but frame 5 still counts all its blocks.
  EXPECT_EQ(vex_decoder_frame_stats(s.get(), 6, &f), VEX_ERR_TRUNCATED);
  EXPECT_EQ(vex_decoder_frame_stats(s.get(), 7, &f), VEX_ERR_TRUNCATED);
  ASSERT_EQ(vex_decoder_frame_stats(s.get(), 5, &f), VEX_OK);
  EXPECT_EQ(sum(f), blocks);

  // Refused: null pointers, a frame past the end, a size the library cannot fill.
  EXPECT_EQ(vex_decoder_frame_stats(nullptr, 0, &f), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_frame_stats(d.get(), 0, nullptr), VEX_ERR_ARGUMENT);
  // Frame 8 is past the end of an 8-frame movie.
  EXPECT_EQ(vex_decoder_frame_stats(d.get(), 8, &f), VEX_ERR_ARGUMENT);
  // Size 0, one byte too small, and 4097 are all refused.
  for (size_t size : {size_t{0}, sizeof f - 1, size_t{4097}}) {
    f = NewStats();
    f.struct_size = size;
    EXPECT_EQ(vex_decoder_frame_stats(d.get(), 0, &f), VEX_ERR_ARGUMENT) << size;
    // The field keeps its 0xA5 fill, so the refused call wrote nothing.
    EXPECT_EQ(f.number, 0xA5A5A5A5u) << "a refused call writes nothing";
  }
  // A caller that knows a larger structure gets zero past the fields known here.
  alignas(vex_frame_stats) unsigned char bigger[sizeof(vex_frame_stats) + 24];
  // Only struct_size is copied into the buffer. Everything else keeps the 0xA5 fill.
  std::memset(bigger, 0xA5, sizeof bigger);
  vex_frame_stats head = vex_frame_stats_default();
  head.struct_size = sizeof f + 16;
  std::memcpy(bigger, &head.struct_size, sizeof head.struct_size);
  ASSERT_EQ(vex_decoder_frame_stats(d.get(), 1, reinterpret_cast<vex_frame_stats*>(bigger)), VEX_OK);
  // The 16 bytes past the known fields are zeroed, and the 8 bytes after them keep their fill.
  for (size_t i = sizeof f; i < sizeof f + 16; ++i) EXPECT_EQ(bigger[i], 0) << i;
  for (size_t i = sizeof f + 16; i < sizeof bigger; ++i) EXPECT_EQ(bigger[i], 0xA5) << i;
}

// The container call below the decoder refuses a target that cannot hold the picture.
TEST(DecodeTarget, TooSmallIsRefusedVisibly) {
  const auto movie = apitest::MakeMovie(Recipe(2, 0, false, 2));
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_QUIET, -1);
  ASSERT_NE(vex, nullptr);
  std::vector<uint8_t> pixels(64 * 32);
  // A 63 in place of 64 is refused, with a reason naming the misfit.
  EXPECT_EQ(VexSetDecodeTarget(vex, 0, 0, 63, 32, pixels.data(), TARGET_8BIT), 0);
  EXPECT_STREQ(VexLastError(), "VexSetDecodeTarget - the picture does not fit the buffer");
  // A 1 in the second position is also refused.
  EXPECT_EQ(VexSetDecodeTarget(vex, 0, 1, 64, 32, pixels.data(), TARGET_8BIT), 0);
  // An unknown format word is refused with its own reason.
  EXPECT_EQ(VexSetDecodeTarget(vex, 0, 0, 64, 32, pixels.data(), 0x40000000u), 0);
  EXPECT_STREQ(VexLastError(), "VexSetDecodeTarget - not a pixel format");
  // None of the refused calls set a target.
  EXPECT_EQ(vex->Target, nullptr);
  EXPECT_EQ(VexSetDecodeTarget(vex, 0, 0, 64, 32, pixels.data(), TARGET_8BIT), 1);
  EXPECT_NE(vex->Target, nullptr);
  // A null pixel pointer is accepted, leaving the container without a buffer to draw into.
  EXPECT_EQ(VexSetDecodeTarget(vex, 0, 0, 64, 32, nullptr, TARGET_8BIT), 1);  // detached
  VexClose(vex);
}

}  // namespace
