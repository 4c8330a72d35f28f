// The `vex` tool's outputs against the reference: framemd5 lines against our
// MD5 of the reference's RGB24 pictures (the digest code is the tool's own; its
// known answers are held in tests/tools), and `vex audio` WAV data against
// the reference's samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <random>
#include <sstream>

#include "own_movie_gen.h"
#include "ref_decoder.h"
#include "run_program.h"
#include "vex/md5.h"
#include "writer_movies.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

#ifndef VEX_TOOL_PATH
#define VEX_TOOL_PATH "vex"
#endif

namespace {

std::string RunTool(const std::string& command, int* status) {
  vextest::ProgramResult r = vextest::RunShell(command);
  *status = r.status;
  return r.out;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = ::testing::TempDir() + "ref_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) { return Md5HexOf(bytes.data(), bytes.size()); }

// The displayed picture: the stored rows, repeated in Y-doubled mode, on
// every other line (the lines between stay index 0) in Y-interlaced mode.
std::vector<uint8_t> Rgb24(const ref::Movie& m, const ref::ShownFrame& f) {
  // Bits 1 and 2 of the header flags pick the row mode: flags 0b010 give 1 (interlaced), 0b100
  // give 2 (doubled), and 0 or 3 are plain.
  uint32_t rows = (m.header_flags >> 1) & 3;  // 1 interlaced, 2 doubled, else plain
  // Both doubled modes show twice the stored rows, so a 40x24 movie displays 40x48.
  uint32_t shown_height = (rows == 1 || rows == 2) ? 2 * m.height : m.height;
  std::vector<uint8_t> out;
  out.reserve(size_t(m.width) * shown_height * 3);
  for (uint32_t y = 0; y < shown_height; ++y) {
    for (uint32_t x = 0; x < m.width; ++x) {
      uint8_t index;
      // Even display rows show stored row y/2; odd rows take index 0, so they get palette entry
      // 0's colour rather than a fixed black.
      if (rows == 1) index = (y & 1) ? 0 : f.pixels[size_t(y / 2) * m.width + x];
      else if (rows == 2) index = f.pixels[size_t(y / 2) * m.width + x];
      else index = f.pixels[size_t(y) * m.width + x];
      // Three palette bytes per entry, so index 5 reads bytes 15, 16 and 17.
      for (int c = 0; c < 3; ++c) out.push_back(f.palette[3 * index + c]);
    }
  }
  return out;
}

// Squares of many colours piling up, under a palette that is new every frame,
// so a digest that missed a palette change or an index would differ.
std::vector<vexw::Picture> Pictures(uint32_t w, uint32_t h, uint32_t frames, uint32_t seed) {
  wmovie::PictureRecipe r;
  r.count = frames;
  r.width = w;
  r.height = h;
  r.seed = seed;
  r.squares = 20;
  r.palette_at = 1;
  r.palette_every = 1;
  r.palette_changes = 768;
  return wmovie::MakePictures(r);
}

// Declared ahead because both tests below call it before its definition.
void CheckFrameMd5(const std::vector<uint8_t>& movie, int loops, const std::string& name);

// One framemd5 case: the encoder version, whether a ring frame is written, the row-mode header
// flag, and the loop count given to both the tool and the reference playback.
struct Md5Case {
  int version;
  bool ring;
  uint32_t row_mode;
  int loops;
};

class ToolFrameMd5 : public ::testing::TestWithParam<Md5Case> {};

TEST_P(ToolFrameMd5, DigestsMatchTheReferencePictures) {
  const Md5Case& c = GetParam();
  vexw::EncodeOptions options;
  options.version = c.version;
  options.ring_frame = c.ring;
  options.row_mode = c.row_mode;
  std::vector<uint8_t> movie;
  std::string error;
  // Four 40x24 frames; the seed follows the version so the two versions encode different pictures.
  ASSERT_TRUE(vexw::EncodePictures(Pictures(40, 24, 4, 9 + c.version), options, &movie, &error))
      << error;
  // The file name spells the case: version 4, ring true, row mode 0 gives "md5_410.vxl".
  CheckFrameMd5(movie, c.loops,
                "md5_" + std::to_string(c.version) + std::to_string(c.ring) +
                    std::to_string(c.row_mode) + ".vxl");
}

// Each version is run with and without a ring frame, and each row mode appears once.
INSTANTIATE_TEST_SUITE_P(Movies, ToolFrameMd5,
                         ::testing::Values(Md5Case{2, false, 0, 2}, Md5Case{4, true, 0, 3},
                                           Md5Case{2, true, vexw::kFlagYDoubled, 2},
                                           Md5Case{4, false, vexw::kFlagYInterlaced, 2}));

// Movies from refenc::RandomOwnMovie do not pass through vexw::EncodePictures, so their digests do
// not depend on the writer.
TEST(ToolFrameMd5Own, OurOwnMoviesDigestAlike) {
  for (uint32_t seed : {3u, 8u, 21u, 40u}) {
    SCOPED_TRACE("own movie seed " + std::to_string(seed));
    CheckFrameMd5(refenc::RandomOwnMovie(seed), 3, "md5_own_" + std::to_string(seed) + ".vxl");
  }
}

// Writes the movie, runs the tool's framemd5 on it, then plays the same bytes through the
// reference decoder. Each output line must read "<frame index> <md5 of that shown picture as
// RGB24>", with one line per shown frame in play order.
void CheckFrameMd5(const std::vector<uint8_t>& movie, int loops, const std::string& name) {
  std::string path = WriteTemp(name, movie);
  int status = -1;
  std::string out = RunTool(std::string(VEX_TOOL_PATH) + " framemd5 " + path + " --loops " +
                            std::to_string(loops),
                        &status);
  ASSERT_EQ(status, 0) << out;
  std::string error;
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  std::vector<ref::ShownFrame> shown;
  ASSERT_TRUE(ref::PlayMovie(m, loops, &shown, &error)) << error;
  std::istringstream lines(out);
  std::string line;
  size_t k = 0;
  while (std::getline(lines, line)) {
    // Surplus lines stop the test here; too few lines are caught by the count check after the
    // loop.
    ASSERT_LT(k, shown.size()) << "extra line: " << line;
    std::ostringstream want;
    want << shown[k].index << " " << Md5Hex(Rgb24(m, shown[k]));
    EXPECT_EQ(line, want.str()) << "line " << k;
    ++k;
  }
  EXPECT_EQ(k, shown.size());
}

// ---- vex audio ---------------------------------------------------------------------------

struct Wav {
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  std::vector<uint8_t> data;
};

// Walks RIFF chunks from offset 12, takes channels, rate and bits from "fmt ", and returns at the
// first "data" chunk. The fmt fields sit at body offsets 2, 4 and 14. It returns false for a
// non-RIFF/WAVE file or when no data chunk is found.
bool ReadWav(const std::string& path, Wav* w) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Little-endian 32-bit read at byte offset `at`.
  auto u32 = [&](size_t at) { return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24); };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(&b[8], "WAVE", 4)) return false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size = u32(at + 4);
    if (!std::memcmp(&b[at], "fmt ", 4)) {
      w->channels = static_cast<uint16_t>(b[at + 10] | b[at + 11] << 8);
      w->rate = u32(at + 12);
      w->bits = static_cast<uint16_t>(b[at + 22] | b[at + 23] << 8);
    } else if (!std::memcmp(&b[at], "data", 4)) {
      // A data size running past the end of the file is cut to the bytes actually present.
      size_t end = std::min(b.size(), at + 8 + size_t(size));
      w->data.assign(b.begin() + at + 8, b.begin() + end);
      return true;
    }
    // Chunk bodies are padded to even length, so a 7-byte chunk advances 8 + 7 + 1 = 16 bytes.
    at += 8 + size + (size & 1);
  }
  return false;
}

