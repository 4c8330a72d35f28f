// `vex encode` from videos: frame timing on the input's time stamps, parts of
// the input, sound in step with the pictures, standard input, the size target,
// the report, and the refusals. Clips come from our own Y4M writer below or
// from Debian's ffmpeg and its built-in test sources; movies are read back
// with the embedder's decoder (vex/decoder.h), not with the encoder's check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vex/decoder.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encode_test_util.h"
#include "encoder/encode_movie.h"
#include "encoder/encode_png.h"
#include "encoder/encode_rate.h"
#include "encoder/encode_sound.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

int CmdEncode(int argc, char** argv);

namespace {

using enctest::TempDir;

using Result = enctest::ToolRun;

Result Encode(const std::vector<std::string>& args) { return enctest::Tool(CmdEncode, "encode", args); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A grey Y4M clip (4:4:4): frame k has luma levels[k] everywhere.
void WriteGreyY4m(const std::string& path, uint32_t w, uint32_t h, int fps, const std::vector<uint8_t>& levels) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "YUV4MPEG2 W%u H%u F%d:1 Ip A1:1 C444\n", w, h, fps);
  std::vector<uint8_t> planes(size_t{w} * h * 3, 128);
  for (uint8_t y : levels) {
    std::fill(planes.begin(), planes.begin() + size_t{w} * h, y);
    std::fputs("FRAME\n", f);
    std::fwrite(planes.data(), 1, planes.size(), f);
  }
  std::fclose(f);
}

// Luma level of input frame k in the timing clips: far enough apart that a
// decoded frame names its input frame beyond doubt.
uint8_t Level(int k) { return static_cast<uint8_t>(24 + 9 * k); }

struct Movie {
  vex_info info{};
  std::vector<std::vector<uint8_t>> rgb;    // per frame, RGB24
  std::vector<std::vector<int16_t>> sound;  // per track, interleaved
};

Movie Decode(const std::string& path) {
  Movie m;
  vex_decoder* dec = nullptr;
  char reason[200] = "";
  EXPECT_EQ(vex_decoder_open_file(&dec, path.c_str(), nullptr, reason, sizeof reason), VEX_OK) << reason;
  if (!dec) return m;
  EXPECT_EQ(vex_decoder_info(dec, &m.info), VEX_OK);
  std::vector<uint8_t> picture(size_t{m.info.width} * m.info.height * 3);
  while (vex_decoder_next_frame(dec, picture.data(), m.info.width * 3, VEX_PIXEL_RGB24, nullptr) == VEX_OK)
    m.rgb.push_back(picture);
  for (int t = 0; t < m.info.track_count; ++t) {
    std::vector<int16_t> all, block(4096 * 2);
    size_t got = 0;
    while (vex_decoder_read_audio(dec, m.info.tracks[t].index, block.data(), 4096, &got) == VEX_OK)
      all.insert(all.end(), block.begin(), block.begin() + got * m.info.tracks[t].channels);
    m.sound.push_back(std::move(all));
  }
  vex_decoder_close(dec);
  return m;
}

// The input frame a decoded grey picture shows: the nearest level after the
// limited-range luma is widened to full-range RGB.
int InputFrame(const std::vector<uint8_t>& rgb, int levels) {
  double mean = 0;
  for (uint8_t v : rgb) mean += v;
  mean /= double(rgb.size());
  int best = -1;
  double nearest = 1e9;
  for (int k = 0; k < levels; ++k) {
    const double want = (Level(k) - 16) * 255.0 / 219.0;
    if (std::fabs(want - mean) < nearest) nearest = std::fabs(want - mean), best = k;
  }
  return nearest < 4 ? best : -1;
}

// Sample frames of track t that belong to the movie's own time: what the
// decoder gives less the lead the movie carries ahead for the sound device.
double SoundSeconds(const Movie& m, int t) {
  const uint32_t rate = m.info.tracks[t].rate;
  const int channels = m.info.tracks[t].channels;
  const uint32_t period = static_cast<uint32_t>(uint64_t{m.info.period_num} * 100000 / m.info.period_den);
  const uint32_t lead = vexenc::SensibleAudioLead(rate * channels * 2, period) / (channels * 2);
  return double(m.sound[t].size() / channels - lead) / rate;
}

std::vector<int> InputFrames(const Movie& m, int levels) {
  std::vector<int> out;
  for (const auto& p : m.rgb) out.push_back(InputFrame(p, levels));
  return out;
}

