// Movies made with the movie writer for the decoder tests, the tool's outputs
// they are held against, and small helpers around the C API.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/decoder.h>
#include <vex/vex.h>

#include "test_files.h"
#include "writer_movies.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

#ifdef VEX_TEST_HAVE_TOOL
#include "vex/tool_common.h"

int CmdAudio(int argc, char** argv);
#endif

namespace apitest {

struct MovieRecipe {
  uint32_t frames = 12;
  uint32_t width = 64;
  uint32_t height = 32;  // stored
  int version = 2;
  uint32_t row_mode = 0;  // vexw::kFlagYInterlaced or kFlagYDoubled
  bool ring = false;
  int32_t frame_rate = -6667;  // 66.67 ms
  bool raw8 = false;         // track 0: raw 8-bit mono
  bool delta16 = false;      // track 2: delta 16-bit stereo
  bool transform = false;    // track 5: transform mono
  bool delta8 = false;       // track 6: delta 8-bit stereo
  uint32_t seed = 1;
  bool cheap = false;        // few changes per frame: fast to make in bulk
};

inline uint32_t PeriodOf(int32_t rate) {
  return rate > 0 ? static_cast<uint32_t>(rate) * 100u : static_cast<uint32_t>(-rate);
}

// Pictures that change everywhere from frame to frame (a drifting ground, a
// moving bar, speckles), keep a corner from the frame before now and then, and
// change the palette every seven frames; `cheap` movies change a few blocks.
inline std::vector<vexw::Picture> MakePictures(const MovieRecipe& s) {
  wmovie::PictureRecipe r;
  r.count = s.frames;
  r.width = s.width;
  r.height = s.height;
  r.seed = s.seed;
  r.tile_colours = 6;
  r.tile_drift = 5;
  r.speckle_colours = 60;
  r.keep_corner = true;
  r.sparse = s.cheap;
  r.palette_at = 3;
  r.palette_every = 7;
  r.palette_changes = 30;
  return wmovie::MakePictures(r);
}

inline std::vector<uint8_t> Tone(size_t bytes, bool wide, uint32_t seed) {
  std::vector<uint8_t> pcm(bytes);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < bytes; ++i) {
    if (wide) {
      pcm[i] = static_cast<uint8_t>((i & 1) ? ((i / 40) % 2 ? 0x30 : 0xC0) + rng() % 8 : rng());
    } else {
      pcm[i] = static_cast<uint8_t>(128 + ((i / 20) % 2 ? 50 : -50) + static_cast<int>(rng() % 9) - 4);
    }
  }
  return pcm;
}

inline std::vector<uint8_t> MakeMovie(const MovieRecipe& s) {
  vexw::EncodeOptions o;
  o.version = s.version;
  o.frame_rate = s.frame_rate;
  o.ring_frame = s.ring;
  o.row_mode = s.row_mode;
  const uint32_t period = PeriodOf(s.frame_rate);
  if (s.raw8) {
    auto& t = o.tracks[0];
    t.format = vexw::AudioFormatWord(11025, false, false, false);
    t.lead = 2048;
    auto pcm = Tone(size_t{11025} * period / 100000 * s.frames + 37, false, s.seed);
    for (auto& c : vexw::SplitPcmByFrame(pcm, 11025, period, s.frames, 1)) t.chunks.push_back(vexw::RawAudioBody(c));
  }
  if (s.delta16) {
    auto& t = o.tracks[2];
    t.format = vexw::AudioFormatWord(22050, true, true, true);
    auto pcm = Tone(size_t{22050} * period / 100000 * s.frames * 4, true, s.seed + 1);
    for (auto& c : vexw::SplitPcmByFrame(pcm, 22050 * 4, period, s.frames, 4)) {
      std::vector<uint8_t> body;
      EXPECT_TRUE(vexw::DeltaAudioBody(c, true, true, &body));
      t.chunks.push_back(body);
    }
  }
  if (s.transform) {
    auto& t = o.tracks[5];
    t.format = vexw::AudioFormatWord(22050, false, true, true, true);
    std::vector<int16_t> samples(size_t{22050} * period / 100000 * s.frames);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(8000 * ((i / 50) % 2 ? 1 : -1) + static_cast<int>(i % 97) * 20);
    t.chunks = vexw::TransformAudioBodies(samples, 22050, 1, period, s.frames);
  }
  if (s.delta8) {
    auto& t = o.tracks[6];
    t.format = vexw::AudioFormatWord(8000, true, false, true);
    auto pcm = Tone(size_t{8000} * period / 100000 * s.frames * 2, false, s.seed + 2);
    for (auto& c : vexw::SplitPcmByFrame(pcm, 8000 * 2, period, s.frames, 2)) {
      std::vector<uint8_t> body;
      EXPECT_TRUE(vexw::DeltaAudioBody(c, true, false, &body));
      t.chunks.push_back(body);
    }
  }
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(MakePictures(s), o, &movie, &error)) << error;
  return movie;
}

// ---- damaging movies in place ----

inline uint32_t LoadLe32(const std::vector<uint8_t>& m, size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | uint32_t(m[at + 3]) << 24;
}

