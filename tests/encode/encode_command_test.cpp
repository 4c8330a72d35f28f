// `vex encode` as a user runs it: PNG files of every kind in, a movie out
// that libvex plays back to the pictures; bad input refused without leaving
// or damaging files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <random>

#include <png.h>
#include <vex/chunk_sound.h>

#include "common/pipe_worker.h"
#include "encode_test_util.h"
#include "encoder/encode_png.h"
#include "encoder/encode_sound.h"
#include "encoder/encoder.h"
#include "media/sound_resampler.h"
#include "writer/audio_encoder.h"
#include "writer/palette_encoder.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"
#include "writer_movies.h"

int CmdEncode(int argc, char** argv);

namespace {

using enctest::TempDir;

int Encode(std::initializer_list<std::string> args) {
  // --force: the tests write m.vxl again and again in their own folders.
  std::vector<std::string> store{"encode", "--force"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = CmdEncode(static_cast<int>(argv.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  std::printf("%s%s", out.c_str(), err.c_str());
  return status;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A palettised picture of `colours` entries with a moving pattern.
vexenc::PngPicture Indexed(uint32_t w, uint32_t h, int colours, int t) {
  vexenc::PngPicture p;
  p.width = w;
  p.height = h;
  p.indexed = true;
  p.palette_size = colours;
  for (int i = 0; i < colours; ++i) {
    p.palette[3 * i] = static_cast<uint8_t>(17 * i);
    p.palette[3 * i + 1] = static_cast<uint8_t>(255 - 9 * i);
    p.palette[3 * i + 2] = static_cast<uint8_t>(i * i);
  }
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p.indices.push_back(static_cast<uint8_t>((x / 3 + y / 2 + t) % colours));
  return p;
}

// The shown colour of every pixel is the picture's own, rounded to the
// format's 6-bit steps; which index carries it is the encoder's choice.
TEST(Command, PalettisedPicturesKeepTheirColoursAndDecodeExactly) {
  TempDir dir;
  std::string why;
  std::vector<vexenc::PngPicture> pics;
  for (int t = 0; t < 3; ++t) {
    pics.push_back(Indexed(20, 12, 16, t));
    ASSERT_TRUE(vexenc::WritePng(dir / ("p" + std::to_string(t) + ".png"), pics.back(), &why)) << why;
  }
  ASSERT_EQ(Encode({"-o", dir / "m.vxl", "--fps", "12", "--ring", dir / "p0.png", dir / "p1.png", dir / "p2.png"}), 0);
  const auto movie = ReadAll(dir / "m.vxl");
  ASSERT_GT(movie.size(), 104u);
  EXPECT_EQ(std::string(movie.begin(), movie.begin() + 4), "VXL4");
  EXPECT_EQ(enctest::Le32(movie, 4), 20u);
  EXPECT_EQ(enctest::Le32(movie, 8), 12u);
  EXPECT_EQ(enctest::Le32(movie, 12), 3u);
  EXPECT_EQ(static_cast<int32_t>(enctest::Le32(movie, 16)), -8333);
  EXPECT_EQ(enctest::Le32(movie, 20), 1u);  // ring frame
  const auto shown = enctest::DecodeShown(movie, 6);
  ASSERT_EQ(shown.size(), 6u);
  for (size_t i = 0; i < shown.size(); ++i) {
    const uint32_t f = shown[i].number == 3 ? 0 : shown[i].number;
    SCOPED_TRACE(i);
    ASSERT_EQ(shown[i].stored.size(), pics[f].indices.size());
    for (size_t p = 0; p < shown[i].stored.size(); ++p) {
      const int got = shown[i].stored[p], want = pics[f].indices[p];
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(shown[i].palette[3 * got + c], vexw::ColourScale(vexw::ColourTo6Bit(pics[f].palette[3 * want + c])))
            << "pixel " << p;
    }
  }
}

// The player fills the borders with colour 0: it is the darkest colour of
// every palette, whether the encoder chose the palette or the pictures did.
TEST(Command, TheDarkestColourIsAtIndexZero) {
  TempDir dir;
  std::string why;
  vexenc::PngPicture rgb;
  rgb.width = 8;
  rgb.height = 4;
  for (uint32_t i = 0; i < 32; ++i) rgb.rgb.insert(rgb.rgb.end(), {uint8_t(200 + i), uint8_t(120 + 2 * i), 90});
  rgb.rgb[3 * 17] = 40;  // one darker pixel in the middle, none black
  rgb.rgb[3 * 17 + 1] = 30;
  rgb.rgb[3 * 17 + 2] = 20;
  ASSERT_TRUE(vexenc::WritePng(dir / "rgb.png", rgb, &why)) << why;
  vexenc::PngPicture pal = Indexed(8, 4, 16, 0);  // entry 0 is pure green; a black entry is unused
  ASSERT_TRUE(vexenc::WritePng(dir / "pal.png", pal, &why)) << why;
  for (const char* name : {"rgb.png", "pal.png"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Encode({"-o", dir / "m.vxl", dir / name}), 0);
    const auto shown = enctest::DecodeShown(ReadAll(dir / "m.vxl"), 1);
    ASSERT_EQ(shown.size(), 1u);
    const uint8_t* p = shown[0].palette.data();
    const uint32_t zero = 299u * p[0] + 587u * p[1] + 114u * p[2];
    for (int i = 1; i < 256; ++i) EXPECT_LE(zero, 299u * p[3 * i] + 587u * p[3 * i + 1] + 114u * p[3 * i + 2]) << i;
  }
}

TEST(Command, AnyPngKindIsReadAndOddSizesArePadded) {
  TempDir dir;
  std::string why;
  // RGB, and the same picture as 16-bit RGBA, grey and 2-bit palettised
  // through the library's own writer for the RGB one; the others via raw
  // PNG writing is out of our writer's scope, so use what it offers.
  vexenc::PngPicture rgb;
  rgb.width = 10;
  rgb.height = 6;
  for (uint32_t i = 0; i < 60; ++i) rgb.rgb.insert(rgb.rgb.end(), {uint8_t(i * 4), uint8_t(200 - i), uint8_t(i % 7 * 30)});
  ASSERT_TRUE(vexenc::WritePng(dir / "a.png", rgb, &why)) << why;
  vexenc::PngPicture pal = Indexed(10, 6, 4, 1);
  ASSERT_TRUE(vexenc::WritePng(dir / "b.png", pal, &why)) << why;
  ASSERT_EQ(Encode({"-o", dir / "m.vxl", "--ms-per-frame", "50", "--version", "2", dir / "a.png", dir / "b.png"}), 0);
  const auto movie = ReadAll(dir / "m.vxl");
  EXPECT_EQ(std::string(movie.begin(), movie.begin() + 4), "VXL2");
  EXPECT_EQ(enctest::Le32(movie, 4), 12u);
  EXPECT_EQ(enctest::Le32(movie, 8), 8u);
  EXPECT_EQ(static_cast<int32_t>(enctest::Le32(movie, 16)), 50);
  const auto shown = enctest::DecodeShown(movie, 2);
  ASSERT_EQ(shown.size(), 2u);
  // The padding repeats the last column and row.
  for (int f = 0; f < 2; ++f)
    for (uint32_t y = 0; y < 8; ++y) {
      EXPECT_EQ(shown[f].stored[y * 12 + 10], shown[f].stored[std::min(y, 5u) * 12 + 9]);
      EXPECT_EQ(shown[f].stored[y * 12 + 11], shown[f].stored[std::min(y, 5u) * 12 + 9]);
    }
}

// Writes rows of any PNG kind with libpng itself.
void WriteRawPng(const std::string& path, uint32_t w, uint32_t h, int colour_type, int depth,
                 const std::vector<std::vector<uint8_t>>& rows, const std::vector<png_color>& palette = {},
                 const std::vector<uint8_t>& trns = {}) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), int(trns.size()), nullptr);
  png_write_info(png, info);
  for (const auto& r : rows) png_write_row(png, r.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST(Command, EveryPngKindReadsToItsRgbColours) {
  TempDir dir;
  std::string why;
  struct Case {
    const char* name;
    int colour_type, depth;
    std::vector<std::vector<uint8_t>> rows;  // 2x1 pictures
    std::vector<uint8_t> rgb;                // what the reader must give
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;
  } cases[] = {
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5}},
       {0x12, 0xAB, 0xFF, 0, 2, 4}, {}, {}},
      {"rgba", PNG_COLOR_TYPE_RGBA, 8, {{200, 100, 50, 255, 200, 100, 50, 0}}, {200, 100, 50, 0, 0, 0}, {}, {}},
      {"grey4", PNG_COLOR_TYPE_GRAY, 4, {{0x3F}}, {0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF}, {}, {}},
      {"greyalpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{100, 255, 100, 128}}, {100, 100, 100, 50, 50, 50}, {}, {}},
      {"palette2", PNG_COLOR_TYPE_PALETTE, 2, {{0x80}}, {9, 8, 7, 1, 2, 3},
       {{1, 2, 3}, {4, 5, 6}, {9, 8, 7}}, {}},
      {"palette_trns", PNG_COLOR_TYPE_PALETTE, 8, {{0, 1}}, {10, 20, 30, 0, 0, 0}, {{10, 20, 30}, {90, 90, 90}},
       {255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string(c.name) + ".png");
    WriteRawPng(path, 2, 1, c.colour_type, c.depth, c.rows, c.palette, c.trns);
    vexenc::PngPicture p;
    ASSERT_TRUE(vexenc::ReadPng(path, &p, &why)) << why;
    EXPECT_EQ(p.width, 2u);
    EXPECT_EQ(p.height, 1u);
    EXPECT_EQ(p.rgb, c.rgb);
    EXPECT_EQ(p.indexed, c.colour_type == PNG_COLOR_TYPE_PALETTE);
  }
}

TEST(Command, BadInputIsRefusedAndLeavesNoFiles) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "a.png", Indexed(8, 8, 4, 0), &why));
  ASSERT_TRUE(vexenc::WritePng(dir / "b.png", Indexed(12, 8, 4, 0), &why));
  {
    std::ofstream junk(dir / "junk.png");
    junk << "not a picture";
  }
  const auto a_before = ReadAll(dir / "a.png");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-o", dir / "m.vxl", dir / "a.png", dir / "b.png"}, 1},             // sizes differ
      {{"-o", dir / "m.vxl", dir / "a.png", dir / "missing.png"}, 1},       // no such file
      {{"-o", dir / "m.vxl", dir / "junk.png"}, 1},                         // not a PNG
      {{"-o", dir / "a.png", dir / "a.png"}, 1},                            // would overwrite its input
      {{"-o", dir / "m.vxl", dir / "a.png", "--audio", dir / "junk.png"}, 1},  // not a sound
      {{"-o", dir / "m.vxl", "--version", "3", dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl", "--quality", "101", dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl", "--palette", "some", dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl", "--fps", "0", dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl", "--audio-codec", "mp3", dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl", "--frobnicate", dir / "a.png"}, 2},
      {{dir / "a.png"}, 2},
      {{"-o", dir / "m.vxl"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> store{"encode"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    testing::internal::CaptureStderr();
    EXPECT_EQ(CmdEncode(static_cast<int>(argv.size()), argv.data()), c.status) << c.args.back();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err.empty());
    if (c.status == 1) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_FALSE(Exists(dir / "m.vxl"));
    EXPECT_FALSE(Exists(dir / "m.vxl.part"));
    // Nor a temporary file of any name.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path() + "' | grep -v -e '^a.png$' -e '^b.png$' -e '^junk.png$')\"").c_str()), 0);
  }
  EXPECT_EQ(ReadAll(dir / "a.png"), a_before);
}

// Pictures larger than a movie can be are refused before any encoding, with
// the limit libvex opens movies up to (the largest size itself is accepted).
TEST(Command, PictureSizesAreThoseAMovieCanHold) {
  TempDir dir;
  struct Case {
    uint32_t w, h;
    bool fits;
  } cases[] = {{16384, 4, true}, {4, 16384, true}, {16388, 4, false}, {4, 16388, false}, {16385, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    vexenc::PngPicture p;
    p.width = c.w;
    p.height = c.h;
    p.rgb.assign(size_t{c.w} * c.h * 3, 90);
    std::string why;
    ASSERT_TRUE(vexenc::WritePng(dir / "p.png", p, &why)) << why;
    std::remove((dir / "m.vxl").c_str());
    std::vector<std::string> store{"encode", "-o", dir / "m.vxl", dir / "p.png"};
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = CmdEncode(static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.fits) {
      ASSERT_EQ(status, 0) << err;
      const auto shown = enctest::DecodeShown(ReadAll(dir / "m.vxl"), 1);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].stored.size(), size_t{c.w} * c.h);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("a movie is at most 16384 pixels wide and 16384 high"), std::string::npos) << err;
      EXPECT_FALSE(Exists(dir / "m.vxl"));
    }
  }
}

TEST(Command, SoundFilesBecomeTracksWithTheChosenCodecs) {
  TempDir dir;
  std::string why;
  for (int t = 0; t < 4; ++t)
    ASSERT_TRUE(vexenc::WritePng(dir / ("p" + std::to_string(t) + ".png"), Indexed(8, 8, 4, t), &why));
  std::vector<int16_t> mono, stereo;
  for (int i = 0; i < 22050; ++i) {
    mono.push_back(static_cast<int16_t>(8000 * std::sin(i * 0.05)));
    stereo.push_back(static_cast<int16_t>(6000 * std::sin(i * 0.03)));
    stereo.push_back(static_cast<int16_t>(-6000 * std::sin(i * 0.07)));
  }
  ASSERT_TRUE(vexenc::WriteWav16(dir / "mono.wav", 22050, 1, mono, &why)) << why;
  ASSERT_TRUE(vexenc::WriteWav16(dir / "stereo.wav", 22050, 2, stereo, &why)) << why;
  // A codec before --audio applies from there on; the trailing one sets the
  // track that had none.
  ASSERT_EQ(Encode({"-o", dir / "m.vxl", dir / "p0.png", dir / "p1.png", dir / "p2.png", dir / "p3.png", "--audio",
                 dir / "mono.wav", "--audio-codec", "raw", "--audio", dir / "stereo.wav", "--audio-codec", "transform",
                 "--audio", dir / "mono.wav", "--audio-codec", "delta"}),
            0);
  const auto movie = ReadAll(dir / "m.vxl");
  const uint32_t want[3] = {0xC0000000u | 0x20000000u | 22050,   // delta, 16-bit mono (the trailing codec)
                            0x40000000u | 0x30000000u | 22050,   // raw, 16-bit stereo
                            0xC8000000u | 0x20000000u | 22050};  // transform, 16-bit mono
  for (int k = 0; k < 3; ++k) EXPECT_EQ(enctest::Le32(movie, 72 + 4 * k), want[k]) << k;
  EXPECT_EQ(enctest::Le32(movie, 72 + 12), 0u);

  // A codec with an --audio after it is not a trailing one: the track before
  // it keeps the default, and --audio-codec=raw reads as --audio-codec raw.
  ASSERT_EQ(Encode({"-o", dir / "m.vxl", dir / "p0.png", "--audio", dir / "mono.wav", "--audio-codec=raw", "--audio",
                    dir / "stereo.wav"}),
            0);
  const auto second = ReadAll(dir / "m.vxl");
  EXPECT_EQ(enctest::Le32(second, 72), 0xC0000000u | 0x20000000u | 22050);  // delta
  EXPECT_EQ(enctest::Le32(second, 76), 0x40000000u | 0x30000000u | 22050);  // raw
}

// A sound file's samples as 16-bit values, read back from its track.
std::vector<int16_t> Samples(const vexenc::SoundTrack& t) {
  std::vector<uint8_t> bytes(static_cast<size_t>(t.bytes()));
  std::string why;
  EXPECT_TRUE(t.Read(0, bytes.data(), bytes.size(), &why)) << why;
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
  return out;
}

// Sound files at rates sound devices do not commonly play (below 8000 or above
// 48000 Hz) become 22050 Hz as a video's sound does: the tone that was heard
// stays, and one too high for the new rate goes rather than turning into
// another.
TEST(Command, SoundFilesOutsideTheCommonRatesBecome22050Hz) {
  TempDir dir;
  constexpr double pi = 3.14159265358979323846;
  struct Case {
    uint32_t rate;
    double tone;  // Hz
    uint32_t stored_rate;
    double kept;  // the amplitude expected at 22050 Hz, of 10000
  } cases[] = {
      {96000, 1000, 22050, 10000}, {4000, 500, 22050, 10000}, {96000, 30000, 22050, 0},
      {192000, 440, 22050, 10000}, {8000, 500, 8000, 10000},  {48000, 1000, 48000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, a tone of " + std::to_string(c.tone));
    const uint32_t frames = c.rate / 2;  // half a second
    std::vector<int16_t> stereo;
    for (uint32_t i = 0; i < frames; ++i) {
      const int16_t v = static_cast<int16_t>(std::lround(10000 * std::sin(2 * pi * c.tone * i / c.rate)));
      stereo.insert(stereo.end(), {v, static_cast<int16_t>(-v)});
    }
    std::string why;
    ASSERT_TRUE(vexenc::WriteWav16(dir / "s.wav", c.rate, 2, stereo, &why)) << why;
    vexenc::SoundTrack t;
    ASSERT_TRUE(vexenc::ReadSound(dir / "s.wav", false, &t, &why)) << why;
    EXPECT_EQ(t.rate, c.stored_rate);
    EXPECT_TRUE(t.stereo && t.sixteen_bit);
    const std::vector<int16_t> got = Samples(t);
    const size_t out_frames = got.size() / 2;
    EXPECT_NEAR(double(out_frames), double(frames) * c.stored_rate / c.rate, 1.0);
    // Away from the ends (where the input stops), the tone as it should be.
    double error = 0, power = 0;
    size_t n = 0;
    for (size_t i = out_frames / 8; i < out_frames * 7 / 8; ++i, ++n) {
      const double want = c.kept * std::sin(2 * pi * c.tone * double(i) / c.stored_rate);
      error += (got[2 * i] - want) * (got[2 * i] - want) + (got[2 * i + 1] + want) * (got[2 * i + 1] + want);
      power += double(got[2 * i]) * got[2 * i];
    }
    ASSERT_GT(n, 1000u);
    EXPECT_LT(std::sqrt(error / (2 * n)), 5.0) << "of an amplitude of 10000";
    if (c.kept == 0) {
      EXPECT_LT(std::sqrt(power / n), 5.0);
    }
  }
}

// The files of the report: a 1 Hz WAV, and one whose header promises 2^31
// bytes of samples it does not hold. Each makes a movie that plays, with its
// sound at 22050 Hz or as it is, and nothing is left beside it.
TEST(Command, OddSoundFilesMakeMoviesThatPlay) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "p.png", Indexed(8, 8, 4, 0), &why));
  auto wav = [](uint32_t rate, uint32_t declared, size_t held) {
    std::vector<uint8_t> b;
    auto put = [&b](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put(36 + declared, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put(declared, 4);
    for (size_t i = 0; i < held; ++i) put(static_cast<uint32_t>(1000 * i), 2);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t rate;
  } cases[] = {
      {"one_hertz.wav", wav(1, 8, 4), 22050},
      {"promises.wav", wav(22050, 0x80000000u, 100), 22050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / c.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    std::remove((dir / "m.vxl").c_str());
    ASSERT_EQ(Encode({"-o", dir / "m.vxl", dir / "p.png", "--audio", dir / c.name}), 0);
    const auto movie = ReadAll(dir / "m.vxl");
    ASSERT_GT(movie.size(), 104u);
    EXPECT_EQ(enctest::Le32(movie, 72) & 0xFFFFFF, c.rate);
    EXPECT_EQ(enctest::DecodeShown(movie, 1).size(), 1u);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + dir.path() + "' | grep '^\\.')\"").c_str()), 0);
  }
}

// Sound longer than the pictures: the notice says how much is kept, the
// pictures' time plus the sound lead, and the movie holds exactly that.
TEST(Command, LongSoundSaysWhatIsKept) {
  TempDir dir;
  std::string why;
  for (int t = 0; t < 4; ++t)
    ASSERT_TRUE(vexenc::WritePng(dir / ("p" + std::to_string(t) + ".png"), Indexed(8, 8, 4, t), &why));
  ASSERT_TRUE(vexenc::WriteWav16(dir / "long.wav", 22050, 1, std::vector<int16_t>(22050 * 3, 1000), &why)) << why;
  std::vector<std::string> store{"encode", "-o", dir / "m.vxl", "--ms-per-frame", "100", dir / "p0.png",
                                 dir / "p1.png", dir / "p2.png", dir / "p3.png", "--audio", dir / "long.wav"};
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(CmdEncode(static_cast<int>(argv.size()), argv.data()), 0);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // 4 frames of 100 ms; 22050 Hz 16-bit mono is 44100 bytes a second and its
  // lead is a quarter second (11024 bytes after rounding to 4): 0.40 + 0.25 s.
  EXPECT_NE(err.find("longer than the 0.40 s of pictures; 0.65 s is kept, with the sound lead the player needs"),
            std::string::npos)
      << err;
}

