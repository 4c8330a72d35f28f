// Reading the movie after its header: the load-all / read-ahead choice, the
// read-ahead ring with its 4096-aligned file reads, background reads, seeking
// to a frame, the simulated read speed and the read counters.
#include <algorithm>
#include <cstring>
#include <string>

#include <vex/vex.h>

#include "audio/audio_api.h"
#include "container/vex_alloc.h"
#include "movie/movie.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kDirectPiece = 16384;
constexpr uint32_t kSpareBytes = 8;
// With the source's size unknown (a pipe, a stream), sizes in the tables are
// only claims: buffers start at most this big and grow with what arrives.
constexpr uint32_t kGrowPiece = 1u << 20;
// ... and an automatic read-ahead ring is never larger than this.
constexpr uint32_t kMaxUnknownSizeRing = 16u << 20;

// Busy-waits (in 1 ms sleeps) until the bytes read could have come from a drive
// of the simulated speed.
void WaitForReadSpeed(const Vex* vex, uint32_t start, uint32_t bytes) {
  if (vex->ReadSpeed == 0 || bytes == 0) return;
  uint64_t wait = static_cast<uint64_t>(bytes) * 1000u / vex->ReadSpeed;
  if (wait > 0x7FFFFFFFu) wait = 0x7FFFFFFFu;
  while (static_cast<uint32_t>(ClockMs() - start) < wait) SleepMs(1);
}

const uint8_t* LoadAllFrameAddress(const Vex* vex, uint64_t offset) {
  if (vex->TailBuffer && offset >= vex->TailOffset) return vex->TailBuffer + (offset - vex->TailOffset);
  return vex->IoBuffer + offset;
}

// A read came back short: from now on the movie shows no more frames. The
// debug channel says where the file ended (the player prints the same).
void MarkReadFailed(Vex* vex) {
  if (vex->ReadFailed) return;
  vex->ReadFailed = 1;
  std::string text = "The Vexilo file ended at frame " + std::to_string(vex->FrameNumber + 1) + " of " +
                     std::to_string(vex->FrameCount) + "\r\n";
  VexDebug(text.c_str());
}

// Moves the read pointer on by n bytes already in the ring (n <= Filled).
void ConsumeRing(Vex* vex, uint8_t* dest, uint32_t n) {
  while (n > 0) {
    uint32_t piece = std::min<uint32_t>(n, static_cast<uint32_t>(vex->EndMark - vex->ReadPtr));
    piece = std::min(piece, vex->Filled);
    if (dest) {
      std::memcpy(dest, vex->ReadPtr, piece);
      dest += piece;
    }
    vex->Filled -= piece;
    vex->ReadPtr += piece;
    vex->RingFilePosition += piece;
    n -= piece;
    if (vex->ReadPtr >= vex->EndMark) {
      vex->ReadPtr = vex->RingBase;
      vex->EndMark = vex->RingBase + vex->ReadAheadSize;
      if (vex->Filled == 0) vex->WritePtr = vex->RingBase;
    }
    if (piece == 0) break;  // cannot happen with consistent pointers; never spin
  }
}

void EmptyRing(Vex* vex) {
  vex->ReadPtr = vex->WritePtr = vex->RingBase;
  vex->EndMark = vex->RingBase + vex->ReadAheadSize;
  vex->Filled = 0;
}

// Reads the bytes up to the next 4096-byte boundary of the file into the empty
// ring, so that every later ring read starts on a boundary.
void AlignRing(Vex* vex, uint64_t position) {
  uint32_t partial = static_cast<uint32_t>(position % kPage);
  if (partial == 0) return;
  uint32_t start = ClockMs();
  uint32_t got = SourceRead(vex, vex->WritePtr, kPage - partial);
  vex->WritePtr += got;
  vex->Filled += got;
  vex->ForegroundBytes += got;
  WaitForReadSpeed(vex, start, got);
  vex->ForegroundMs += ClockMs() - start;
}

// Makes the buffer hold at least `need` bytes plus the spare ones, keeping the
// first `keep` bytes. False when memory runs out (the old buffer stays).
bool GrowBuffer(Vex* vex, uint8_t** buffer, uint32_t* capacity, uint32_t need, uint32_t keep) {
  if (*buffer && *capacity >= need) return true;
  uint64_t grown = std::max<uint64_t>(need, std::min<uint64_t>(static_cast<uint64_t>(*capacity) * 2, 0xFFFFFFF0u));
  auto* bigger = static_cast<uint8_t*>(VexAllocate(vex, static_cast<size_t>(grown) + kSpareBytes));
  if (!bigger) return false;
  if (*buffer) {
    std::memcpy(bigger, *buffer, keep);
    VexRelease(vex, *buffer, static_cast<size_t>(*capacity) + kSpareBytes);
  }
  *buffer = bigger;
  *capacity = static_cast<uint32_t>(grown);
  return true;
}

// Reads `count` bytes into the handle's own IoBuffer, growing it as bytes
// arrive rather than trusting the count; returns the bytes read.
// *outOfMemory tells a buffer that could not grow from a source that ended.
uint32_t ReadIntoGrowingBuffer(Vex* vex, uint32_t count, bool* outOfMemory = nullptr) {
  uint32_t got = 0;
  if (outOfMemory) *outOfMemory = false;
  while (got < count) {
    uint32_t piece = std::min(count - got, kGrowPiece);
    if (!GrowBuffer(vex, &vex->IoBuffer, &vex->IoBufferSize, got + piece, got)) {
      if (outOfMemory) *outOfMemory = true;
      break;
    }
    uint32_t n = StreamRead(vex, vex->IoBuffer + got, piece);
    got += n;
    if (n < piece) break;
  }
  return got;
}

}  // namespace

uint32_t SourceRead(Vex* vex, void* dest, uint32_t count) {
  if (count == 0 || !dest) return 0;
  if (vex->MemoryImage) {
    uint64_t pos = vex->MemoryPosition;
    uint64_t n = count;
    if (vex->SourceSize != 0) {
      if (pos >= vex->SourceSize) return 0;
      n = std::min<uint64_t>(n, vex->SourceSize - pos);
    }
    std::memcpy(dest, vex->MemoryImage + pos, static_cast<size_t>(n));
    vex->MemoryPosition += n;
    return static_cast<uint32_t>(n);
  }
  if (vex->Source.read) {
    auto* out = static_cast<uint8_t*>(dest);
    uint32_t done = 0;
    while (done < count) {
      uint32_t n = vex->Source.read(vex->Source.user, out + done, count - done);
      if (n == 0) break;
      done += std::min(n, count - done);
    }
    return done;
  }
  if (vex->File == kNoFile) return 0;
  return FileRead(vex->File, dest, count);
}

bool SourceSeek(Vex* vex, uint64_t position) {
  if (vex->MemoryImage) {
    vex->MemoryPosition = position;
    return true;
  }
  if (vex->Source.read) return vex->Source.seek && vex->Source.seek(vex->Source.user, position);
  return vex->File != kNoFile && FileSeek(vex->File, position);
}

bool LoadAllMode(const Vex* vex) { return vex->ReadAheadSize == 0; }

uint32_t CurrentFrameSize(const Vex* vex) {
  if (vex->FrameNumber >= vex->TableEntries) return 0;
  return MaskedFrameSize(vex->FrameSizes[vex->FrameNumber]);
}

const char* ChooseBuffers(Vex* vex, uint32_t* openFlags, int32_t ioBufferSize, const char** debugText) {
  *debugText = nullptr;
  uint32_t total = vex->TotalFrameBytes;
  if (!(*openFlags & OPEN_LOAD_ALL)) {
    uint64_t size;
    if (ioBufferSize < 0) {
      size = vex->FramePeriod != 0 ? vex->BusiestSecondBytes : 12288u;
      size = std::min<uint64_t>(size, total / 4);
      size = std::max<uint64_t>(size, 12288u);
      // The busiest second comes from the tables: never a ring larger than
      // the frame bytes the file really has, or, with its size unknown, than
      // any real movie's second.
      if (vex->SourceSize != 0) {
        uint64_t frameArea = vex->SourceSize > vex->FirstFrameOffset - vex->StartOffset
                                 ? vex->SourceSize - (vex->FirstFrameOffset - vex->StartOffset)
                                 : 0;
        size = std::min(size, frameArea);
      } else {
        size = std::min<uint64_t>(size, kMaxUnknownSizeRing);
      }
    } else {
      size = static_cast<uint64_t>(ioBufferSize);
    }
    size = (size + kPage - 1) / kPage * kPage;
    size = std::max<uint64_t>(size, 8192u);
    // 64-bit on purpose: 4 x total wraps in 32 bits for movies over 1 GiB.
    if (static_cast<uint64_t>(total) * 4u / 5u <= size) {
      *openFlags |= OPEN_LOAD_ALL;
    } else {
      vex->ReadAheadSize = static_cast<uint32_t>(size);
    }
  }

  if (*openFlags & OPEN_LOAD_ALL) {
    vex->ReadAheadSize = 0;
    vex->IoBufferSize = total;
    vex->CurrentFrameOffset = 0;
    // The frames' own bytes: the stored entries also count their flag bits,
    // which are no bytes of the file. A source cut short loads what it has:
    // the frames before the cut play, and the cut frame ends the movie.
    uint32_t frameBytes = 0;
    for (uint32_t i = 0; i < vex->TableEntries; ++i) frameBytes += MaskedFrameSize(vex->FrameSizes[i]);
    const uint32_t present = static_cast<uint32_t>(std::min<uint64_t>(frameBytes, vex->FrameBytesPresent));
    if (vex->MemoryImage) {
      uint64_t first = vex->FirstFrameOffset;
      if (vex->SourceSize != 0) {
        uint64_t available = vex->SourceSize > first ? vex->SourceSize - first : 0;
        if (available < static_cast<uint64_t>(frameBytes) + kSpareBytes) {
          // The decoder may read a few bytes past a frame's end: frames that end
          // too near the end of the caller's image get a padded copy.
          uint64_t offset = 0, tail = present;
          for (uint32_t i = 0; i < vex->TableEntries; ++i) {
            uint32_t size = MaskedFrameSize(vex->FrameSizes[i]);
            if (offset + size + kSpareBytes > available) {
              tail = offset;
              break;
            }
            offset += size;
          }
          uint32_t bytes = static_cast<uint32_t>(present - tail);
          vex->TailBuffer = static_cast<uint8_t*>(VexAllocate(vex, bytes + kSpareBytes));
          if (!vex->TailBuffer) {
            *debugText = "Couldn't allocate I/O buffer\r\n";
            return "Couldn't allocate I/O buffer";
          }
          vex->TailBytes = bytes + kSpareBytes;
          vex->TailOffset = tail;
          std::memcpy(vex->TailBuffer, vex->MemoryImage + first + tail, bytes);
        }
      }
      vex->IoBuffer = const_cast<uint8_t*>(vex->MemoryImage + first);
      vex->IoBufferOwned = 0;
    } else if (vex->SourceSize == 0) {
      // Size unknown: the buffer grows with what arrives (from nothing, not
      // from the size the tables claim).
      vex->IoBufferSize = 0;
      if (!GrowBuffer(vex, &vex->IoBuffer, &vex->IoBufferSize, std::min(frameBytes, kGrowPiece), 0)) {
        *debugText = "Couldn't allocate I/O buffer\r\n";
        return "Couldn't allocate I/O buffer";
      }
      vex->IoBufferOwned = 1;
      bool outOfMemory = false;
      uint32_t got = ReadIntoGrowingBuffer(vex, frameBytes, &outOfMemory);
      if (outOfMemory) {
        *debugText = "Couldn't allocate I/O buffer\r\n";
        return "Couldn't allocate I/O buffer";
      }
      if (got < frameBytes) vex->FrameBytesPresent = got;
      if (vex->OwnsFile && vex->File != kNoFile) FileClose(vex->File);
      vex->File = kNoFile;
      vex->OwnsFile = 0;
    } else {
      // Frames the file cannot hold are not worth a buffer.
      if (present < frameBytes) vex->IoBufferSize = present;
      vex->IoBuffer = static_cast<uint8_t*>(VexAllocate(vex, static_cast<size_t>(vex->IoBufferSize) + kSpareBytes));
      if (!vex->IoBuffer) {
        *debugText = "Couldn't allocate I/O buffer\r\n";
        return "Couldn't allocate I/O buffer";
      }
      vex->IoBufferOwned = 1;
      uint32_t got = StreamRead(vex, vex->IoBuffer, present);
      if (got < present) vex->FrameBytesPresent = got;  // the file shrank since it was measured
      if (vex->OwnsFile && vex->File != kNoFile) FileClose(vex->File);
      vex->File = kNoFile;
      vex->OwnsFile = 0;
    }
    vex->FrameData = LoadAllFrameAddress(vex, 0);
    return nullptr;
  }

  vex->RingBase = static_cast<uint8_t*>(VexAllocate(vex, static_cast<size_t>(vex->ReadAheadSize) + kPage));
  if (!vex->RingBase) return "Couldn't allocate the read-ahead buffer";
  // With the size unknown the frame buffer starts small and grows with the
  // frames read.
  uint32_t frameBuffer = vex->LargestFrameBytes;
  if (vex->SourceSize == 0) frameBuffer = std::min(frameBuffer, kGrowPiece);
  // A frame longer than what the source holds is never read.
  frameBuffer = static_cast<uint32_t>(std::min<uint64_t>(frameBuffer, vex->FrameBytesPresent));
  vex->IoBuffer = static_cast<uint8_t*>(VexAllocate(vex, static_cast<size_t>(frameBuffer) + kSpareBytes));
  if (!vex->IoBuffer) {
    *debugText = "Couldn't allocate I/O buffer\r\n";
    return "Couldn't allocate I/O buffer";
  }
  vex->IoBufferOwned = 1;
  vex->IoBufferSize = frameBuffer;
  EmptyRing(vex);
  vex->RingFilePosition = vex->FirstFrameOffset;
  AlignRing(vex, vex->FirstFrameOffset);
  ReadCurrentFrame(vex);
  return nullptr;
}

uint32_t StreamRead(Vex* vex, uint8_t* dest, uint32_t count) {
  uint32_t start = ClockMs();
  uint32_t fromOs = 0, delivered = 0;
  if (!vex->RingBase) {
    fromOs = SourceRead(vex, dest, count);
    delivered = fromOs;
  } else {
    for (;;) {
      if (vex->Filled > 0 && count > 0) {
        uint32_t n = std::min(count, vex->Filled);
        ConsumeRing(vex, dest, n);
        dest += n;
        count -= n;
        delivered += n;
      }
      ServiceSoundIfOpen();
      while (count > kPage) {
        uint32_t chunk = count > kDirectPiece ? kDirectPiece : count / kPage * kPage;
        uint32_t got = SourceRead(vex, dest, chunk);
        fromOs += got;
        delivered += got;
        dest += got;
        count -= got;
        vex->RingFilePosition += got;
        ServiceSoundIfOpen();
        if (got < chunk) {
          MarkReadFailed(vex);
          break;
        }
      }
      if (count == 0) break;
      uint32_t ask = (count + kPage - 1) / kPage * kPage;
      uint32_t got = SourceRead(vex, vex->RingBase, ask);
      fromOs += got;
      vex->ReadPtr = vex->RingBase;
      vex->WritePtr = vex->RingBase + got;
      vex->EndMark = vex->RingBase + vex->ReadAheadSize;
      vex->Filled = got;
      if (got < ask && got < count) {
        // Hand out what did arrive, so the frame buffer holds all the file had.
        ConsumeRing(vex, dest, got);
        delivered += got;
        MarkReadFailed(vex);
        break;
      }
    }
  }
  vex->ForegroundBytes += fromOs;
  WaitForReadSpeed(vex, start, fromOs);
  vex->ForegroundMs += ClockMs() - start;
  return delivered;
}

void ReadCurrentFrame(Vex* vex) {
  static const uint8_t kNoFrame[kSpareBytes] = {};
  if (!CurrentFrameWhole(vex)) {
    // The source ends inside this frame: nothing of it is read or split, and
    // the movie ends here, whichever way its bytes came in.
    vex->CurrentFrameBytes = 0;
    vex->FrameData = kNoFrame;
    MarkReadFailed(vex);
    return;
  }
  if (LoadAllMode(vex)) {
    vex->FrameData = LoadAllFrameAddress(vex, vex->CurrentFrameOffset);
    return;
  }
  const uint32_t size = CurrentFrameSize(vex);
  vex->CurrentFrameBytes = size;
  uint32_t got;
  bool outOfMemory = false;
  if (size <= vex->IoBufferSize) {
    got = StreamRead(vex, vex->IoBuffer, size);
  } else {
    got = ReadIntoGrowingBuffer(vex, size, &outOfMemory);
    if (got < size) MarkReadFailed(vex);  // out of memory: as a failed read
    // The frame is only what arrived (and fits the buffer).
    vex->CurrentFrameBytes = std::min(size, vex->IoBufferSize);
  }
  // The source ended inside this frame: it is where the movie's bytes end.
  if (got < size && !outOfMemory) vex->FrameBytesPresent = std::min(vex->FrameBytesPresent, vex->CurrentFrameOffset + got);
  vex->FrameData = vex->IoBuffer;
  // What the file did not deliver, and the spare bytes behind the frame, read as zeros.
  std::memset(vex->IoBuffer + got, 0, vex->CurrentFrameBytes - got + kSpareBytes);
}

bool CurrentFrameWhole(const Vex* vex) {
  return vex->CurrentFrameOffset + CurrentFrameSize(vex) <= vex->FrameBytesPresent;
}

bool BackgroundReadPending(const Vex* vex) {
  return vex->FrameNumber < vex->FrameCount && vex->RingBase && vex->ReadAheadSize - vex->Filled >= kPage;
}

uint32_t BackgroundRead(Vex* vex) {
  if (!BackgroundReadPending(vex)) return 0;
  uint32_t start = ClockMs();
  uint32_t got = SourceRead(vex, vex->WritePtr, kPage);
  vex->Filled += got;
  vex->WritePtr += got;
  if (vex->WritePtr >= vex->EndMark) {
    vex->EndMark = vex->WritePtr;
    vex->WritePtr = vex->RingBase;
  }
  vex->HighestFill = std::max(vex->HighestFill, vex->Filled);
  vex->BackgroundBytes += got;
  WaitForReadSpeed(vex, start, got);
  vex->BackgroundMs += ClockMs() - start;
  return got;
}

void SeekFrame(Vex* vex) {
  uint64_t offset = 0;
  for (uint32_t i = 0; i < vex->FrameNumber && i < vex->TableEntries; ++i) offset += MaskedFrameSize(vex->FrameSizes[i]);
  vex->CurrentFrameOffset = offset;
  if (LoadAllMode(vex)) {
    ReadCurrentFrame(vex);
    return;
  }
  uint64_t target = vex->FirstFrameOffset + offset;
  if (vex->RingFilePosition <= target && target <= vex->RingFilePosition + vex->Filled) {
    ConsumeRing(vex, nullptr, static_cast<uint32_t>(target - vex->RingFilePosition));
  } else {
    EmptyRing(vex);
    if (!SourceSeek(vex, target)) MarkReadFailed(vex);
    AlignRing(vex, target);
  }
  vex->RingFilePosition = target;
  ReadCurrentFrame(vex);
}