// Where frame k's size entry and bytes are in a movie.
struct FrameSpan {
  size_t entry, offset;
  uint32_t size;
};
inline FrameSpan FrameAt(const std::vector<uint8_t>& m, uint32_t k) {
  const uint32_t n = LoadLe32(m, offsetof(MovieHeader, FrameCount)) + (m[offsetof(MovieHeader, HeaderFlags)] & 1);
  size_t offset = sizeof(MovieHeader) + 5 * size_t{n} + LoadLe32(m, offsetof(MovieHeader, TreeBlockSize));
  for (uint32_t i = 0; i < k; ++i) offset += LoadLe32(m, sizeof(MovieHeader) + 4 * i) & ~3u;
  const size_t entry = sizeof(MovieHeader) + 4 * size_t{k};
  return {entry, offset, LoadLe32(m, entry) & ~3u};
}

// Frame k loses the second half of its bytes, and its size says so: a frame
// of picture data only then has data that end before its last block.
inline void CutFrameInHalf(std::vector<uint8_t>& m, uint32_t k) {
  const FrameSpan f = FrameAt(m, k);
  const uint32_t keep = f.size / 2 & ~3u;
  m.erase(m.begin() + static_cast<ptrdiff_t>(f.offset + keep), m.begin() + static_cast<ptrdiff_t>(f.offset + f.size));
  vexw::StoreU32(&m[f.entry], keep | (LoadLe32(m, f.entry) & 3u));
}

using vextest::TempFile;

#ifdef VEX_TEST_HAVE_TOOL
struct ShownPicture {
  uint32_t number;
  std::vector<uint8_t> rgb;
};

// What `vex framemd5 --loops K` hashes: every picture the tool shows.
inline std::vector<ShownPicture> ToolPictures(const std::vector<uint8_t>& movie, uint32_t loops = 1) {
  TempFile file(movie);
  std::vector<ShownPicture> out;
  int status = WalkPictures(file.path().c_str(), loops, [&](const ShownFrame& f) {
    out.push_back({f.number, std::vector<uint8_t>(f.rgb, f.rgb + size_t{f.width} * f.height * 3)});
    return true;
  });
  EXPECT_EQ(status, 0);
  return out;
}

// What `vex audio --track T` writes, as the int16 samples the API promises.
inline std::vector<int16_t> ToolSound(const std::vector<uint8_t>& movie, int track) {
  TempFile file(movie);
  TempFile wav({}, "out.wav");
  std::string t = std::to_string(track);
  // The empty file is ours to replace.
  const char* argv[] = {"audio", file.path().c_str(), "--track", t.c_str(), "-o", wav.path().c_str(), "--force"};
  EXPECT_EQ(CmdAudio(7, const_cast<char**>(argv)), 0);
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(wav.path().c_str(), "rb")) {
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  std::vector<int16_t> out;
  if (bytes.size() < 44) return out;
  const uint32_t bits = bytes[34] | bytes[35] << 8;
  const uint32_t dataBytes = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24;
  const uint8_t* d = bytes.data() + 44;
  if (bits == 16) {
    for (uint32_t i = 0; i + 1 < dataBytes; i += 2) out.push_back(static_cast<int16_t>(d[i] | d[i + 1] << 8));
  } else {
    for (uint32_t i = 0; i < dataBytes; ++i) out.push_back(static_cast<int16_t>((int(d[i]) - 128) * 256));
  }
  return out;
}
#endif  // VEX_TEST_HAVE_TOOL

// Result structures, cleared (the library writes them whole anyway).
inline vex_info NewInfo() {
  vex_info info{};
  return info;
}
inline vex_frame NewFrame() {
  vex_frame frame{};
  return frame;
}

struct DecoderCloser {
  void operator()(vex_decoder* d) const { vex_decoder_close(d); }
};
using DecoderPtr = std::unique_ptr<vex_decoder, DecoderCloser>;

// The decoder reads the image where it is: it must outlive the decoder.
DecoderPtr OpenMemory(std::vector<uint8_t>&& movie, int loop = 0, uint64_t budget = 0) = delete;
inline DecoderPtr OpenMemory(const std::vector<uint8_t>& movie, int loop = 0, uint64_t budget = 0) {
  vex_open_options o = vex_open_options_default();
  o.loop = loop;
  o.checkpoint_budget = budget;
  vex_decoder* d = nullptr;
  char reason[128] = "";
  EXPECT_EQ(vex_decoder_open_memory(&d, movie.data(), movie.size(), &o, reason, sizeof reason), VEX_OK) << reason;
  return DecoderPtr(d);
}

inline std::vector<uint8_t> NextRgb(vex_decoder* d, vex_frame* frame = nullptr, int* status = nullptr) {
  vex_info info = NewInfo();
  EXPECT_EQ(vex_decoder_info(d, &info), VEX_OK);
  std::vector<uint8_t> rgb(size_t{info.width} * info.height * 3, 0xAB);
  vex_frame local = NewFrame();
  int s = vex_decoder_next_frame(d, rgb.data(), info.width * 3, VEX_PIXEL_RGB24, frame ? frame : &local);
  if (status) *status = s;
  if (s != VEX_OK) rgb.clear();
  return rgb;
}

// All of a track's sound through read_audio in chunks of `chunk` sample frames.
inline std::vector<int16_t> PullSound(vex_decoder* d, int track, size_t chunk, int channels) {
  std::vector<int16_t> out, buf(chunk * channels);
  for (;;) {
    size_t got = 0;
    int s = vex_decoder_read_audio(d, track, buf.data(), chunk, &got);
    if (s == VEX_END) break;
    EXPECT_EQ(s, VEX_OK);
    if (s != VEX_OK) break;
    EXPECT_GT(got, 0u);
    out.insert(out.end(), buf.begin(), buf.begin() + got * channels);
  }
  return out;
}

}  // namespace apitest