// ---- the encoder as a library -------------------------------------------------------

// A movie kept in memory, as an output that cannot seek (a pipe) is given it:
// whole, once the check has passed.
class MemoryOutput : public vexenc::MovieOutput {
 public:
  explicit MemoryOutput(bool accept = true) : accept_(accept) {}
  FILE* file() const override { return nullptr; }
  int fd() const override { return -1; }
  bool seekable() const override { return false; }
  bool Write(const void* data, size_t bytes) override {
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return true;
  }
  void NoteWriteError(int) override {}
  bool Commit() override {
    ++commits_;
    return accept_;
  }
  std::vector<uint8_t> bytes_;
  int commits_ = 0;

 private:
  bool accept_;
};

// A job runs with no command line: the movie comes out through the output it
// names and what went wrong comes back as a value, each kind as such.
TEST(Library, AJobGivesItsMovieOrSaysWhatWentWrong) {
  TempDir dir;
  std::string why;
  std::vector<vexenc::PngPicture> pics{Indexed(16, 8, 4, 0), Indexed(16, 8, 4, 1)};
  ASSERT_TRUE(vexenc::WritePng(dir / "a.png", pics[0], &why)) << why;
  ASSERT_TRUE(vexenc::WritePng(dir / "b.png", pics[1], &why)) << why;
  ASSERT_TRUE(vexenc::WritePng(dir / "wide.png", Indexed(20, 8, 4, 0), &why)) << why;
  std::vector<int16_t> tone(2205, 100);
  ASSERT_TRUE(vexenc::WriteWav16(dir / "s.wav", 22050, 1, tone, &why)) << why;
  auto job_for = [&](std::vector<std::string> inputs, size_t sound_files, vexenc::MovieOutput* output) {
    vexenc::EncodeJob job;
    job.inputs = std::move(inputs);
    for (size_t k = 0; k < sound_files; ++k) job.sound_files.push_back({dir / "s.wav", vexenc::SoundCodec::kRaw});
    job.output_name = "memory";
    job.output = output;
    return job;
  };

  {
    MemoryOutput out;
    vexenc::EncodeJob job = job_for({dir / "a.png", dir / "b.png"}, 1, &out);
    std::vector<std::string> stages;
    job.events.progress = [&](const char* stage, uint64_t, uint64_t) { stages.push_back(stage); };
    testing::internal::CaptureStdout();
    const vexenc::EncodeError error = vexenc::RunEncode(job);
    const std::string report = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(error) << error.what << ": " << error.why;
    EXPECT_EQ(out.commits_, 1);
    EXPECT_NE(report.find("memory: VXL4 16x8, 2 frames"), std::string::npos) << report;
    EXPECT_NE(std::find(stages.begin(), stages.end(), std::string("checking")), stages.end());
    const auto shown = enctest::DecodeShown(out.bytes_, 2);
    ASSERT_EQ(shown.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
      for (size_t p = 0; p < pics[f].indices.size(); ++p) {
        const int got = shown[f].stored[p], want = pics[f].indices[p];
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(shown[f].palette[3 * got + c],
                    vexw::ColourScale(vexw::ColourTo6Bit(pics[f].palette[3 * want + c])));
      }
    }
  }

  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    size_t sound_files;
    bool accept;
    vexenc::EncodeError::Kind kind;
    std::string what;
  } cases[] = {
      {"a missing picture", {dir / "a.png", dir / "missing.png"}, 0, true, vexenc::EncodeError::kFailure,
       dir / "missing.png"},
      {"pictures of two sizes", {dir / "a.png", dir / "wide.png"}, 0, true, vexenc::EncodeError::kFailure,
       dir / "wide.png"},
      {"eight sound tracks", {dir / "a.png"}, 8, true, vexenc::EncodeError::kUsage, ""},
      {"an output that refuses the movie", {dir / "a.png"}, 0, false, vexenc::EncodeError::kReported, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOutput out(c.accept);
    testing::internal::CaptureStdout();
    const vexenc::EncodeError error = vexenc::RunEncode(job_for(c.inputs, c.sound_files, &out));
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.kind, c.kind) << error.what << ": " << error.why;
    EXPECT_EQ(error.what, c.what);
    EXPECT_EQ(error.kind == vexenc::EncodeError::kReported, error.why.empty()) << error.why;
    EXPECT_EQ(report, "") << "a report only for a movie given";
    if (c.accept) {
      EXPECT_EQ(out.commits_, 0);
    }
  }
}

// Sound brought to another rate comes out the same whatever pieces it is
// given in (a file is read in blocks, a video's sound in packets), and as
// long as the input's time at the new rate once the end is asked for.
TEST(Library, TheSoundResamplerStreams) {
  constexpr double pi = 3.14159265358979323846;
  struct Case {
    int rate, channels;
    uint32_t to;
  } cases[] = {{96000, 2, 22050}, {4000, 1, 22050}, {44100, 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz to " + std::to_string(c.to));
    std::vector<int16_t> in;
    for (int i = 0; i < c.rate / 4; ++i)
      for (int ch = 0; ch < c.channels; ++ch)
        in.push_back(static_cast<int16_t>(std::lround(8000 * std::sin(2 * pi * 300 * (ch + 1) * i / c.rate))));
    const int frames = static_cast<int>(in.size()) / c.channels;
    std::vector<int16_t> whole;
    for (int piece : {frames, 1, 7, 1000}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      vexmedia::SoundResampler r;
      vexmedia::SoundResampler::Input form;
      form.rate = c.rate;
      form.channels = c.channels;
      std::string why;
      ASSERT_TRUE(r.Open(form, c.to, c.channels, &why)) << why;
      std::vector<int16_t> out, got;
      for (int at = 0; at < frames; at += piece) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(in.data() + size_t(at) * c.channels);
        ASSERT_TRUE(r.Convert(&data, std::min(piece, frames - at), &got, &why)) << why;
        out.insert(out.end(), got.begin(), got.end());
      }
      ASSERT_TRUE(r.Convert(nullptr, 0, &got, &why)) << why;
      out.insert(out.end(), got.begin(), got.end());
      EXPECT_NEAR(double(out.size() / c.channels), double(frames) * c.to / c.rate, 1.0);
      if (piece == frames)
        whole = out;
      else
        EXPECT_EQ(out, whole);
    }
  }
}

// One stage of a pipeline, with threads or without: items are worked in the
// order given, and the first failure stops the rest and is what Push and
// Finish answer with.
TEST(Library, APipeWorkerKeepsOrderAndStopsAtTheFirstFailure) {
  for (int threads : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<int> worked;
    std::mutex mutex;
    vextools::PipeWorker<int> worker(
        2,
        [&](int* item, std::string* why) {
          std::lock_guard<std::mutex> lock(mutex);
          worked.push_back(*item);
          if (*item == 5) *why = "five";
          return *item != 5;
        },
        threads);
    std::string why;
    int pushed = 0;
    while (pushed < 100 && worker.Push([&](int* item) { *item = pushed; }, &why)) ++pushed;
    EXPECT_LT(pushed, 100);
    EXPECT_EQ(why, "five");
    why.clear();
    EXPECT_FALSE(worker.Finish(&why));
    EXPECT_EQ(why, "five");
    // Two threads may each have taken one more before the failure was known.
    if (threads < 2) {
      EXPECT_EQ(worked, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    EXPECT_EQ(std::count(worked.begin(), worked.end(), 5), 1);
  }
}

}  // namespace

// ---- --like: a drop-in replacement for a movie ---------------------------------------

namespace {

// A reference movie made with the movie writer: noisy pictures and noise in
// every track (a generous budget), or with `silent`, tracks declared
// (format and lead) without a chunk.
struct Reference {
  const char* name;
  int version;
  uint32_t width, height;  // as stored
  int32_t frame_rate;
  bool ring;
  uint32_t row_mode;
  std::vector<std::pair<int, uint32_t>> tracks;  // number, AudioFormat word
  std::vector<uint32_t> leads;                   // per entry of `tracks`
  uint32_t frames = 6;
};

void WriteReference(const std::string& path, const Reference& r, bool silent = false,
                    const wmovie::PictureRecipe* recipe = nullptr) {
  wmovie::PictureRecipe pictures;
  pictures.speckle_colours = 250;
  if (recipe) pictures = *recipe;
  pictures.count = r.frames;
  pictures.width = r.width;
  pictures.height = r.height;
  vexw::EncodeOptions o;
  o.version = r.version;
  o.frame_rate = r.frame_rate;
  o.ring_frame = r.ring;
  o.row_mode = r.row_mode;
  const uint32_t period = vexenc::FramePeriod(r.frame_rate);
  std::mt19937 noise(5);
  for (size_t k = 0; k < r.tracks.size(); ++k) {
    const uint32_t f = r.tracks[k].second, rate = f & 0xFFFFFF;
    vexw::AudioTrackInput& t = o.tracks[r.tracks[k].first];
    t.format = f;
    t.lead = r.leads[k];
    if (silent) continue;
    const bool stereo = f & vexw::kAudioStereo, sixteen = f & vexw::kAudio16Bit;
    const int frame_bytes = vexw::SampleFrameBytes(stereo, sixteen);
    std::vector<uint8_t> pcm(uint64_t{rate} * period * r.frames / 100000 * frame_bytes + r.leads[k] / frame_bytes * frame_bytes);
    for (uint8_t& b : pcm) b = static_cast<uint8_t>(noise());
    if (f & vexw::kAudioTransform) {
      std::vector<int16_t> samples(pcm.size() / 2);
      std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
      t.chunks = vexw::TransformAudioBodies(samples, rate, stereo ? 2 : 1, period, r.frames);
      continue;
    }
    for (const auto& piece : vexw::SplitPcmByFrame(pcm, rate * frame_bytes, period, r.frames, frame_bytes)) {
      std::vector<uint8_t> body = vexw::RawAudioBody(piece);
      if (f & vexw::kAudioPacked) {
        ASSERT_TRUE(vexw::DeltaAudioBody(piece, stereo, sixteen, &body));
      }
      t.chunks.push_back(body);
    }
  }
  vextest::WriteAll(path, wmovie::Encode(wmovie::MakePictures(pictures), o));
}

// Sound files that tell themselves apart: file k holds the level 1500 (k + 1)
// throughout, in stereo when k is odd.
std::vector<std::string> LevelFiles(const TempDir& dir, size_t count) {
  std::vector<std::string> paths;
  for (size_t k = 0; k < count; ++k) {
    const int channels = k % 2 ? 2 : 1;
    std::string why;
    paths.push_back(dir / ("level" + std::to_string(k) + ".wav"));
    EXPECT_TRUE(vexenc::WriteWav16(paths.back(), 22050, channels,
                                   std::vector<int16_t>(size_t{22050} * channels, static_cast<int16_t>(1500 * (k + 1))),
                                   &why))
        << why;
  }
  return paths;
}

using Outcome = enctest::ToolRun;

Outcome EncodeCapturing(std::vector<std::string> args) {
  args.insert(args.begin(), "--force");
  return enctest::Tool(CmdEncode, "encode", args);
}

// The mean level of channel 0 of a track's sound in frame `frame`, as 16-bit.
double TrackLevel(const std::string& path, int track, uint32_t frame) {
  Vex* vex = VexOpen(path.c_str(), OPEN_QUIET | OPEN_NO_LATE_SKIP, -1);
  EXPECT_NE(vex, nullptr);
  if (!vex) return 0;
  VexChunkSound* sound = VexChunkSoundOpen(vex, track);
  EXPECT_NE(sound, nullptr) << "track " << track;
  double level = 0;
  for (uint32_t i = 0; sound && i <= frame; ++i) {
    const uint8_t* pcm = nullptr;
    size_t bytes = 0;
    VexChunkSoundDecode(sound, vex->AudioChunk[track], vex->AudioChunkBytes[track], &pcm, &bytes);
    if (i == frame) {
      const uint32_t channels = VexChunkSoundChannels(sound), bits = VexChunkSoundBits(sound);
      const size_t step = channels * bits / 8;
      double sum = 0;
      size_t n = 0;
      for (size_t at = 0; at + step <= bytes; at += step, ++n)
        sum += bits == 16 ? static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8) : (pcm[at] - 128) * 256.0;
      level = n ? sum / double(n) : 0;
    }
    VexAdvanceFrame(vex);
  }
  VexChunkSoundClose(sound);
  VexClose(vex);
  return level;
}

uint32_t Fmt(uint32_t rate, bool stereo, bool sixteen, vexenc::SoundCodec codec) {
  return vexw::AudioFormatWord(rate, stereo, sixteen, codec != vexenc::SoundCodec::kRaw,
                               codec == vexenc::SoundCodec::kTransform);
}

// Every property the reference has comes back in the new movie's header as
// libvex reads it, and each input sound goes to the reference's track
// numbers in order (the level of file k is heard on the k-th track).
TEST(Like, TheNewMovieHasTheReferencesProperties) {
  using C = vexenc::SoundCodec;
  const Reference refs[] = {
      {"v2 plain, milliseconds, no sound", 2, 16, 8, 100, false, 0, {}, {}},
      {"v4 interlaced ring, tracks 0 and 3", 4, 24, 8, -6667, true, vexw::kFlagYInterlaced,
       {{0, Fmt(22050, false, true, C::kDelta)}, {3, Fmt(11025, true, false, C::kRaw)}}, {8820, 4410}},
      {"v4 line-doubled, seven tracks", 4, 16, 12, 80, false, vexw::kFlagYDoubled,
       {{0, Fmt(11025, false, false, C::kRaw)},
        {1, Fmt(22050, true, true, C::kDelta)},
        {2, Fmt(22050, false, true, C::kTransform)},
        {3, Fmt(8000, false, false, C::kDelta)},
        {4, Fmt(44100, true, true, C::kTransform)},
        {5, Fmt(16000, true, true, C::kRaw)},
        {6, Fmt(32000, false, true, C::kDelta)}},
       {1001, 17640, 11024, 2000, 44100, 16000, 22000}},
      {"v2 ring, tracks 1, 4 and 6", 2, 8, 8, -5000, true, 0,
       {{1, Fmt(11025, true, true, C::kTransform)}, {4, Fmt(48000, false, false, C::kRaw)},
        {6, Fmt(8000, true, false, C::kDelta)}},
       {0, 12000, 3200}},
  };
  for (const Reference& ref : refs) {
    SCOPED_TRACE(ref.name);
    TempDir dir;
    WriteReference(dir / "ref.vxl", ref);
    std::string why;
    std::vector<std::string> args{"-o", dir / "m.vxl", "--like", dir / "ref.vxl", "--report", "json"};
    for (int t = 0; t < 8; ++t) {
      args.push_back(dir / ("p" + std::to_string(t) + ".png"));
      ASSERT_TRUE(vexenc::WritePng(args.back(), Indexed(ref.width, ref.height, 6, t), &why)) << why;
    }
    for (const std::string& wav : LevelFiles(dir, ref.tracks.size())) args.insert(args.end(), {"--audio", wav});
    const Outcome run = EncodeCapturing(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"unmatched\": []"), std::string::npos) << run.out;

    Vex* want = VexOpen((dir / "ref.vxl").c_str(), OPEN_QUIET, -1);
    Vex* got = VexOpen((dir / "m.vxl").c_str(), OPEN_QUIET, -1);
    ASSERT_TRUE(want && got) << VexLastError();
    EXPECT_EQ(std::string(got->Magic, 4), std::string(want->Magic, 4));
    EXPECT_EQ(got->Width, want->Width);
    EXPECT_EQ(got->Height, want->Height);
    EXPECT_EQ(got->FrameRate, want->FrameRate);
    EXPECT_EQ(got->HeaderFlags, want->HeaderFlags);
    EXPECT_EQ(got->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED),
              want->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED));
    EXPECT_EQ(got->FrameCount, 8u);
    for (int t = 0; t < 7; ++t) {
      EXPECT_EQ(got->AudioFormat[t], want->AudioFormat[t]) << "track " << t;
      EXPECT_EQ(got->AudioLead[t], want->AudioLead[t]) << "track " << t;
    }
    VexClose(want);
    VexClose(got);
    for (size_t k = 0; k < ref.tracks.size(); ++k) {
      const int number = ref.tracks[k].first;
      // 8-bit samples hold the level to 256; the transform codec to a little more.
      EXPECT_NEAR(TrackLevel(dir / "m.vxl", number, 4), 1500.0 * (k + 1), 400) << "track " << number;
    }
  }
}

