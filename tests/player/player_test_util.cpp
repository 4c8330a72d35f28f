/*
 * Builds movies for the player tests with the writer's encoder and saves them in one temporary
 * folder, and finds frames inside encoded bytes by reading little-endian words at fixed offsets.
 * FrameStart depends on FrameSize, which depends on Le32.
 */
#include "player_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <vex/vex.h>

#include "player/options.h"
#include "test_files.h"
#include "writer/video_encoder.h"

// Created on the first call; every later call returns the same folder.
std::string PlayerTestDir() {
  // Removed with its movies when the test program ends.
  static vextest::TempDir dir("vex_player_test");
  return dir.path();
}


std::string MakeSolidMovie(const std::string& name, uint32_t width, uint32_t height, uint32_t frames,
                           int32_t frameRate, uint8_t first) {
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    // The casts wrap modulo 256: for i = 100 the blue byte is 300 - 256 = 44.
    palette[i * 3] = static_cast<uint8_t>(i);
    palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    palette[i * 3 + 2] = static_cast<uint8_t>(i * 3);
  }
  for (uint32_t t = 0; t < frames; ++t) {
    vexw::Picture p;
    p.width = width;
    p.height = height;
    p.palette = palette;
    // first + t also wraps, so frame 255 with first = 1 has index 0.
    p.pixels.assign(width * height, static_cast<uint8_t>(first + t));
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.frame_rate = frameRate;
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::string path = PlayerTestDir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // EXPECT rather than ASSERT, so the path is still returned when the open fails.
  EXPECT_NE(f, nullptr);
  if (f) {
    std::fwrite(movie.data(), 1, movie.size(), f);
    std::fclose(f);
  }
  return path;
}

std::vector<uint8_t> NoisyMovieBytes(uint32_t frames, bool ringFrame) {
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
  // A fixed seed gives the same bytes on every run; each pixel takes the top byte of the next
  // linear congruential step.
  uint32_t seed = 12345;
  for (uint32_t t = 0; t < frames; ++t) {
    vexw::Picture p;
    p.width = 64;
    p.height = 64;
    p.palette = palette;
    p.pixels.resize(64 * 64);
    for (uint8_t& px : p.pixels) {
      seed = seed * 1103515245u + 12345u;
      px = static_cast<uint8_t>(seed >> 24);
    }
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.frame_rate = 10;
  options.ring_frame = ringFrame;
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  return movie;
}

namespace {
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The last byte is widened to uint32_t before its shift of 24, so the shift stays unsigned.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace

uint32_t FrameSize(const std::vector<uint8_t>& movie, uint32_t frame) {
  // The two low bits of the table entry are cleared before it is used as a size.
  return Le32(movie, 104 + 4 * size_t(frame)) & ~3u;
}

size_t FrameStart(const std::vector<uint8_t>& movie, uint32_t frames, uint32_t frame) {
  // With frames = 10 and a zero word at 52, frame 0 starts at 104 + 50 = 154.
  size_t at = 104 + 5 * size_t(frames) + Le32(movie, 52);
  for (uint32_t i = 0; i < frame; ++i) at += FrameSize(movie, i);
  return at;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // On failure ASSERT returns from this function, not from the test.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string CommandName(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}