// Frames dropped or repeated on the time stamps, parts taken, on a 2-second
// clip of 20 frames at 10 per second. Output frame k shows the input frame on
// screen at start + k / fps (hand-worked below).
TEST(EncodeVideo, FramesFollowTheInputTimeStamps) {
  TempDir dir;
  std::vector<uint8_t> levels;
  for (int k = 0; k < 20; ++k) levels.push_back(Level(k));
  const std::string clip = dir / "grey.y4m";
  WriteGreyY4m(clip, 32, 24, 10, levels);
  struct Case {
    std::vector<std::string> args;
    std::vector<int> frames;
    uint32_t period_num, period_den;
  };
  std::vector<int> all, halves, doubled;
  for (int k = 0; k < 20; ++k) all.push_back(k);
  for (int k = 0; k < 20; k += 2) halves.push_back(k);
  for (int k = 0; k < 40; ++k) doubled.push_back(k / 2);
  const Case cases[] = {
      {{}, all, 1, 10},
      {{"--fps", "5"}, halves, 1, 5},
      {{"--fps", "20"}, doubled, 1, 20},
      {{"--fps", "4"}, {0, 2, 5, 7, 10, 12, 15, 17}, 1, 4},  // floor(2.5 k)
      {{"--start", "0.5", "--duration", "1"}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 1, 10},
      {{"--start", "1.25", "--fps", "8"}, {12, 13, 15, 16, 17, 18}, 1, 8},   // floor(12.5 + 1.25 k)
      {{"--ms-per-frame", "250", "--duration", "1.1"}, {0, 2, 5, 7}, 1, 4},  // round(1.1 x 4) frames
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {clip, "-o", dir / "t.vxl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    ::unlink((dir / "t.vxl").c_str());
    const Result r = Encode(args);
    ASSERT_EQ(r.status, 0) << label << r.err;
    const Movie m = Decode(dir / "t.vxl");
    EXPECT_EQ(InputFrames(m, 20), c.frames) << label;
    EXPECT_EQ(m.info.period_num, c.period_num) << label;
    EXPECT_EQ(m.info.period_den, c.period_den) << label;
  }

  // Parts far into a file are reached by seeking: 24 frames at 4 per second,
  // 6 s, in Matroska (with an index) and in MPEG-TS (without one: a seek may
  // land late, and the reader then starts over from the beginning).
  levels.resize(24);
  for (int k = 0; k < 24; ++k) levels[k] = Level(k);
  WriteGreyY4m(dir / "long.y4m", 32, 24, 4, levels);
  Shell("ffmpeg -nostdin -v error -i " + Quote(dir / "long.y4m") + " -c:v ffv1 -g 4 " + Quote(dir / "long.mkv"));
  Shell("ffmpeg -nostdin -v error -i " + Quote(dir / "long.y4m") + " -c:v mpeg2video -q:v 1 -g 4 " +
        Quote(dir / "long.ts"));
  const Case seeking[] = {
      {{"--start", "3.5"}, {14, 15, 16, 17, 18, 19, 20, 21, 22, 23}, 1, 4},
      // floor(10.4 + k / 2)
      {{"--start", "2.6", "--fps", "8", "--duration", "1"}, {10, 10, 11, 11, 12, 12, 13, 13}, 1, 8},
  };
  for (const std::string file : {"long.mkv", "long.ts"}) {
    for (const Case& c : seeking) {
      std::vector<std::string> args = {dir / file, "-o", dir / "t.vxl"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      ::unlink((dir / "t.vxl").c_str());
      const Result r = Encode(args);
      ASSERT_EQ(r.status, 0) << file << " " << c.args[1] << r.err;
      EXPECT_EQ(InputFrames(Decode(dir / "t.vxl"), 24), c.frames) << file << " " << c.args[1];
    }
  }
}

// A Y4M and a Matroska file on standard input, through the built tool.
TEST(EncodeVideo, ReadsStandardInput) {
  TempDir dir;
  std::vector<uint8_t> levels;
  for (int k = 0; k < 12; ++k) levels.push_back(Level(k));
  const std::string clip = dir / "grey.y4m";
  WriteGreyY4m(clip, 32, 24, 6, levels);
  const std::string vex = VEX_TOOL_PATH;
  Shell("cat " + Quote(clip) + " | " + vex + " encode - -o " + Quote(dir / "a.vxl") + " > /dev/null");
  Shell("ffmpeg -nostdin -v error -i " + Quote(clip) + " -f lavfi -i sine=frequency=500:sample_rate=16000 -t 2 " +
        "-c:v ffv1 -c:a pcm_s16le -f matroska - | " + vex + " encode - -o " + Quote(dir / "b.vxl") + " > /dev/null");
  std::vector<int> all;
  for (int k = 0; k < 12; ++k) all.push_back(k);
  const Movie a = Decode(dir / "a.vxl");
  EXPECT_EQ(InputFrames(a, 12), all);
  EXPECT_EQ(a.info.track_count, 0);
  const Movie b = Decode(dir / "b.vxl");
  EXPECT_EQ(InputFrames(b, 12), all);
  ASSERT_EQ(b.info.track_count, 1);
  EXPECT_EQ(b.info.tracks[0].rate, 16000u);
  EXPECT_NEAR(SoundSeconds(b, 0), 2.0, 1 / 6.0);
}

// Peak memory of `vex encode - -o OUT` (kilobytes) fed the file `clip`
// through a pipe, as standard input is when nothing can be read twice; -1
// when it fails. A child's peak counts what it had before it became vex, so
// this process holds no clip while it forks and gives back its free memory.
long EncodePeakKb(const std::string& clip, const std::string& out, const std::vector<std::string>& options) {
  const int input = ::open(clip.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) return -1;
  ::malloc_trim(0);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return ::close(input), -1;
  std::vector<std::string> args{"vex", "encode", "-", "-o", out, "--force"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(input);
    ::dup2(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(VEX_TOOL_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  if (child < 0) return ::close(pipe_fds[1]), ::close(input), -1;
  // A child that gives up early closes the pipe: a failed write, not a signal.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  char piece[1 << 16];
  for (ssize_t got; (got = ::read(input, piece, sizeof piece)) > 0;) {
    ssize_t at = 0;
    while (at < got) {
      const ssize_t n = ::write(pipe_fds[1], piece + at, static_cast<size_t>(got - at));
      if (n <= 0) break;
      at += n;
    }
    if (at < got) break;
  }
  ::close(input);
  ::close(pipe_fds[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// A Y4M clip (4:4:4): a square moving over still coloured cells, so every
// picture differs from the one before yet codes small. `busy`: the cells are
// 3 pixels wide and pan a pixel a frame, so every block changes, most with
// more than two colours.
std::vector<uint8_t> MovingSquare(uint32_t w, uint32_t h, int frames, bool busy = false) {
  const std::string header = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F15:1 Ip A1:1 C444\n";
  std::vector<uint8_t> clip(header.begin(), header.end());
  const size_t plane = size_t{w} * h;
  std::vector<uint8_t> planes(plane * 3);
  for (int k = 0; k < frames; ++k) {
    const uint32_t left = 2 * k % (w - 24), top = h / 3;
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const bool square = x >= left && x < left + 24 && y >= top && y < top + 24;
        const uint32_t cell = busy ? (x + k) / 3 + y / 3 * 7 : x / 16 + y / 16 * 7;
        planes[size_t{y} * w + x] = static_cast<uint8_t>(square ? 235 : 40 + 20 * (cell % 9));
        planes[plane + size_t{y} * w + x] = static_cast<uint8_t>(square ? 128 : 64 + 32 * (cell % 5));
        planes[2 * plane + size_t{y} * w + x] = static_cast<uint8_t>(square ? 128 : 64 + 32 * (cell / 5 % 5));
      }
    }
    for (char c : std::string("FRAME\n")) clip.push_back(static_cast<uint8_t>(c));
    clip.insert(clip.end(), planes.begin(), planes.end());
  }
  return clip;
}

// Pictures, block runs and the movie itself go to files, not memory: five
// times the frames from a pipe take the memory of one time, in each palette
// mode and with a size target. Kept in memory, the block runs and the movie
// of this busy clip cost some 280 KB a frame (160 more frames, some 45 MB),
// the pictures some 300 KB. What may still grow is bounded: the trees' tables
// as more distinct values turn up.
TEST(EncodeVideo, MemoryDoesNotGrowWithTheFrameCount) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's quarantine keeps freed memory resident, so the
  // tool's peak grows with everything it ever allocated.
  GTEST_SKIP() << "peak memory means nothing under the address sanitizer";
#endif
  TempDir dir;
  const std::string short_clip = dir / "short.y4m", long_clip = dir / "long.y4m";
  for (const auto& [path, frames] : {std::pair{short_clip, 40}, std::pair{long_clip, 200}}) {
    const std::vector<uint8_t> clip = MovingSquare(320, 240, frames, true);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(clip.data()), clip.size());
  }
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--palette", "global"}, {"--palette", "per-scene", "--dither"}, {"--bitrate", "2000"}};
  for (const auto& options : modes) {
    std::string name = "default";
    for (const auto& o : options) name += " " + o;
    SCOPED_TRACE(name);
    const long short_kb = EncodePeakKb(short_clip, dir / "short.vxl", options);
    const long long_kb = EncodePeakKb(long_clip, dir / "long.vxl", options);
    ASSERT_GT(short_kb, 0);
    ASSERT_GT(long_kb, 0);
    // The bound leaves room for what threads and their allocator arenas add
    // by timing alone: 2.5-8.6 MB measured between runs of the same input.
    EXPECT_LT(long_kb, short_kb + 12 * 1024) << short_kb << " KB for 40 frames, " << long_kb << " KB for 200";
    EXPECT_EQ(Decode(dir / "long.vxl").rgb.size(), 200u);
  }
}

// Sound waits in temporary files too: a clip with five minutes of CD-rate
// stereo, plus as long a sound file as a second track, takes the memory of one
// with twenty seconds (the picture stands still, so its word trees do not grow
// either). Held in memory (decoded, copied to its track, cut to the
// movie's length, coded, decoded again for the check), the two tracks' five
// minutes cost 350-400 MB.
TEST(EncodeVideo, MemoryDoesNotGrowWithTheSoundsLength) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory means nothing under the address sanitizer";
#endif
  TempDir dir;
  for (int seconds : {20, 300}) {
    const std::string tag = std::to_string(seconds);
    Shell("ffmpeg -nostdin -v error -f lavfi -i color=c=0x336699:size=32x24:rate=5 -f lavfi -i sine=frequency=440:sample_rate=44100"
          " -ac 2 -t " + tag + " -c:v rawvideo -c:a pcm_s16le -f nut " + Quote(dir / (tag + ".nut")));
    Shell("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=660:sample_rate=44100 -ac 2 -t " + tag + " " +
          Quote(dir / (tag + ".wav")));
  }
  for (const char* codec : {"delta", "transform"}) {
    SCOPED_TRACE(codec);
    long kb[2] = {};
    int k = 0;
    for (const char* tag : {"20", "300"}) {
      const std::string wav = dir / (std::string(tag) + ".wav");
      kb[k] = EncodePeakKb(dir / (std::string(tag) + ".nut"), dir / "out.vxl",
                           {"--rate", "44100", "--audio", wav, "--audio-codec", codec});
      ASSERT_GT(kb[k], 0) << tag;
      ++k;
    }
    EXPECT_LT(kb[1], kb[0] + 12 * 1024) << kb[0] << " KB for 20 s, " << kb[1] << " KB for 300 s";
    const Movie m = Decode(dir / "out.vxl");
    ASSERT_EQ(m.info.track_count, 2);
    EXPECT_NEAR(SoundSeconds(m, 0), 300.0, 0.5);
    EXPECT_NEAR(SoundSeconds(m, 1), 300.0, 0.5);
  }
}

// Sound and pictures stay in step through a part and a new frame rate: the
// clip turns bright and loud at 3 s; the movie starts at 2.5 s (far enough
// in for the reader to seek rather than decode all before it).
TEST(EncodeVideo, SoundStaysInStepWithThePictures) {
  TempDir dir;
  std::vector<uint8_t> levels;
  for (int k = 0; k < 40; ++k) levels.push_back(Level(k < 30 ? 0 : 15));
  WriteGreyY4m(dir / "step.y4m", 32, 24, 10, levels);
  std::vector<int16_t> samples;  // stereo at 16000 Hz, a square wave from 3 s on
  for (int i = 0; i < 64000; ++i) {
    const int16_t s = i < 48000 ? 0 : ((i / 20) % 2 ? 12000 : -12000);
    samples.push_back(s);
    samples.push_back(s);
  }
  std::string why;
  ASSERT_TRUE(vexenc::WriteWav16(dir / "step.wav", 16000, 2, samples, &why)) << why;
  const std::string clip = dir / "step.mkv";
  Shell("ffmpeg -nostdin -v error -i " + Quote(dir / "step.y4m") + " -i " + Quote(dir / "step.wav") +
        " -c:v ffv1 -g 10 -c:a pcm_s16le " + Quote(clip));
  struct Case {
    std::vector<std::string> args;
    uint32_t rate;
    int channels;
  };
  const Case cases[] = {
      {{}, 16000, 2},
      {{"--mono", "--rate", "11025"}, 11025, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {clip, "-o", dir / "s.vxl", "--start", "2.5", "--fps", "20"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::unlink((dir / "s.vxl").c_str());
    const Result r = Encode(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = Decode(dir / "s.vxl");
    ASSERT_EQ(m.rgb.size(), 30u);
    int bright = -1;
    for (size_t k = 0; k < m.rgb.size() && bright < 0; ++k)
      if (InputFrame(m.rgb[k], 20) == 15) bright = int(k);
    EXPECT_EQ(bright, 10);  // 0.5 s after the start, at 20 frames per second
    ASSERT_EQ(m.info.track_count, 1);
    EXPECT_EQ(m.info.tracks[0].rate, c.rate);
    EXPECT_EQ(m.info.tracks[0].channels, c.channels);
    const std::vector<int16_t>& s = m.sound[0];
    size_t loud = 0;
    while (loud < s.size() && std::abs(s[loud]) < 4000) ++loud;
    const double loud_at = double(loud / c.channels) / c.rate;
    EXPECT_NEAR(loud_at, 0.5, 0.002);
    EXPECT_NEAR(SoundSeconds(m, 0), 1.5, 0.05);  // the movie's 30 frames
  }
}

// A file cut short gives the pictures it holds, in their places, and says
// that it ended early; a damaged one never crashes the reader.
TEST(EncodeVideo, CutOrDamagedInput) {
  TempDir dir;
  std::vector<uint8_t> levels;
  for (int k = 0; k < 20; ++k) levels.push_back(Level(k));
  WriteGreyY4m(dir / "grey.y4m", 32, 24, 10, levels);
  Shell("ffmpeg -nostdin -v error -i " + Quote(dir / "grey.y4m") + " -c:v ffv1 " + Quote(dir / "grey.mkv"));
  std::vector<uint8_t> bytes = ReadAll(dir / "grey.mkv");
  {
    std::ofstream(dir / "cut.mkv", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
  }
  Result r = Encode({dir / "cut.mkv", "-o", dir / "cut.vxl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("before the 2.00 s the input's header gives"), std::string::npos) << r.err;
  const std::vector<int> frames = InputFrames(Decode(dir / "cut.vxl"), 20);
  ASSERT_GE(frames.size(), 2u);
  ASSERT_LT(frames.size(), 20u);
  for (size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(frames[k], int(k));

  // Bytes overwritten all through the frames: any outcome but a crash or a
  // movie that does not play.
  for (size_t i = 600; i < bytes.size(); i += 97) bytes[i] = static_cast<uint8_t>(bytes[i] * 31 + 7);
  { std::ofstream(dir / "bad.mkv", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
  r = Encode({dir / "bad.mkv", "-o", dir / "bad.vxl"});
  if (r.status == 0)
    EXPECT_GT(Decode(dir / "bad.vxl").rgb.size(), 0u);
  else
    EXPECT_FALSE(Exists(dir / "bad.vxl"));
}

// Zero crossings per second of a track's first channel: names a tone.
double Crossings(const std::vector<int16_t>& s, int channels, uint32_t rate, size_t frames) {
  int n = 0;
  for (size_t i = 1; i < frames; ++i) n += (s[(i - 1) * channels] < 0) != (s[i * channels] < 0);
  return n * double(rate) / double(frames);
}

// A second of test pictures with two sound streams: 300 Hz at 16000 Hz and
// 1000 Hz at 22050 Hz.
std::string TwoToneClip(const TempDir& dir) {
  const std::string clip = dir / "two.mkv";
  Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=32x24:rate=10:duration=1 -f lavfi -i "
        "sine=frequency=300:sample_rate=16000:duration=1 -f lavfi -i sine=frequency=1000:sample_rate=22050:duration=1 "
        "-map 0 -map 1 -map 2 -c:v ffv1 -c:a pcm_s16le " +
        Quote(clip));
  return clip;
}

// The video's audio streams chosen by number become the first tracks, in the
// order asked, each with its own tone; --audio files follow them; the
// codec given last applies to the video's tracks too.
TEST(EncodeVideo, AudioStreamsAreChosenAndOrdered) {
  TempDir dir;
  const std::string clip = TwoToneClip(dir);
  std::vector<int16_t> tone;
  for (int i = 0; i < 8000; ++i) tone.push_back(int16_t(8000 * std::sin(2 * M_PI * 2000 * i / 8000.0 + 0.1)));
  std::string why;
  ASSERT_TRUE(vexenc::WriteWav16(dir / "tone.wav", 8000, 1, tone, &why)) << why;
  struct Case {
    std::vector<std::string> args;
    std::vector<double> tones;  // per track
    std::vector<uint32_t> rates;
    vex_codec codec;
  };
  const Case cases[] = {
      {{}, {300, 1000}, {16000, 22050}, VEX_CODEC_DELTA},
      {{"--audio-streams", "1,0", "--audio-codec", "raw"}, {1000, 300}, {22050, 16000}, VEX_CODEC_RAW},
      {{"--audio-streams", "1", "--audio", dir / "tone.wav"}, {1000, 2000}, {22050, 8000}, VEX_CODEC_DELTA},
      {{"--audio-streams", "none"}, {}, {}, VEX_CODEC_DELTA},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {clip, "-o", dir / "a.vxl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ::unlink((dir / "a.vxl").c_str());
    const Result r = Encode(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Movie m = Decode(dir / "a.vxl");
    ASSERT_EQ(size_t(m.info.track_count), c.tones.size());
    for (size_t t = 0; t < c.tones.size(); ++t) {
      const uint32_t rate = m.info.tracks[t].rate;
      EXPECT_EQ(rate, c.rates[t]);
      EXPECT_NEAR(Crossings(m.sound[t], 1, rate, rate * 9 / 10), 2 * c.tones[t], 2 * c.tones[t] * 0.02) << t;
      const bool from_file = c.args.size() > 2 && c.args[2] == "--audio" && t + 1 == c.tones.size();
      if (!from_file) {
        EXPECT_EQ(m.info.tracks[t].codec, c.codec) << t;
      }
    }
  }
}

// Sound files libsndfile does not read (AAC in MP4, Opus in Matroska) or
// reads with more channels than a track holds (six in a WAV) come through
// FFmpeg: each becomes a track at its own rate with its tone, the six
// channels mixed down to two; a file that holds no sound is one clear error.
TEST(EncodeVideo, SoundFilesOfAnyKindFfmpegReads) {
  TempDir dir;
  Shell("ffmpeg -nostdin -v error -f lavfi -i color=c=0x336699:size=32x24:rate=10:duration=1 -c:v ffv1 " +
        Quote(dir / "pic.mkv"));
  Shell("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=500:sample_rate=44100:duration=1.5 -c:a aac " +
        Quote(dir / "speech.m4a"));
  Shell("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=700:sample_rate=48000:duration=1.5 -ac 2 -c:a libopus " +
        Quote(dir / "music.mka"));
  Shell("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=900:sample_rate=32000:duration=1.5 -af "
        "\"pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0\" -c:a pcm_s16le " +
        Quote(dir / "six.wav"));
  const Result r = Encode({dir / "pic.mkv", "--audio-streams", "none", "--audio", dir / "speech.m4a", "--audio",
                           dir / "music.mka", "--audio", dir / "six.wav", "-o", dir / "m.vxl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Movie m = Decode(dir / "m.vxl");
  ASSERT_EQ(m.info.track_count, 3);
  const struct {
    uint32_t rate;
    int channels;
    double tone;
  } want[] = {{44100, 1, 500}, {48000, 2, 700}, {32000, 2, 900}};
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(m.info.tracks[t].rate, want[t].rate);
    EXPECT_EQ(m.info.tracks[t].channels, want[t].channels);
    const uint32_t rate = m.info.tracks[t].rate;
    // From 0.2 s on: the encoders' own start-up delay lies before it.
    std::vector<int16_t> part(m.sound[t].begin() + rate / 5 * want[t].channels, m.sound[t].end());
    EXPECT_NEAR(Crossings(part, want[t].channels, rate, rate * 7 / 10), 2 * want[t].tone, 2 * want[t].tone * 0.03);
  }

  std::ofstream(dir / "words.txt") << "no sound in here\n";
  const Result bad = Encode({dir / "pic.mkv", "--audio", dir / "words.txt", "-o", dir / "bad.vxl"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("words.txt"), std::string::npos) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_FALSE(Exists(dir / "bad.vxl"));
}

// With --like, a video is scaled to the reference's stored size and taken
// at its frame rate, and its audio streams go to the reference's tracks in
// order, each at its track's rate, channels, sample size and codec.
TEST(EncodeVideo, LikeScalesAndFillsTheReferencesTracks) {
  TempDir dir;
  const std::string clip = TwoToneClip(dir);
  vexw::EncodeOptions o;
  o.version = 2;
  o.frame_rate = -5000;  // 20 frames per second
  o.row_mode = vexw::kFlagYInterlaced;
  o.tracks[2].format = vexw::AudioFormatWord(8000, true, false, false);
  o.tracks[2].lead = 1600;
  o.tracks[5].format = vexw::AudioFormatWord(11025, false, true, true, true);
  o.tracks[5].lead = 4000;
  vexw::Picture p;
  p.width = 16;
  p.height = 8;
  p.pixels.assign(16 * 8, 1);
  std::string error;
  std::vector<uint8_t> ref;
  ASSERT_TRUE(vexw::EncodePictures({p, p, p}, o, &ref, &error)) << error;
  std::ofstream(dir / "ref.vxl", std::ios::binary).write(reinterpret_cast<const char*>(ref.data()), ref.size());

  const Result r = Encode({clip, "-o", dir / "a.vxl", "--like", dir / "ref.vxl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Movie m = Decode(dir / "a.vxl");
  EXPECT_EQ(m.info.width, 16u);
  EXPECT_EQ(m.info.height, 16u);  // 8 stored rows shown interlaced
  EXPECT_EQ(m.rgb.size(), 20u);
  ASSERT_EQ(m.info.track_count, 2);
  const int numbers[2] = {2, 5};
  const double tones[2] = {300, 1000};
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(m.info.tracks[t].index, numbers[t]);
    const uint32_t rate = m.info.tracks[t].rate;
    const int channels = m.info.tracks[t].channels;
    EXPECT_NEAR(Crossings(m.sound[t], channels, rate, rate * 9 / 10), 2 * tones[t], 2 * tones[t] * 0.03) << t;
  }
  const std::vector<uint8_t> movie = ReadAll(dir / "a.vxl");
  ASSERT_GE(movie.size(), 104u);
  EXPECT_EQ(std::memcmp(movie.data(), ref.data(), 4), 0);  // VXL2
  for (size_t at : {16, 20, 24 + 4 * 2, 24 + 4 * 5, 72 + 4 * 2, 72 + 4 * 5})  // rate, flags, leads, formats
    EXPECT_EQ(std::memcmp(movie.data() + at, ref.data() + at, 4), 0) << "header offset " << at;
}

// The case: a 10-second MP4 from ffmpeg's test sources, scaled to
// 320x240. Frame count, duration and sound length match the clip within one
// frame; the pictures reach 30 dB against ffmpeg's own decoding of the clip
// scaled the same way (Lanczos, accurate rounding, full chroma).
TEST(EncodeVideo, TenSecondMp4MatchesTheClip) {
  TempDir dir;
  const std::string clip = dir / "clip.mp4";
  Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x480:rate=25:duration=10 -f lavfi -i "
      "sine=frequency=440:sample_rate=44100:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
      Quote(clip));
  const Result r = Encode({clip, "-o", dir / "clip.vxl", "--size", "320x240"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Movie m = Decode(dir / "clip.vxl");
  EXPECT_NEAR(double(m.info.frame_count), 250, 1);
  EXPECT_NEAR(double(m.info.duration_us), 10e6, 40000);
  ASSERT_EQ(m.info.track_count, 1);
  EXPECT_EQ(m.info.tracks[0].rate, 44100u);
  EXPECT_NEAR(SoundSeconds(m, 0), 10.0, 1 / 25.0);
  // The tone itself ends where the clip ends, not merely the track.
  size_t last = m.sound[0].size();
  while (last > 0 && std::abs(m.sound[0][last - 1]) < 300) --last;
  EXPECT_NEAR(double(last), 441000, 44100 / 25);

  Shell("ffmpeg -nostdin -v error -i " + Quote(clip) +
        " -vf scale=320:240:flags=lanczos+accurate_rnd+full_chroma_int -pix_fmt rgb24 -f rawvideo " +
        Quote(dir / "frames.rgb"));
  const std::vector<uint8_t> frames = ReadAll(dir / "frames.rgb");
  const size_t bytes = 320 * 240 * 3;
  ASSERT_EQ(frames.size() / bytes, m.rgb.size());
  double psnr = 0;
  for (size_t k = 0; k < m.rgb.size(); ++k) {
    double sq = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const double d = double(m.rgb[k][i]) - frames[k * bytes + i];
      sq += d * d;
    }
    psnr += vexenc::Psnr(sq, bytes);
  }
  psnr /= double(m.rgb.size());
  EXPECT_GE(psnr, 30.0);
  std::printf("PSNR against ffmpeg's frames: %.2f dB\n", psnr);
}

// --target-size and --bitrate land within 5% below the target on three
// different clips; the target lies between the sizes at quality 0 and 100.
// The clips are long enough for the search to guess from a sample of their
// pictures, so the movie itself is coded at most three times (full quality,
// a guess and one correction), four on the least predictable (its game of
// life seeded, so that every run codes the same board). The fractal is long
// enough for the sparser sample of long movies.
TEST(EncodeVideo, SizeTargetIsMetOnThreeClips) {
  TempDir dir;
  struct Clip {
    std::string name, source;
    bool bitrate;
    int encodings;  // at most; the game of life is a sample's worst case
    int seconds;    // at 12 pictures a second
  };
  const Clip clips[] = {
      {"testsrc2", "-f lavfi -i testsrc2=size=160x120:rate=12 -f lavfi -i sine=frequency=300:sample_rate=22050", false,
       3, 8},
      {"mandelbrot", "-f lavfi -i mandelbrot=size=160x120:rate=12", true, 3, 11},
      {"bars",
       "-f lavfi -i smptebars=size=160x120:rate=12 -f lavfi -i life=size=160x120:rate=12:seed=5 -filter_complex "
       "[0:v][1:v]blend=all_mode=average",
       false, 4, 8},
  };
  for (const Clip& c : clips) {
    const std::string clip = dir / (c.name + ".mkv");
    Shell("ffmpeg -nostdin -v error " + c.source + " -t " + std::to_string(c.seconds) + " -c:v ffv1 -c:a flac " +
          Quote(clip));
    uint64_t size[2] = {0, 0};
    for (int q : {0, 100}) {
      const std::string out = dir / (c.name + std::to_string(q) + ".vxl");
      ASSERT_EQ(Encode({clip, "-o", out, "--quality", std::to_string(q)}).status, 0) << c.name;
      size[q ? 1 : 0] = ReadAll(out).size();
    }
    ASSERT_LT(size[0], size[1]) << c.name;
    const uint64_t target = size[0] + (size[1] - size[0]) * 2 / 5;
    const std::string out = dir / (c.name + ".vxl");
    std::vector<std::string> args = {clip, "-o", out, "--report", "json"};
    if (c.bitrate) {
      char kbps[32];
      std::snprintf(kbps, sizeof kbps, "%.3f", target * 8 / 1000.0 / c.seconds);
      args.insert(args.end(), {"--bitrate", kbps});
    } else {
      args.insert(args.end(), {"--target-size", std::to_string(target)});
    }
    const Result r = Encode(args);
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const double got = double(ReadAll(out).size());
    EXPECT_LE(got, target * 1.0005) << c.name;  // --bitrate rounds the kilobits
    EXPECT_GE(got, target * 0.95) << c.name;
    EXPECT_NE(r.out.find("\"reached\": true"), std::string::npos) << c.name << r.out;
    EXPECT_NE(r.out.find("\"bytes\": " + std::to_string(uint64_t(got)) + ","), std::string::npos) << r.out;
    EXPECT_EQ(Decode(out).rgb.size(), 12u * c.seconds) << c.name;
    const size_t at = r.out.find("\"encodings\": ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::atoi(r.out.c_str() + at + 13), c.encodings) << c.name << r.out;
  }
}

// A clip with one second of noise in it: at the size target's quality that
// second is busier than the read-ahead the player gives the movie (a quarter
// of it), so the size target lowers that second until it fits.
TEST(EncodeVideo, SizeTargetKeepsTheBusiestSecondInTheReadAhead) {
  TempDir dir;
  const std::string clip = dir / "burst.mkv";
  Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=10:duration=10 -f lavfi -i "
      "nullsrc=size=160x120:rate=10:duration=10 -filter_complex "
      "\"[1:v]geq=random(1)*255:128:128,format=yuv444p[n];[0:v]format=yuv444p[g];"
      "[g][n]overlay=enable='between(t,5,5.99)'\" -c:v ffv1 " +
      Quote(clip));
  const Result full = Encode({clip, "-o", dir / "full.vxl", "--report", "json"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_NE(full.out.find("\"fits\": false"), std::string::npos) << full.out;
  EXPECT_NE(full.err.find("may stall"), std::string::npos) << full.err;
  const uint64_t target = ReadAll(dir / "full.vxl").size() * 17 / 20;
  const Result r = Encode({clip, "-o", dir / "t.vxl", "--target-size", std::to_string(target), "--report", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"fits\": true"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\"capped_seconds\": 0"), std::string::npos) << r.out;
  const double got = double(ReadAll(dir / "t.vxl").size());
  EXPECT_LE(got, double(target));
  EXPECT_GE(got, 0.95 * target);
}

// A target above the size at full quality buys more palettes: on pictures
// whose colours drift (one palette serves them all poorly) the movie is
// larger than at full quality, still within the target, and closer to the
// input; palettes chosen on the command line stay as they are.
TEST(EncodeVideo, SizeTargetAboveFullQualityBuysPalettes) {
  TempDir dir;
  const uint32_t w = 64, h = 48, frames = 24;
  std::vector<std::string> inputs;
  for (uint32_t t = 0; t < frames; ++t) {
    vexenc::PngPicture p;
    p.width = w;
    p.height = h;
    p.rgb.resize(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t* c = &p.rgb[(size_t{y} * w + x) * 3];
        c[0] = static_cast<uint8_t>(127 + 120 * std::sin(x / 9.0 + t * 0.35));
        c[1] = static_cast<uint8_t>(127 + 120 * std::sin(y / 7.0 - t * 0.25));
        c[2] = static_cast<uint8_t>(127 + 120 * std::sin((x + 2.0 * y) / 23.0 + t * 0.5));
      }
    std::string why;
    inputs.push_back(dir / ("p" + std::to_string(100 + t) + ".png"));
    ASSERT_TRUE(vexenc::WritePng(inputs.back(), p, &why)) << why;
  }
  auto number = [](const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1.0 : std::atof(json.c_str() + at + key.size() + 4);
  };
  auto encode = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"-o", dir / name, "--report", "json"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Encode(args);
  };
  const Result full = encode("full.vxl", {});
  ASSERT_EQ(full.status, 0) << full.err;
  const uint64_t full_size = ReadAll(dir / "full.vxl").size();
  const uint64_t target = full_size * 3;
  const Result rich = encode("rich.vxl", {"--target-size", std::to_string(target)});
  ASSERT_EQ(rich.status, 0) << rich.err;
  const uint64_t rich_size = ReadAll(dir / "rich.vxl").size();
  EXPECT_GT(rich_size, full_size);
  EXPECT_LE(rich_size, target);
  EXPECT_GT(number(rich.out, "psnr"), number(full.out, "psnr") + 0.3) << full.out << rich.out;
  EXPECT_GT(number(rich.out, "palettes"), number(full.out, "palettes")) << rich.out;
  EXPECT_NE(rich.err.find("palettes (more than the quality alone chooses)"), std::string::npos) << rich.err;
  EXPECT_EQ(Decode(dir / "rich.vxl").rgb.size(), frames);

  // One palette asked for: one palette it is, at the size of full quality.
  const Result global = encode("global.vxl", {"--palette", "global", "--target-size", std::to_string(target)});
  ASSERT_EQ(global.status, 0) << global.err;
  EXPECT_EQ(number(global.out, "palettes"), 1) << global.out;
  EXPECT_NE(global.err.find("less than the target"), std::string::npos) << global.err;
}

// Refusals: each with a clear reason, and no movie left behind.
TEST(EncodeVideo, RefusesWithAReason) {
  TempDir dir;
  const std::string clip = dir / "c.mkv";
  Shell(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i "
      "sine=sample_rate=8000:duration=1 -c:v ffv1 -c:a pcm_s16le " +
      Quote(clip));
  { std::ofstream(dir / "notes.mp4") << "not a video at all\n"; }
  vexenc::PngPicture p;
  p.width = p.height = 4;
  p.rgb.assign(48, 100);
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "p.png", p, &why)) << why;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {{clip, "--size", "322x240"}, 2, "multiples of 4; 324x240 would do"},
      {{clip, "--size", "big"}, 2, "WIDTHxHEIGHT"},
      {{clip, "--size", "16388x4"}, 2, "at most 16384 pixels wide"},
      {{clip, "--size", "4x70000"}, 2, "at most 16384 pixels wide and 16384 high"},
      {{clip, "--audio-streams", "1"}, 2, "the input has 1 audio stream"},
      {{clip, "--target-size", "100", "--quality", "50"}, 2, "--quality does not go with it"},
      {{clip, "--target-size", "100", "--bitrate", "5"}, 2, "not both"},
      {{clip, "--target-size", "100"}, 1, "cannot be met"},
      {{dir / "notes.mp4"}, 1, "not a video"},
      {{dir / "missing.mp4"}, 1, "missing.mp4"},
      {{dir / "p.png", "--size", "64x48"}, 2, "applies to a video input"},
      {{clip, "--start", "5"}, 1, "holds no frame"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir / "out.vxl"});
    const Result r = Encode(args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "out.vxl")) << c.args[1];
  }
}

// The report's measures against hand-worked values.
TEST(EncodeReport, MeasuresAgainstHandWorkedValues) {
  // SSIM of flat pictures is the luminance term alone:
  // (2 x 100 x 50 + C1) / (100^2 + 50^2 + C1), C1 = (0.01 x 255)^2 = 6.5025.
  std::vector<uint8_t> a(16 * 16 * 3, 100), b(16 * 16 * 3, 50);
  EXPECT_NEAR(vexenc::Ssim(a.data(), 48, b.data(), 48, 16, 16), 10006.5025 / 12506.5025, 1e-9);
  EXPECT_DOUBLE_EQ(vexenc::Ssim(a.data(), 48, a.data(), 48, 16, 16), 1.0);
  // Smaller than one window: one window over the picture.
  EXPECT_NEAR(vexenc::Ssim(a.data(), 18, b.data(), 18, 6, 5), 10006.5025 / 12506.5025, 1e-9);

  // The windows summed from 4x4 cells give the plain way's measure, on
  // sizes that are and are not multiples of the cells, with rows apart by
  // more than their pixels; smooth and noisy pictures.
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{8u, 8u}, {16u, 12u}, {13u, 11u}, {64u, 9u}, {9u, 40u}, {101u, 67u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const size_t stride = 3 * w + 5;
    std::vector<uint8_t> x(stride * h), y(stride * h);
    for (size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<uint8_t>((i % stride) * 2 + i / stride);
      y[i] = static_cast<uint8_t>(x[i] + rng() % 40);
    }
    EXPECT_NEAR(vexenc::Ssim(x.data(), stride, y.data(), stride, w, h),
                vexenc::SsimPlain(x.data(), stride, y.data(), stride, w, h), 1e-12);
  }

  // The player's read-ahead: 10 frames, 70000 bytes, 100 ms each (busiest
  // second = all of it) get a 20480-byte ring, which the second overflows;
  // with 4 x total / 5 within the ring the movie is loaded whole.
  vexenc::ReadAhead r = vexenc::PlayerReadAhead(70000, 70000, 10000);
  EXPECT_FALSE(r.load_all);
  EXPECT_EQ(r.ring_bytes, 20480u);
  EXPECT_FALSE(r.fits);
  r = vexenc::PlayerReadAhead(15000, 15000, 10000);
  EXPECT_TRUE(r.load_all);
  EXPECT_TRUE(r.fits);
  r = vexenc::PlayerReadAhead(30000, 400000, 4000);  // a ring of the busiest second, in whole pages
  EXPECT_EQ(r.ring_bytes, 32768u);
  EXPECT_TRUE(r.fits);

  // Per-frame qualities: the fraction spread evenly, the cuts taken off.
  EXPECT_EQ(vexenc::FrameQualities(50.5, {0, 0, 0, 0}), (std::vector<uint8_t>{50, 51, 50, 51}));
  EXPECT_EQ(vexenc::FrameQualities(99.75, {0, 0, 0, 0}), (std::vector<uint8_t>{99, 100, 100, 100}));
  EXPECT_EQ(vexenc::FrameQualities(5, {0, 10, 0}), (std::vector<uint8_t>{5, 0, 5}));
  EXPECT_EQ(vexenc::FrameQualities(100, {0, 0}), (std::vector<uint8_t>{100, 100}));
}

}  // namespace