// Options given win over the reference, and the report lists each
// difference; sound goes to the reference's tracks in order, more sound
// than tracks is left out with a warning, and a track with no sound is said.
TEST(Like, OptionsWinAndSoundFillsTheTracksInOrder) {
  using C = vexenc::SoundCodec;
  TempDir dir;
  const Reference ref{"", 4, 16, 8, -6667, true, vexw::kFlagYInterlaced,
                      {{0, Fmt(22050, false, true, C::kDelta)}, {3, Fmt(11025, true, false, C::kRaw)}}, {8820, 4410}};
  WriteReference(dir / "ref.vxl", ref);
  std::string why;
  std::vector<std::string> pictures;
  for (int t = 0; t < 8; ++t) {
    pictures.push_back(dir / ("p" + std::to_string(t) + ".png"));
    ASSERT_TRUE(vexenc::WritePng(pictures.back(), Indexed(16, 8, 6, t), &why)) << why;
  }
  const std::vector<std::string> wavs = LevelFiles(dir, 3);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    size_t sounds;
    std::string magic;
    int32_t frame_rate;
    uint32_t flags;
    uint32_t format[7];
    std::vector<std::string> said;  // in the report or on standard error
  } cases[] = {
      {"options given",
       {"--version", "2", "--ms-per-frame", "50", "--double", "--audio-codec", "raw"},
       2,
       "VXL2",
       50,
       vexw::kFlagRingFrame | vexw::kFlagYDoubled,
       {Fmt(22050, false, true, C::kRaw), 0, 0, Fmt(11025, true, false, C::kRaw)},
       {"version 2 as asked; the reference's is 4", "frame rate 20 frames per second as asked",
        "row mode line-doubled as asked; the reference's is interlaced",
        "track 0: 22050 Hz 16-bit mono raw; the reference's is 22050 Hz 16-bit mono delta"}},
      {"a sound too many",
       {},
       3,
       "VXL4",
       -6667,
       vexw::kFlagRingFrame | vexw::kFlagYInterlaced,
       {Fmt(22050, false, true, C::kDelta), 0, 0, Fmt(11025, true, false, C::kRaw)},
       {"all taken before these sound files; left out: " + wavs[2]}},
      {"a track without sound",
       {},
       1,
       "VXL4",
       -6667,
       vexw::kFlagRingFrame | vexw::kFlagYInterlaced,
       {Fmt(22050, false, true, C::kDelta)},
       {"track 3 (11025 Hz 8-bit stereo raw): no sound in the input for it; the new movie has no track 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-o", dir / "m.vxl", "--like", dir / "ref.vxl"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    for (size_t k = 0; k < c.sounds; ++k) args.insert(args.end(), {"--audio", wavs[k]});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = EncodeCapturing(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : c.said) EXPECT_NE((run.out + run.err).find(line), std::string::npos) << line;
    Vex* got = VexOpen((dir / "m.vxl").c_str(), OPEN_QUIET, -1);
    ASSERT_NE(got, nullptr) << VexLastError();
    EXPECT_EQ(std::string(got->Magic, 4), c.magic);
    EXPECT_EQ(got->FrameRate, c.frame_rate);
    EXPECT_EQ(got->HeaderFlags, c.flags);
    for (int t = 0; t < 7; ++t) EXPECT_EQ(got->AudioFormat[t], c.format[t]) << "track " << t;
    VexClose(got);
  }
}

// The new movie's busiest second, as the player computes it at open, stays
// within the reference's by lower quality where it was busier; where no
// quality can hold it (the sound alone is more) the report says so.
TEST(Like, TheBusiestSecondStaysWithinTheReferences) {
  TempDir dir;
  std::string why;
  std::vector<std::string> pictures;
  for (int t = 0; t < 40; ++t) {
    pictures.push_back(dir / ("p" + std::to_string(t) + ".png"));
    ASSERT_TRUE(vexenc::WritePng(pictures.back(), Indexed(32, 32, 6, t), &why)) << why;
  }
  const std::vector<std::string> wavs = LevelFiles(dir, 1);
  wmovie::PictureRecipe calm;
  calm.sparse = true;
  calm.speckle_colours = 0;
  struct Case {
    const char* name;
    Reference ref;
    bool held;
  } cases[] = {
      {"a calm movie", {"", 4, 32, 32, -10000, false, 0, {}, {}, 40}, true},
      {"sound declared, none carried",
       {"", 4, 32, 32, -10000, false, 0, {{0, Fmt(22050, false, true, vexenc::SoundCodec::kRaw)}}, {8820}, 40},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteReference(dir / "ref.vxl", c.ref, true, &calm);
    Vex* ref = VexOpen((dir / "ref.vxl").c_str(), OPEN_QUIET, -1);
    ASSERT_NE(ref, nullptr);
    const uint32_t budget = ref->BusiestSecondBytes;
    VexClose(ref);
    ASSERT_GT(budget, 0u);
    // Without the reference the same pictures are busier.
    std::vector<std::string> args{"-o", dir / "m.vxl", "--report", "json"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    if (!c.ref.tracks.empty()) args.insert(args.end(), {"--audio", wavs[0]});
    ASSERT_EQ(EncodeCapturing(args).status, 0);
    Vex* plain = VexOpen((dir / "m.vxl").c_str(), OPEN_QUIET, -1);
    ASSERT_NE(plain, nullptr);
    EXPECT_GT(plain->BusiestSecondBytes, budget);
    VexClose(plain);

    args.insert(args.end(), {"--like", dir / "ref.vxl"});
    const Outcome run = EncodeCapturing(args);
    ASSERT_EQ(run.status, 0) << run.err;
    Vex* got = VexOpen((dir / "m.vxl").c_str(), OPEN_QUIET, -1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->BusiestSecondBytes <= budget, c.held) << got->BusiestSecondBytes << " against " << budget;
    VexClose(got);
    EXPECT_NE(run.out.find("\"busiest_second_budget\": " + std::to_string(budget) + ", \"budget_held\": " +
                           (c.held ? "true" : "false")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("\"lowered_seconds\": 0}"), std::string::npos) << "the quality was lowered";
    if (!c.held) {
      EXPECT_NE(run.out.find("even at quality 0 there"), std::string::npos) << run.out;
      EXPECT_NE(run.err.find("warning: busiest second"), std::string::npos) << run.err;
    }
  }
}

// A reference that is not a movie, or cannot be read, is one error line and
// no output.
TEST(Like, ABadReferenceIsOneErrorLine) {
  TempDir dir;
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "p.png", Indexed(8, 8, 4, 0), &why)) << why;
  WriteReference(dir / "whole.vxl", {"", 4, 8, 8, 100, false, 0, {}, {}});
  std::vector<uint8_t> movie = ReadAll(dir / "whole.vxl");
  vextest::WriteAll(dir / "cut.vxl", std::vector<uint8_t>(movie.begin(), movie.begin() + 60));
  movie[3] = '3';
  vextest::WriteAll(dir / "vxl3.vxl", movie);
  vextest::WriteAll(dir / "notes.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  struct Case {
    const char* ref;
    const char* reason;
  } cases[] = {
      {"missing.vxl", "No such file"}, {"folder", "is a folder"}, {"notes.txt", "not a movie"},
      {"vxl3.vxl", "not a movie"},     {"cut.vxl", "not a movie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    const Outcome run = EncodeCapturing({"-o", dir / "m.vxl", "--like", dir / c.ref, dir / "p.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("vex: " + (dir / c.ref) + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(Exists(dir / "m.vxl"));
  }
}

}  // namespace
