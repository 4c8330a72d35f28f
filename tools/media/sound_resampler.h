// Sound brought to the form a movie's track holds: interleaved 16-bit samples
// at a given rate, one or two channels, as it is read (the input goes through
// in pieces; work and memory follow the pieces, not the sound's length).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SwrContext;

namespace vexmedia {

class SoundResampler {
 public:
  // What comes in. `sample_format` is FFmpeg's AVSampleFormat (-1: interleaved
  // 16-bit); `layout` its AVChannelLayout (null: the usual one for `channels`).
  struct Input {
    int rate = 0;
    int channels = 0;
    int sample_format = -1;
    const void* layout = nullptr;
  };

  SoundResampler() = default;
  ~SoundResampler() { Close(); }
  SoundResampler(SoundResampler&& other) noexcept : swr_(other.swr_), out_channels_(other.out_channels_) {
    other.swr_ = nullptr;
  }
  SoundResampler& operator=(SoundResampler&& other) noexcept {
    std::swap(swr_, other.swr_);
    std::swap(out_channels_, other.out_channels_);
    return *this;
  }

  bool Open(const Input& in, uint32_t out_rate, int out_channels, std::string* why);
  bool is_open() const { return swr_ != nullptr; }
  void Close();

  // Converts `frames` input frames (`planes` as FFmpeg lays them out: one
  // pointer for interleaved samples), replacing `out` with the output frames
  // they complete. Null `planes`: what the filter still holds, at the end.
  bool Convert(const uint8_t* const* planes, int frames, std::vector<int16_t>* out, std::string* why);

 private:
  SwrContext* swr_ = nullptr;
  int out_channels_ = 1;
};

}  // namespace vexmedia