TEST(ToolAudio, WavDataMatchesTheReferenceSamples) {
  std::mt19937 rng(31);
  const int frames = 6;
  const uint32_t period = 5000;  // 50 ms
  std::vector<vexw::Picture> pictures = Pictures(16, 16, frames, 4);
  vexw::EncodeOptions options;
  options.frame_rate = 50;
  options.ring_frame = true;
  // Track 0: delta 16-bit stereo; track 1: transform mono; track 2: raw 8-bit mono;
  // track 3: delta 8-bit stereo.
  const uint32_t rates[4] = {22050, 22050, 11025, 11025};
  const bool stereo[4] = {true, false, false, true}, sixteen[4] = {true, true, false, false};
  for (int t = 0; t < 4; ++t) {
    // The fourth argument is true for every track but the raw track 2, and the fifth is true only
    // for the transform track 1.
    options.tracks[t].format = vexw::AudioFormatWord(rates[t], stereo[t], sixteen[t], t != 2, t == 1);
    int fb = vexw::SampleFrameBytes(stereo[t], sixteen[t]);
    uint32_t bps = rates[t] * fb;
    if (t == 1) {
      // Samples for six 50 ms frames: 22050 * 6 * 5000 / 100000 = 6615.
      std::vector<int16_t> s(rates[t] * frames * period / 100000);
      for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(6000 * std::sin(i * 0.05) + int(rng() % 301) - 150);
      options.tracks[t].chunks = vexw::TransformAudioBodies(s, rates[t], 1, period, frames);
      continue;
    }
    // Byte count rounded down to whole sample frames. Track 0 gets 88200 * 6 * 5000 / 100000 =
    // 26460 bytes; track 3 gets 6615, cut to 6614.
    std::vector<uint8_t> pcm(size_t(bps) * frames * period / 100000 / fb * fb);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(100 * std::sin(i * 0.01) + (rng() % 7));
    // Each per-frame piece becomes one chunk of the track, raw or delta coded.
    auto pieces = vexw::SplitPcmByFrame(pcm, bps, period, frames, fb);
    for (auto& piece : pieces) {
      std::vector<uint8_t> body;
      if (t == 2) {
        body = vexw::RawAudioBody(piece);
      } else {
        ASSERT_TRUE(vexw::DeltaAudioBody(piece, stereo[t], sixteen[t], &body));
      }
      options.tracks[t].chunks.push_back(body);
    }
  }
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::string path = WriteTemp("audio.vxl", movie);
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  for (int t = 0; t < 4; ++t) {
    std::string wav = ::testing::TempDir() + "ref_audio_" + std::to_string(t) + ".wav";
    int status = -1;
    std::string out = RunTool(std::string(VEX_TOOL_PATH) + " audio " + path + " --track " +
                              std::to_string(t) + " -o " + wav + " --force 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << out;
    Wav w;
    ASSERT_TRUE(ReadWav(wav, &w)) << "track " << t;
    ref::TrackRef track(m.audio_format[t]);
    std::vector<uint8_t> want;
    // Frames 0 .. frame_count-1 only; the ring frame at index frame_count is left out, matching
    // the tool's export.
    for (uint32_t f = 0; f < m.frame_count; ++f) {  // the ring frame is not exported
      const ref::Frame& fr = m.frames[f];
      if (fr.audio_bytes[t]) track.Chunk(m.bytes.data() + fr.audio[t], fr.audio_bytes[t], &want);
    }
    EXPECT_EQ(w.channels, stereo[t] ? 2 : 1) << "track " << t;
    // The transform track is expected as 16-bit although its format word was built with sixteen
    // false, because TrackRef::sixteen reports true for transform tracks.
    EXPECT_EQ(w.bits, (sixteen[t] || t == 1) ? 16 : 8) << "track " << t;
    EXPECT_EQ(w.rate, rates[t]) << "track " << t;
    ASSERT_EQ(w.data.size(), want.size()) << "track " << t;
    // Transform samples may differ by 1 from the reference; every other track must match byte for
    // byte.
    if (t == 1) {
      int worst = 0;
      for (size_t i = 0; i + 1 < want.size(); i += 2) {
        // Little-endian signed 16-bit samples from both buffers.
        int a = int16_t(w.data[i] | w.data[i + 1] << 8), b = int16_t(want[i] | want[i + 1] << 8);
        worst = std::max(worst, std::abs(a - b));
      }
      EXPECT_LE(worst, 1) << "transform track";
    } else {
      EXPECT_TRUE(w.data == want) << "track " << t;
    }
  }
}

}  // namespace
