// Writes pictures and sound into a modern file through the FFmpeg libraries.
// This folder is the only code that talks to them; libvex never does.
//
// Pictures arrive as RGB24 and sound in a track's own sample layout (8-bit
// unsigned or 16-bit signed, interleaved); the writer converts, encodes and muxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexmedia {

enum class Container { kMkv, kMp4, kWebm, kNut, kGif, kY4m, kWav, kFlac };

// "mkv", "mp4", "webm", "nut", "gif", "y4m", "wav", "flac" (a leading dot is allowed,
// case ignored). False for anything else.
bool ContainerFromName(std::string name, Container* out);
// The container named by a file name's extension.
bool ContainerFromPath(const std::string& path, Container* out);
const char* ContainerExtension(Container c);
bool CarriesPictures(Container c);
bool CarriesSound(Container c);
// Whether pictures and sound come out exactly as given.
bool IsLossless(Container c);

struct VideoOptions {
  uint32_t width = 0, height = 0;        // the RGB24 pictures handed in
  uint32_t outWidth = 0, outHeight = 0;  // the encoded size (resized with a Lanczos filter)
  uint32_t period = 0;                   // frame period in units of 10 microseconds, > 0
  int crf = -1;                          // -1: the codec's default in this tool
  std::string preset;                    // empty: the default
};

struct AudioOptions {
  uint32_t rate = 0;
  int channels = 1;           // 1 or 2
  bool sixteenBit = false;    // else 8-bit unsigned
  std::string title;          // stream title and handler name, e.g. "track 3"
};

class MediaWriter {
 public:
  MediaWriter();
  ~MediaWriter();
  MediaWriter(const MediaWriter&) = delete;
  MediaWriter& operator=(const MediaWriter&) = delete;

  // Writes to fd (not closed by the writer). A non-seekable fd makes a
  // streamable file (fragmented MP4, Matroska without an index).
  bool Open(Container container, int fd, bool seekable, std::string* error);
  bool AddVideo(const VideoOptions& options, std::string* error);
  // Returns the stream's number for WriteAudio, or -1 with a reason.
  int AddAudio(const AudioOptions& options, std::string* error);
  // Writes the file header; no streams may be added afterwards.
  bool Start(std::string* error);
  // One picture of options.width x options.height RGB24 pixels, rows top-down.
  bool WriteVideo(const uint8_t* rgb, std::string* error);
  // Sound for an audio stream in its AudioOptions layout; whole sample frames.
  bool WriteAudio(int stream, const uint8_t* pcm, size_t bytes, std::string* error);
  // Drains the encoders and writes the trailer.
  bool Finish(std::string* error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexmedia
