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

#include <png.h>

#include "common/pipe_worker.h"
#include "encode_test_util.h"
#include "encoder/encode_png.h"
#include "encoder/encode_sound.h"
#include "encoder/encoder.h"
#include "media/sound_resampler.h"
#include "writer/palette_encoder.h"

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
