// The encoder as one call: a job names the pictures (a video, or PNG files),
// the sound, the sizes, palettes and quality or a size target, and where the
// movie goes; RunEncode reads, quantises, codes, writes, checks the written
// file by decoding it with libvex, and reports. Nothing here knows a command
// line: what went wrong comes back as an EncodeError for the caller to tell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encoder/encode_like.h"
#include "encoder/encode_movie.h"
#include "encoder/encode_quantize.h"

namespace vexenc {

// The largest width and stored height of a movie: what libvex accepts when it
// opens one. Anything larger would be encoded only to fail its check.
constexpr uint32_t kMaxSide = 16384;

// Several inputs, or files that are PNG by content or name, are pictures;
// one other input (or "-") is a video.
bool IsPictureList(const std::vector<std::string>& inputs);

struct EncodeError {
  enum Kind {
    kNone,
    kUsage,     // the job asks what its input cannot give; `why` says so
    kFailure,   // `what` (a file, a stage) failed: `why`
    kReported,  // the output has told why already (a failed write)
  };
  Kind kind = kNone;
  std::string what, why;
  explicit operator bool() const { return kind != kNone; }
};

// Where the movie goes. A seekable output is written in place (under a
// temporary name) and checked through fd(); any other gets the movie once the
// check has passed. Commit gives the movie its name, or says why it cannot
// (and then RunEncode answers kReported).
class MovieOutput {
 public:
  virtual ~MovieOutput() = default;
  virtual std::FILE* file() const = 0;
  virtual int fd() const = 0;
  virtual bool seekable() const = 0;
  virtual bool Write(const void* data, size_t bytes) = 0;
  virtual void NoteWriteError(int error) = 0;
  virtual bool Commit() = 0;
};

// What the encoder shows while it works. Any may be left empty.
struct EncodeEvents {
  ProgressFn progress;
  // Reading a video: input seconds done of the total (0: unknown), frames made.
  std::function<void(double done, double total, uint64_t frames)> reading;
  // The progress shown so far is to be cleared (a line follows, or an error).
  std::function<void()> progress_end;
  // A line for the user, without the program's name.
  std::function<void(const std::string&)> notice, warning;
};

struct EncodeJob {
  // A video or animation ("-": standard input), or PNG pictures one per frame.
  std::vector<std::string> inputs;
  struct SoundFile {
    std::string path;
    SoundCodec codec = SoundCodec::kDelta;
    bool codec_given = false;  // else --like may choose it
  };
  std::vector<SoundFile> sound_files;  // after the video's tracks

  // A video input only.
  uint32_t width = 0, height = 0;  // scaled to (multiples of 4); 0: its own size
  double start = 0;                // seconds
  double duration = -1;            // seconds; <= 0: to its end
  std::string audio_streams = "all";  // all, none, or numbers from 0 such as 0,2
  bool audio_streams_given = false;   // too many streams are then refused, not cut
  uint32_t sound_rate = 0;            // 0: each stream's PlayableRate
  bool mono = false;
  SoundCodec video_sound_codec = SoundCodec::kDelta;
  bool video_sound_codec_given = false;

  // Frames per second and period in milliseconds; 0 each: a video's own rate,
  // 15 for pictures. A period wins over a rate.
  double fps = 0, ms_per_frame = 0;

  // version, quality, ring frame, row mode.
  MovieSettings settings;
  bool version_given = false;  // else --like may choose it
  QuantizeSettings quantize;

  // A size target (the quality per frame is then chosen): bytes, or kilobits
  // per second of movie. 0: none.
  uint64_t target_bytes = 0;
  double bitrate_kbps = 0;

  // A movie the new one replaces: what the job leaves open (size, frame
  // rate, version, row mode, ring frame, each track's rate, channels, sample
  // size and codec) is taken from it; the sound goes to its track numbers in
  // order with its leads; its busiest second is the new one's budget.
  std::optional<MovieLike> like;

  std::string output_name;  // as the report and errors name the movie
  MovieOutput* output = nullptr;
  bool report_json = false;
  EncodeEvents events;
};

// Runs the job; on success the movie is committed and the report printed (to
// standard output, or standard error when the movie went there).
EncodeError RunEncode(const EncodeJob& job);

}  // namespace vexenc
