// Reads any video or animation the FFmpeg libraries understand (a file, or
// standard input as "-") into what `vex encode` needs: RGB24 pictures at the
// movie's size and frame rate, and 16-bit sound at a rate the movie holds.
//
// Pictures are scaled as they arrive (nothing is kept at the input's size) and
// chosen on the input's time stamps: output frame k shows the input picture on
// screen at k / fps, so frames are dropped or repeated and sound stays in step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/spill_file.h"

namespace vexmedia {

struct Rational {
  int64_t num = 0, den = 1;
};

// What Open finds in the input.
struct MediaInfo {
  std::string format;  // the container's short name
  std::string video_codec;
  uint32_t width = 0, height = 0;  // of the first video stream
  Rational frame_rate;             // its frame rate (num 0: unknown)
  double duration = -1;            // seconds, -1 unknown
  struct Audio {
    int stream = 0;  // index in the file
    uint32_t rate = 0;
    int channels = 0;
    std::string codec;
  };
  std::vector<Audio> audio;  // the audio streams, in file order
};

struct ReadRequest {
  uint32_t width = 0, height = 0;  // the pictures handed out; 0: the input's size
  Rational fps;                    // num 0: the input's frame rate
  int64_t start_us = 0;            // from the input's start
  int64_t duration_us = -1;        // -1: to the end
  std::vector<int> audio;          // which of MediaInfo::audio to read (indices there)
  std::vector<uint32_t> rates;     // per entry of `audio`, the rate to resample to (0: the stream's own)
  bool mono = false;               // else stereo whenever the stream has two or more channels
};

// One audio stream, resampled: interleaved 16-bit little-endian samples, cut to
// the pictures' length (silence where the stream starts late or ends early).
// A long stream's samples wait in a temporary file, not in memory.
struct DecodedSound {
  uint32_t rate = 0;
  int channels = 1;
  SampleSpool samples;
};

struct ReadResult {
  uint64_t frames = 0;              // pictures handed out
  Rational fps;                     // their rate
  std::vector<DecodedSound> sound;  // one per ReadRequest::audio entry
  uint64_t damaged_packets = 0;     // packets the decoders refused (skipped)
};

// Called for every output picture (width x height x 3, rows top-down);
// returning false stops the reading with `why` from the sink.
using PictureSink = std::function<bool(const uint8_t* rgb, std::string* why)>;
// Progress of the reading: input seconds done of the total (total 0: unknown).
using ReadProgress = std::function<void(double done_seconds, double total_seconds, uint64_t frames)>;

class MediaReader {
 public:
  MediaReader();
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // "-" reads standard input. False with a reason when nothing readable with a
  // video stream is found.
  bool Open(const std::string& path, std::string* why);
  const MediaInfo& info() const;

  // Decodes once from the start to the end of the part asked for.
  bool Read(const ReadRequest& request, const PictureSink& sink, ReadResult* result, std::string* why,
            const ReadProgress& progress = nullptr);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Whether the file starts like a PNG picture (false for "-" and unreadable files).
bool LooksLikePng(const std::string& path);

}  // namespace vexmedia
