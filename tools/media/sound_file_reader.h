// Sound files that libsndfile does not read (AAC, Opus in MP4 or Matroska,
// WMA, the sound of a video file...): the first audio stream FFmpeg finds,
// decoded and brought to interleaved 16-bit samples as it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vexmedia {

struct SoundFileInfo {
  uint32_t rate = 0;   // of the stream as stored
  int channels = 0;    // of the stream as stored
  bool eight_bit = false;  // stored as 8-bit samples
};

// `choose` sees the stream's form and gives the rate and channels (1 or 2) to
// deliver; `sink` then gets the samples piece by piece (count: 16-bit samples,
// channels interleaved) and may stop the reading by returning false with a
// reason in `why`. More than two channels are mixed down as FFmpeg's
// resampler mixes them. False with a reason when nothing can be read.
bool ReadSoundFile(const std::string& path,
                   const std::function<void(const SoundFileInfo&, uint32_t* rate, int* channels)>& choose,
                   const std::function<bool(const int16_t* samples, size_t count, std::string* why)>& sink,
                   std::string* why);

}  // namespace vexmedia
