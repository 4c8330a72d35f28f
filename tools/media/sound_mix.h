// All of a movie's tracks as one sound, the way they meet at the sound device:
// each track brought to the common rate, mono tracks heard on both sides, the
// samples added and held inside the 16-bit range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexmedia {

class SoundMix {
 public:
  SoundMix();
  ~SoundMix();
  SoundMix(const SoundMix&) = delete;
  SoundMix& operator=(const SoundMix&) = delete;

  // Before any Push. Returns the track's number in the mix, or -1 with a reason.
  int AddTrack(uint32_t rate, int channels, bool sixteenBit, std::string* error);
  // The mix's format: the highest track rate, stereo when any track is.
  uint32_t Rate() const;
  int Channels() const;

  // A track's sound in its own layout (8-bit unsigned or 16-bit signed, interleaved).
  bool Push(int track, const uint8_t* pcm, size_t bytes, std::string* error);
  // Appends the mixed 16-bit samples every track has reached (little-endian bytes);
  // with `end`, everything, shorter tracks padded with silence.
  bool Pull(bool end, std::vector<uint8_t>* out, std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexmedia
