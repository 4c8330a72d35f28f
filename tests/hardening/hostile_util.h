// Shared by the hardening tests: movies made by our writer, a parsed view of
// where their parts lie (so tests can damage exactly one), temporary files and
// running the vex commands in-process with their output captured.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.h"
#include "test_files.h"
#include "writer_movies.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

int CmdInfo(int argc, char** argv);
int CmdFrameMd5(int argc, char** argv);
int CmdAudio(int argc, char** argv);

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline uint32_t Get32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline void Put32(Bytes& b, size_t at, uint32_t v) { vexw::StoreU32(b.data() + at, v); }

// Where the parts of a well-formed movie lie.
struct Layout {
  uint32_t entries = 0;  // n
  size_t sizeTable = 104, typeTable = 0, tree = 0, treeBytes = 0, firstFrame = 0;
  std::vector<size_t> frame, frameBytes;
};
inline Layout Parse(const Bytes& m) {
  Layout l;
  l.entries = Get32(m, 12) + (Get32(m, 20) & 1);
  l.typeTable = l.sizeTable + 4 * l.entries;
  l.tree = l.typeTable + l.entries;
  l.treeBytes = Get32(m, 52);
  l.firstFrame = l.tree + l.treeBytes;
  size_t at = l.firstFrame;
  for (uint32_t i = 0; i < l.entries; ++i) {
    l.frame.push_back(at);
    l.frameBytes.push_back(Get32(m, l.sizeTable + 4 * i) & ~3u);
    at += l.frameBytes.back();
  }
  return l;
}

// The shared temporary file, its path as the commands' arguments take it.
class TempFile : public vextest::TempFile {
 public:
  using vextest::TempFile::TempFile;
  const char* path() const { return vextest::TempFile::path().c_str(); }
};

using vextest::CommandResult;
inline CommandResult Run(int (*command)(int, char**), std::vector<std::string> args) {
  return vextest::RunCommand(command, std::move(args));
}

// Pictures with solid, mono and full blocks that all move from frame to
// frame, and a palette change at frame 2.
inline std::vector<vexw::Picture> Pictures(uint32_t count, uint32_t width, uint32_t height) {
  wmovie::PictureRecipe r;
  r.count = count;
  r.width = width;
  r.height = height;
  r.tile_colours = 4;
  r.tile_drift = 1;
  r.palette_at = 2;
  r.palette_changes = 90;
  return wmovie::MakePictures(r);
}

// 8000 Hz sound for `frames` frames of 100 ms, delta-coded 8-bit mono.
inline vexw::AudioTrackInput DeltaTrack(uint32_t frames) {
  vexw::AudioTrackInput t;
  t.format = vexw::AudioFormatWord(8000, false, false, true);
  t.lead = 800;
  Bytes pcm(800 * frames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(128 + 40 * ((i / 16) % 2) + i % 7);
  for (auto& piece : vexw::SplitPcmByFrame(pcm, 8000, 10000, frames, 1)) {
    Bytes body;
    EXPECT_TRUE(vexw::DeltaAudioBody(piece, false, false, &body));
    t.chunks.push_back(body);
  }
  return t;
}

// 11025 Hz mono transform-coded sound for `frames` frames of 100 ms.
inline vexw::AudioTrackInput TransformTrack(uint32_t frames) {
  vexw::AudioTrackInput t;
  t.format = vexw::AudioFormatWord(11025, false, true, true, true);
  t.lead = 2205;
  std::vector<int16_t> s(1103 * frames);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(((i / 25) % 2 ? 3000 : -3000) + int(i % 50) * 20);
  t.chunks = vexw::TransformAudioBodies(s, 11025, 1, 10000, frames);
  return t;
}

// The movie most cases damage: 32x16, 6 frames of 100 ms, a delta track 0
// and a transform track 2.
inline Bytes BaseMovie(int version = 2, bool ring = false) {
  vexw::EncodeOptions o;
  o.version = version;
  o.ring_frame = ring;
  o.frame_rate = 100;
  o.tracks[0] = DeltaTrack(6);
  o.tracks[2] = TransformTrack(6);
  Bytes movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(Pictures(6, 32, 16), o, &movie, &error)) << error;
  return movie;
}

}  // namespace hostile
