// Small movies made with the movie writer, and the pictures they were made from.
#pragma once

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/video_encoder.h"

namespace wmovie {

// `count` pictures of width x height: a moving bar over a noisy background,
// with a palette that changes at frame 3.
inline std::vector<vexw::Picture> MakePictures(uint32_t count, uint32_t width, uint32_t height, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(rng());
  for (uint32_t f = 0; f < count; ++f) {
    if (f == 3) {
      for (int i = 0; i < 48; ++i) palette[i] = static_cast<uint8_t>(rng());
    }
    vexw::Picture p;
    p.width = width;
    p.height = height;
    p.palette = palette;
    p.pixels.resize(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t v = static_cast<uint8_t>((x / 4 + y / 4) % 5);
        if (x >= (f * 8) % width && x < (f * 8) % width + 8) v = static_cast<uint8_t>(20 + f);
        if ((x * 7 + y * 3 + f) % 23 == 0) v = static_cast<uint8_t>(rng() % 40);
        p.pixels[y * width + x] = v;
      }
    }
    pictures.push_back(p);
  }
  return pictures;
}

inline std::vector<uint8_t> Encode(const std::vector<vexw::Picture>& pictures, const vexw::EncodeOptions& options) {
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  return movie;
}

// A raw 8-bit mono track at 11025 samples per second, a chunk in every frame.
inline vexw::AudioTrackInput RawTrack(uint32_t frames, uint32_t period) {
  vexw::AudioTrackInput track;
  track.format = vexw::AudioFormatWord(11025, false, false, false);
  track.lead = 2048;
  std::vector<uint8_t> pcm(11025 * period / 100000 * frames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + 60 * ((i / 20) % 2));
  for (auto& chunk : vexw::SplitPcmByFrame(pcm, 11025, period, frames, 1)) {
    track.chunks.push_back(vexw::RawAudioBody(chunk));
  }
  return track;
}

}  // namespace wmovie
