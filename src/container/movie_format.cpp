// The movie file's layout: header checks, frame statistics and the splitting
// of a frame into its chunks.
#include <cstring>

#include <vex/vex.h>

#include "container/container.h"

namespace {

// Far beyond any real movie, small enough that no size derived from these
// overflows or asks for absurd memory.
constexpr uint32_t kMaxDimension = 16384;
constexpr uint32_t kMaxEntriesUnknownSize = 1u << 24;
constexpr uint32_t kMaxTreeBlockBytes = 64u << 20;
// A word tree holds at most 65536 leaves, so 131071 entries, plus 3 spare ones.
constexpr uint32_t kMaxTreeTableBytes = 4u * (131071u + 3u);

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t FramePeriodFromRate(int32_t frameRate) {
  if (frameRate > 0) {
    uint64_t period = static_cast<uint64_t>(frameRate) * 100u;
    return period > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(period);
  }
  if (frameRate < 0) return static_cast<uint32_t>(-static_cast<int64_t>(frameRate));
  return 0;
}

uint32_t FramesPerSecond(uint32_t period) {
  if (period == 0) return 100000;
  uint32_t fps = 100000 / period;
  return fps < 1 ? 1 : fps;
}

const char* CheckHeader(const MovieHeader& h, uint64_t sourceSize) {
  if (h.Width == 0 || h.Height == 0 || h.Width % 4 != 0 || h.Height % 4 != 0 ||
      h.Width > kMaxDimension || h.Height > kMaxDimension) {
    return "Bad picture size in the Vexilo file";
  }
  if (h.FrameCount == 0) return "The Vexilo file has no frames";
  uint64_t entries = static_cast<uint64_t>(h.FrameCount) + (h.HeaderFlags & kHeaderRingFrame);
  for (uint32_t size : h.TreeTableSize) {
    if (size > kMaxTreeTableBytes) return "Bad tree sizes in the Vexilo file";
  }
  if (h.TreeBlockSize > kMaxTreeBlockBytes) return "Bad tree sizes in the Vexilo file";
  uint64_t tablesEnd = sizeof(MovieHeader) + 5 * entries + h.TreeBlockSize;
  if (sourceSize != 0) {
    if (tablesEnd > sourceSize) return "The Vexilo file is shorter than its tables";
  } else if (entries > kMaxEntriesUnknownSize) {
    return "Bad frame count in the Vexilo file";
  }
  return nullptr;
}

bool PictureTooLarge(const MovieHeader& h, uint32_t openFlags) {
  const uint32_t fileRows = h.HeaderFlags & (kHeaderInterlaced | kHeaderDoubled);
  const bool fileDoubles = fileRows == kHeaderInterlaced || fileRows == kHeaderDoubled;
  const uint32_t forced = (openFlags >> 20) & 3;
  const bool openDoubles = forced == 1 || forced == 2;
  const uint64_t rows = static_cast<uint64_t>(h.Height) * (fileDoubles || openDoubles ? 2u : 1u);
  return static_cast<uint64_t>(h.Width) * rows > kVexMaxPixels;
}

FrameStatistics ComputeFrameStatistics(const uint32_t* entries, uint32_t count, uint32_t fps) {
  FrameStatistics s{0, 0, 0, 1};
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i] > s.Largest) s.Largest = entries[i];
    total += entries[i];
  }
  s.Average = count ? static_cast<uint32_t>(total / count) : 0;
  if (static_cast<uint64_t>(count) < static_cast<uint64_t>(fps) + 1) {  // N - 1 < fps
    s.BusiestBytes = static_cast<uint32_t>(total);
    s.BusiestFrame = 1;
    return s;
  }
  // Windows start at 1 and end before the last entry: for i in 1 .. N-1-fps,
  // S(i) = entries i .. i+fps-1. The first window is summed, later ones slide.
  uint32_t last = count - 1 - fps;
  if (last < 1) return s;  // no window qualifies: 0 bytes, frame 1
  uint64_t sum = 0;
  for (uint32_t k = 1; k < 1 + fps; ++k) sum += entries[k];
  s.BusiestBytes = static_cast<uint32_t>(sum);
  s.BusiestFrame = 2;
  for (uint32_t i = 2; i <= last; ++i) {
    sum += entries[i + fps - 1];
    sum -= entries[i - 1];
    if (sum > s.BusiestBytes) {
      s.BusiestBytes = static_cast<uint32_t>(sum);
      s.BusiestFrame = i + 1;
    }
  }
  return s;
}

void SplitFrame(Vex* vex, uint32_t frameBytes) {
  vex->PaletteChunk = nullptr;
  vex->PaletteChunkBytes = 0;
  for (int t = 0; t < 7; ++t) {
    vex->AudioChunk[t] = nullptr;
    vex->AudioChunkBytes[t] = 0;
  }
  const uint8_t* frame = vex->FrameData;
  if (!frame) frameBytes = 0;
  uint32_t type = vex->FrameNumber < vex->TableEntries ? vex->FrameTypes[vex->FrameNumber] : 0;
  uint32_t pos = 0;
  bool broken = false;  // a chunk ran past the frame: nothing after it is trusted

  if ((type & 1) && frameBytes > 0) {
    uint32_t length = 4u * frame[0];
    if (length > frameBytes) {
      length = frameBytes;
      broken = true;
    }
    vex->PaletteChunk = frame;
    vex->PaletteChunkBytes = length;
    pos = length;
  }
  for (int t = 0; t < 7 && !broken; ++t) {
    if (!(type & (2u << t))) continue;
    uint32_t left = frameBytes - pos;
    if (left < 4) {
      broken = true;
      break;
    }
    uint32_t length = LoadU32(frame + pos);
    if (length < 4) {  // a chunk always counts its own length word
      broken = true;
      break;
    }
    if (length > left) {
      length = left;
      broken = true;
    }
    vex->AudioChunk[t] = frame + pos;
    vex->AudioChunkBytes[t] = length;
    pos += length;
  }
  if (broken) pos = frameBytes;
  vex->SplitDamage = broken ? VEX_DAMAGE_CHUNK_OVERRUN : 0;
  vex->VideoOffset = pos;
  vex->VideoData = frame ? frame + pos : nullptr;
  vex->VideoBytes = frameBytes - pos;
}
