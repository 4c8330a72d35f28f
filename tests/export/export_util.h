// Running the built `vex` and Debian's ffmpeg/ffprobe on movies made in code.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "test_files.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

namespace exptest {

namespace fs = std::filesystem;

using vextest::TempDir;
using vextest::RunShell;
inline std::string Quote(const std::string& s) { return vextest::ShellQuote(s); }
using RunResult = vextest::ProgramResult;

// Runs a shell command line; stdout is captured, stderr goes to `errFile` when given.
inline RunResult Shell(const std::string& command, const std::string& errFile = "") {
  return RunShell(command + (errFile.empty() ? "" : " 2>" + Quote(errFile)));
}

inline std::string Vex() { return Quote(VEX_TOOL_PATH); }

using vextest::ReadAll;
using vextest::ReadText;
using vextest::WriteAll;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The MD5 column of `vex framemd5`.
inline std::vector<std::string> VexMd5s(const std::string& movie, uint32_t loops = 1) {
  std::vector<std::string> md5s;
  for (const std::string& l : Lines(Shell(Vex() + " framemd5 " + Quote(movie) + " --loops " + std::to_string(loops)).out)) {
    md5s.push_back(l.substr(l.find(' ') + 1));
  }
  return md5s;
}

// Per-frame MD5s of the first picture stream, decoded by ffmpeg to RGB24.
inline std::vector<std::string> FfmpegMd5s(const std::string& file) {
  std::vector<std::string> md5s;
  for (const std::string& l :
       Lines(Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v:0 -f framemd5 -pix_fmt rgb24 -").out)) {
    if (l.empty() || l[0] == '#') continue;
    md5s.push_back(l.substr(l.find_last_of(", ") + 1));
  }
  return md5s;
}

// The raw RGB24 pictures ffmpeg decodes from a file, one after another.
inline std::vector<uint8_t> FfmpegRgb(const std::string& file) {
  auto out = Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:v:0 -f rawvideo -pix_fmt rgb24 -").out;
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Sound samples of one audio stream (by index among audio streams) in a raw format.
inline std::vector<uint8_t> FfmpegSound(const std::string& file, int audioIndex, const std::string& rawFormat) {
  auto out = Shell("ffmpeg -nostdin -v error -i " + Quote(file) + " -map 0:a:" + std::to_string(audioIndex) +
                 " -f " + rawFormat + " -")
                 .out;
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The samples `vex audio` writes for a track (the WAV's data), or empty.
inline std::vector<uint8_t> VexSound(const std::string& movie, int track, const std::string& scratch) {
  if (Shell(Vex() + " audio " + Quote(movie) + " --track " + std::to_string(track) + " -o " + Quote(scratch)).status)
    return {};
  auto wav = ReadAll(scratch);
  ::unlink(scratch.c_str());
  if (wav.size() < 44) return {};
  // The data chunk's own size: an odd one is followed by a pad byte.
  const size_t bytes = wav[40] | (wav[41] << 8) | (wav[42] << 16) | (size_t(wav[43]) << 24);
  if (bytes > wav.size() - 44) return {};
  return std::vector<uint8_t>(wav.begin() + 44, wav.begin() + 44 + static_cast<std::ptrdiff_t>(bytes));
}

// One ffprobe value per line for the selected entries (e.g. "stream=codec_name").
inline std::vector<std::string> Probe(const std::string& file, const std::string& entries,
                                      const std::string& select = "") {
  return Lines(Shell("ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") +
                   "-show_entries " + entries + " -of default=nw=1:nk=1 " + Quote(file))
                   .out);
}

// "HH:MM:SS.fffffffff" (Matroska's per-stream DURATION tag) in seconds.
inline double TagSeconds(const std::string& text) {
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// ---- movies made in code ----------------------------------------------------------

enum class Codec { kRaw, kDelta, kTransform };

struct TrackKind {
  int number;
  uint32_t rate;
  bool stereo;
  bool sixteen;
  Codec codec;
};

struct MovieRecipe {
  uint32_t width = 32, height = 16, frames = 6;
  int version = 2;
  int32_t frameRate = 100;  // > 0 ms, < 0 minus 10 us units
  bool ring = false;
  uint32_t rowMode = 0;     // vexw::kFlagYInterlaced / kFlagYDoubled
  std::vector<TrackKind> tracks;
  uint32_t seed = 1;
};

inline uint32_t PeriodOf(int32_t frameRate) {
  return frameRate > 0 ? static_cast<uint32_t>(frameRate) * 100 : static_cast<uint32_t>(-frameRate);
}

// A tone that moves in pitch, per track different, in the track's layout.
inline std::vector<uint8_t> TrackPcm(const TrackKind& t, uint32_t samples) {
  std::vector<uint8_t> pcm;
  const int ch = t.stereo ? 2 : 1;
  for (uint32_t i = 0; i < samples; ++i) {
    for (int c = 0; c < ch; ++c) {
      const double v = std::sin(i * (0.03 + 0.01 * t.number + 0.02 * c)) * 0.6;
      if (t.sixteen) {
        const int16_t s = static_cast<int16_t>(v * 32767);
        pcm.push_back(static_cast<uint8_t>(s & 0xFF));
        pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      } else {
        pcm.push_back(static_cast<uint8_t>(128 + v * 127));
      }
    }
  }
  return pcm;
}

inline std::vector<uint8_t> MakeMovie(const MovieRecipe& m) {
  std::mt19937 rng(m.seed);
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (auto& c : palette) c = static_cast<uint8_t>(rng() & 0xFC);
  for (uint32_t f = 0; f < m.frames; ++f) {
    if (f == 2) {
      for (int i = 0; i < 30; ++i) palette[i] = static_cast<uint8_t>(rng() & 0xFC);
    }
    vexw::Picture p;
    p.width = m.width;
    p.height = m.height;
    p.palette = palette;
    p.pixels.resize(static_cast<size_t>(m.width) * m.height);
    for (uint32_t y = 0; y < m.height; ++y)
      for (uint32_t x = 0; x < m.width; ++x) {
        uint8_t v = static_cast<uint8_t>(1 + (x / 4 + y / 4 + f) % 7);
        if ((x * 5 + y * 3 + f) % 13 == 0) v = static_cast<uint8_t>(rng() % 32);
        p.pixels[y * m.width + x] = v;
      }
    pictures.push_back(p);
  }
  vexw::EncodeOptions options;
  options.version = m.version;
  options.frame_rate = m.frameRate;
  options.ring_frame = m.ring;
  options.row_mode = m.rowMode;
  const uint32_t period = PeriodOf(m.frameRate);
  for (const TrackKind& t : m.tracks) {
    vexw::AudioTrackInput& in = options.tracks[t.number];
    const int frameBytes = vexw::SampleFrameBytes(t.stereo, t.sixteen || t.codec == Codec::kTransform);
    // A little more than the pictures last: the lead the player keeps queued.
    const uint32_t samples = static_cast<uint32_t>(uint64_t(t.rate) * period * m.frames / 100000) + t.rate / 10;
    in.lead = t.rate / 10 * frameBytes;
    if (t.codec == Codec::kTransform) {
      in.format = vexw::AudioFormatWord(t.rate, t.stereo, true, true, true);
      TrackKind sixteen = t;
      sixteen.sixteen = true;
      auto bytes = TrackPcm(sixteen, samples);
      std::vector<int16_t> s(bytes.size() / 2);
      for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      in.chunks = vexw::TransformAudioBodies(s, t.rate, t.stereo ? 2 : 1, period, m.frames);
      continue;
    }
    in.format = vexw::AudioFormatWord(t.rate, t.stereo, t.sixteen, t.codec == Codec::kDelta);
    auto pcm = TrackPcm(t, samples);
    auto pieces = vexw::SplitPcmByFrame(pcm, t.rate * frameBytes, period, m.frames, frameBytes);
    for (auto& piece : pieces) {
      if (piece.empty()) {
        in.chunks.push_back(std::nullopt);
      } else if (t.codec == Codec::kRaw) {
        in.chunks.push_back(vexw::RawAudioBody(piece));
      } else {
        std::vector<uint8_t> body;
        EXPECT_TRUE(vexw::DeltaAudioBody(piece, t.stereo, t.sixteen, &body));
        in.chunks.push_back(body);
      }
    }
  }
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  return movie;
}

}  // namespace exptest
