// `vex audio FILE --track T -o OUT.wav` on writer-made movies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

// Entry point of the audio subcommand, called with argv[0] set to "audio". The tests expect 0 on
// success, 1 for an unreadable input, an absent track or an unwritable output, and 2 for a track
// number out of range or a missing --track.
int CmdAudio(int argc, char** argv);

namespace {

// The process id keeps concurrent test runs from sharing scratch files. An unset or empty TMPDIR
// falls back to /tmp, giving for example /tmp/vex_audio_4242_out.wav.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/vex_audio_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, because the stream reads nothing. The error
// test relies on this to check that no output was written.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// args is taken by value, so the inserted "audio" and the appended "--force" stay local. The char
// pointers point into args' strings, which live until CmdAudio returns.
int RunAudio(std::vector<std::string> args) {
  args.insert(args.begin(), "audio");
  args.push_back("--force");  // the test's own scratch names, used again and again
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return CmdAudio(int(argv.size()), argv.data());
}

// Reads an unsigned little-endian value of 1 to 4 bytes starting at `at`. For example, bytes 0x44
// 0xAC give 0xAC44 = 44100.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return v;
}

// Builds a movie of `frames` all-black 4x4 pictures with a single audio track at index `track`;
// each entry of bodies is that frame's chunk. EXPECT is used rather than ASSERT because gtest's
// fatal assertions only work in functions that return void.
std::vector<uint8_t> Movie(size_t frames, uint32_t format, std::vector<std::optional<std::vector<uint8_t>>> bodies,
                           bool ring = false, int track = 0) {
  vexw::Picture pic;
  pic.width = pic.height = 4;
  pic.pixels.assign(16, 0);
  pic.palette.fill(0);
  vexw::EncodeOptions opt;
  opt.ring_frame = ring;
  opt.tracks[track].format = format;
  opt.tracks[track].chunks = std::move(bodies);
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(std::vector<vexw::Picture>(frames, pic), opt, &movie, &error)) << error;
  return movie;
}

// TearDown removes both scratch files even when a case stops early, so each test starts without a
// stale movie or WAV.
class ExportTest : public testing::Test {
 protected:
  void TearDown() override {
    std::remove(movie_.c_str());
    std::remove(wav_.c_str());
  }
  std::string movie_ = TempPath("movie.vxl");
  std::string wav_ = TempPath("out.wav");
};

