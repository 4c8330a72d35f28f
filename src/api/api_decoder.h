// The embedder's decoder (include/vex/decoder.h) over the container's own
// handle: where a movie's bytes come from, the picture cursor with its seek
// checkpoints, and one sound cursor per track.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vex/decoder.h>
#include <vex/vex.h>

#include "audio/chunk_sound.h"
#include "platform/platform.h"

namespace vexapi {

// The movie's bytes, shared by every container handle of one decoder. Each
// handle reads through its own SourceCursor, so the picture and every sound
// track keep their own read positions over the same bytes.
struct Backing {
  enum class Kind { kMemory, kFile, kIo };
  Kind kind = Kind::kMemory;
  const uint8_t* data = nullptr;  // kMemory: the caller's image or `owned`
  size_t size = 0;
  std::vector<uint8_t> owned;     // a stream that cannot seek, read whole at open
  PlatformFile file = kNoFile;    // kFile, read by position (no shared file position)
  vex_io io{};                    // kIo
  int64_t ioPosition = 0;         // where the caller's stream stands now
  bool ioFailed = false;          // a callback reported an error

  Backing() = default;
  Backing(const Backing&) = delete;
  Backing& operator=(const Backing&) = delete;
  ~Backing();

  // Reads up to count bytes at offset; returns the bytes read.
  size_t ReadAt(uint64_t offset, void* dest, size_t count);
};

struct SourceCursor {
  Backing* backing = nullptr;
  uint64_t position = 0;
  VexStreamSource source{};
};

// One container handle over the backing with its own read position.
struct MovieHandle {
  Vex* vex = nullptr;
  std::unique_ptr<SourceCursor> cursor;

  MovieHandle() = default;
  MovieHandle(const MovieHandle&) = delete;
  MovieHandle& operator=(const MovieHandle&) = delete;
  ~MovieHandle() { VexClose(vex); }
};

// Reads a source that cannot seek (a pipe, a stream with no seek callback)
// into *out: the header, the tables, and then just the bytes the tables say
// the movie holds, never what follows it. read returns the bytes read, 0 at
// the end, negative on an error. Returns VEX_OK (a header or tables that are
// no movie's stop the reading, and the open then says why), VEX_ERR_IO or
// VEX_ERR_MEMORY with *reason set.
int ReadWholeStream(const std::function<int64_t(void* dest, size_t size)>& read, std::vector<uint8_t>* out,
                    std::string* reason);

// Opens a quiet, plain-row container handle (no sound tracks, no late skip).
// Returns VEX_OK or an error status with *reason set.
int OpenHandle(Backing* backing, MovieHandle* handle, std::string* reason);

// Makes frame `frame` (below FrameCount) current with `palette` as the palette
// before its palette chunk: the state plain playback reaches after frame - 1.
void PositionHandle(Vex* vex, uint32_t frame, const uint8_t* palette);

// The status of a handle whose read failed: VEX_ERR_IO when a callback
// reported an error, else VEX_ERR_TRUNCATED.
int ReadFailureStatus(const Backing& backing);

// Pictures: W x H stored 8-bit pixels, shown in the row mode.
void ConvertPicture(const uint8_t* picture, uint32_t width, uint32_t storedHeight, vex_row_mode rows,
                    const uint8_t* palette, void* pixels, ptrdiff_t pitch, vex_pixel_format format);

// A seek checkpoint for frame F: the picture after frame F-1 was decoded and
// the palette before F's chunk.
struct Checkpoint {
  std::vector<uint8_t> picture;
  uint8_t palette[768];
};

// One track's own read position, codec state and what it decoded but has not
// handed out yet.
struct SoundCursor {
  int track = 0;
  uint32_t format = 0;
  uint32_t frameBytes = 1;  // bytes of one sample frame as stored
  bool wide = false;
  int channels = 1;
  uint32_t rate = 0;
  MovieHandle handle;       // opened on first use
  ChunkSoundDecoder decoder;
  std::vector<uint8_t> pending;
  size_t pendingAt = 0;
  uint32_t nextFrame = 0;   // the frame whose chunk comes next (FrameCount: none left)
  uint64_t position = 0;    // sample frames from the track's start to the next one handed out
  bool started = false;
  bool seekPending = false;
  uint64_t seekSample = 0;
  int error = VEX_OK;       // a read failure, reported once the sound before it is out

  // Filled by the first seek: byte offset of each frame's sound in the
  // track's whole output (FrameCount + 1 entries), and the transform codec's
  // carried state every kMarkInterval frames.
  bool indexed = false;
  std::vector<uint64_t> offsets;
  struct Mark {
    uint32_t firstBlock;
    int16_t tail[256];
  };
  std::vector<Mark> marks;
  static constexpr uint32_t kMarkInterval = 32;
};

}  // namespace vexapi

struct vex_decoder {
  vexapi::Backing backing;
  vexapi::MovieHandle pic;
  std::vector<uint8_t> picture;  // width x storedHeight, the decode target
  uint32_t width = 0, storedHeight = 0, shownHeight = 0;
  vex_row_mode rows = VEX_ROWS_PLAIN;
  uint32_t frameCount = 0;
  bool ringFrame = false;
  uint32_t period = 0;  // 10 us units
  bool loop = false;

  uint64_t index = 0;     // frames shown since frame 0 of the first pass, counting the next one
  bool ended = false;     // the last frame was given and the movie does not loop
  bool wholeChange = true;
  int lastFormat = -1;    // the pixel format of the last picture given
  int stuck = VEX_OK;     // a failed seek left the picture cursor nowhere
  // The palette of the last frame given: palette_changed compares with it, as
  // the container's own flag only knows frame numbers and so misses a palette
  // that comes back on a later pass or after a seek.
  uint8_t givenPalette[768] = {};
  bool paletteGiven = false;

  // Seek checkpoints at multiples of `interval`; frame 0 needs none.
  std::map<uint32_t, vexapi::Checkpoint> checkpoints;
  uint32_t interval = 1;
  uint64_t budget = 0;
  uint64_t checkpointBytes = 0;

  vexapi::SoundCursor sound[7];
  // Frame statistics read through a handle of their own, so that they never
  // move playback; opened on first use.
  vexapi::MovieHandle stats;
  bool trackPresent[7] = {};
};