TEST_F(ExportTest, WritesEachCodecAsPcmWav) {
  std::vector<uint8_t> pcm8s;
  // uint8_t(i * 7) wraps modulo 256, so the byte values cycle through the whole range.
  for (int i = 0; i < 3000; ++i) pcm8s.push_back(uint8_t(i * 7));
  std::vector<uint8_t> pcm16;
  std::vector<int16_t> s16;
  // The same sine samples are kept twice: as little-endian bytes for the raw and delta encoders,
  // and as int16 values for the transform encoder.
  for (int i = 0; i < 4000; ++i) {
    int16_t v = int16_t(9000 * std::sin(i * 0.03));
    s16.push_back(v);
    pcm16.push_back(uint8_t(v));
    pcm16.push_back(uint8_t(uint16_t(v) >> 8));
  }
  struct Case {
    const char* name;
    uint32_t format;
    std::vector<std::optional<std::vector<uint8_t>>> bodies;
    uint32_t channels, bits;
    std::vector<uint8_t> expect;  // empty: only the size is known
    uint32_t expectBytes;
  };
  std::vector<Case> cases;
  {
    // 22050 is the byte rate of 11025 Hz stereo 8-bit sound. The chunk is split over the 4 frames
    // of the movie built below.
    auto pieces = vexw::SplitPcmByFrame(pcm8s, 22050, 10000, 4, 2);
    Case c{"raw 8-bit stereo", vexw::AudioFormatWord(11025, true, false, false), {}, 2, 8, pcm8s, 3000};
    for (auto& p : pieces) c.bodies.push_back(vexw::RawAudioBody(p));
    cases.push_back(c);
  }
  {
    auto pieces = vexw::SplitPcmByFrame(pcm16, 44100, 10000, 4, 2);
    // The delta case expects the decoded bytes to equal the input exactly: 4000 samples × 2 bytes
    // = 8000.
    Case c{"delta 16-bit mono", vexw::AudioFormatWord(22050, false, true, true), {}, 1, 16, pcm16, 8000};
    for (auto& p : pieces) {
      std::vector<uint8_t> body;
      EXPECT_TRUE(vexw::DeltaAudioBody(p, false, true, &body));
      c.bodies.push_back(body);
    }
    cases.push_back(c);
  }
  {
    // Transform: whole blocks of 960 samples, so 5 blocks for 4000 samples.
    Case c{"transform 16-bit mono", vexw::AudioFormatWord(22050, false, true, true, true),
           vexw::TransformAudioBodies(s16, 22050, 1, 10000, 4), 1, 16, {}, 5 * 1920};
    // expect is left empty, so this case checks only the data length: 5 blocks × 960 samples × 2
    // bytes = 9600.
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(movie_, Movie(4, c.format, c.bodies, /*ring=*/true));
    // A failing ASSERT returns from the whole test body, so the cases after it do not run.
    ASSERT_EQ(RunAudio({movie_, "--track", "0", "-o", wav_}), 0);
    std::vector<uint8_t> wav = ReadFile(wav_);
    // The data is read from offset 44, which assumes the canonical header with fmt and data as the
    // only chunks.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    // Offsets follow the WAV PCM header: 20 format tag (1 = PCM), 22 channels, 24 sample rate, 34
    // bits per sample, 40 data length, 4 RIFF length.
    EXPECT_EQ(Le(wav, 20, 2), 1u);
    EXPECT_EQ(Le(wav, 22, 2), c.channels);
    // The sample rate is the low 24 bits of the format word, for example 11025 or 22050.
    EXPECT_EQ(Le(wav, 24, 4), c.format & 0xFFFFFF);
    EXPECT_EQ(Le(wav, 34, 2), c.bits);
    EXPECT_EQ(Le(wav, 40, 4), c.expectBytes);
    // The RIFF length is the file size minus 8: 44 − 8 + data length.
    EXPECT_EQ(Le(wav, 4, 4), 36 + c.expectBytes);
    std::vector<uint8_t> data(wav.begin() + 44, wav.end());
    ASSERT_EQ(data.size(), c.expectBytes);
    if (!c.expect.empty()) {
      EXPECT_EQ(data, c.expect);
    }
  }
}

TEST_F(ExportTest, ErrorsExitWithAReasonAndLeaveNoFile) {
  WriteFile(movie_, Movie(2, vexw::AudioFormatWord(11025, false, false, false),
                          {vexw::RawAudioBody({1, 2}), vexw::RawAudioBody({3, 4})}));
  EXPECT_EQ(RunAudio({TempPath("missing.vxl"), "--track", "0", "-o", wav_}), 1);
  EXPECT_EQ(RunAudio({movie_, "--track", "3", "-o", wav_}), 1);  // not present
  // Track numbers out of range, and a missing --track, are argument errors (2); a valid track that
  // the movie lacks is a runtime failure (1).
  EXPECT_EQ(RunAudio({movie_, "--track", "9", "-o", wav_}), 2);
  EXPECT_EQ(RunAudio({movie_, "-o", wav_}), 2);
  // None of the failed runs above left an output file behind.
  EXPECT_TRUE(ReadFile(wav_).empty());
  EXPECT_EQ(RunAudio({movie_, "--track", "0", "-o", "/nonexistent-dir/x.wav"}), 1);
  // Not a movie.
  WriteFile(movie_, std::vector<uint8_t>(200, 0x41));
  EXPECT_EQ(RunAudio({movie_, "--track", "0", "-o", wav_}), 1);
  EXPECT_TRUE(ReadFile(wav_).empty());
}

}  // namespace
