// Opening a movie into a handle and closing it; the process-wide settings and
// the last error.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vex/vex.h>

#include "audio/audio_api.h"
#include "container/vex_alloc.h"
#include "movie/decode_target.h"
#include "movie/movie.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "video/video_decode.h"

namespace {

std::atomic<uint32_t> g_readSpeed{0};
std::atomic<int32_t> g_rateOverride{0};
std::atomic<bool> g_lenientNames{false};
thread_local std::string g_lastError;

constexpr uint32_t kTreeWorkOffset = 4096;
constexpr uint32_t kTreeSpareBytes = 8;

void DebugNumber(const char* label, uint64_t value) {
  if (!DebugOn()) return;
  char text[96];
  std::snprintf(text, sizeof text, "%s%" PRIu64 "\r\n", label, value);
  DebugWrite(text);
}

// Frees everything the handle owns, in the order of VexClose, and the handle
// itself unless its memory is the caller's. Used by VexClose and by failed opens.
void ReleaseHandle(Vex* vex) {
  CloseAudioTracks(vex);
  if (vex->OwnsFile && vex->File != kNoFile) FileClose(vex->File);
  vex->File = kNoFile;
  FreeDecodeTarget(vex);
  FreeWordTrees(vex);
  if (vex->FrameSizes) VexRelease(vex, vex->FrameSizes, 5u * vex->TableEntries + 4u);
  if (vex->IoBufferOwned) VexRelease(vex, vex->IoBuffer, static_cast<size_t>(vex->IoBufferSize) + 8u);
  if (vex->RingBase) VexRelease(vex, vex->RingBase, static_cast<size_t>(vex->ReadAheadSize) + 4096u);
  if (vex->TailBuffer) VexRelease(vex, vex->TailBuffer, vex->TailBytes);
  bool callerMemory = vex->CallerMemory;
  std::memset(static_cast<void*>(vex), 0, sizeof *vex);
  if (!callerMemory) AlignedFree(vex);
}

Vex* Fail(Vex* vex, const char* reason, const char* debugText) {
  g_lastError = reason;
  if (debugText && DebugOn()) DebugWrite(debugText);
  if (vex) ReleaseHandle(vex);
  return nullptr;
}

// Fail, for the open's steps that answer whether the open goes on.
bool Refuse(Vex* vex, const char* reason, const char* debugText) {
  Fail(vex, reason, debugText);
  return false;
}

// Reads the four word trees out of the tree block. The work buffer's size is
// what the memory count shows; it is allocated with a few spare zero bytes more
// because the bit reader fetches whole words past the block's last bit.
bool BuildTrees(Vex* vex) {
  uint32_t blockBytes = vex->TreeBlockSize;
  uint32_t counted = (blockBytes + 4099u) & ~3u;
  if (counted < 8192) counted = 8192;
  size_t allocated = static_cast<size_t>(kTreeWorkOffset) + blockBytes + kTreeSpareBytes;
  if (allocated < counted) allocated = counted;
  auto* work = static_cast<uint8_t*>(std::calloc(1, allocated));
  if (!work) return false;
  vex->MemoryInUse += counted;
  if (vex->MemoryInUse > vex->PeakMemory) vex->PeakMemory = vex->MemoryInUse;
  bool ok = StreamRead(vex, work + kTreeWorkOffset, blockBytes) == blockBytes;
  if (!ok) {
    g_lastError = "The Vexilo file is cut short";
  } else if (!BuildAllWordTrees(vex, work + kTreeWorkOffset, blockBytes)) {
    g_lastError = "Bad Huffman trees in the Vexilo file";
    ok = false;
  }
  std::free(work);
  vex->MemoryInUse -= counted;
  return ok;
}

// The reason to refuse a movie whose source ends inside its first frame (as
// far as that is known yet), or empty.
std::string FirstFrameMissing(const Vex* vex) {
  uint32_t first = MaskedFrameSize(vex->FrameSizes[0]);
  if (first <= vex->FrameBytesPresent) return std::string();
  return "The Vexilo file is cut short: frame 0 needs " + std::to_string(first) + " bytes, " +
         std::to_string(vex->FrameBytesPresent) + " are left";
}

// Where the movie comes from, as learned before the handle exists: the handle
// may be the caller's memory that holds the source itself.
struct SourceInfo {
  PlatformFile file = kNoFile;
  bool ownsFile = false;
  uint64_t startOffset = 0, sourceSize = 0;
  const uint8_t* image = nullptr;
  VexStreamSource stream{};
};

// Takes the source the flags name: an image in memory, a caller's stream, an
// open file of the caller's or a file name. A memory image is read whole, so
// it sets OPEN_LOAD_ALL in `flags`. False once Fail has run.
bool IdentifySource(const void* source, uint32_t* flags, uint64_t imageSize, SourceInfo* info) {
  if (*flags & OPEN_MEMORY_IMAGE) {
    info->image = static_cast<const uint8_t*>(source);
    if (*flags & OPEN_CALLER_HANDLE_MEMORY) std::memcpy(&info->image, source, sizeof info->image);
    if (!info->image) return Refuse(nullptr, "No movie given", nullptr);
    *flags |= OPEN_LOAD_ALL;
    info->sourceSize = imageSize;
  } else if (*flags & OPEN_STREAM_SOURCE) {
    std::memcpy(&info->stream, source, sizeof info->stream);  // the handle memory may hold it too
    if (!info->stream.read) return Refuse(nullptr, "Couldn't open the Vexilo file", "Couldn't open the Vexilo file\r\n");
    if (info->stream.tell) {
      int64_t pos = info->stream.tell(info->stream.user);
      if (pos > 0) info->startOffset = static_cast<uint64_t>(pos);
    }
  } else if (*flags & OPEN_OS_HANDLE) {
    info->file = reinterpret_cast<PlatformFile>(source);
    if (*flags & OPEN_CALLER_HANDLE_MEMORY) std::memcpy(&info->file, source, sizeof info->file);
    DebugNumber("VexOpen - file handle: ", static_cast<uint64_t>(info->file));
    int64_t pos = FileIsValid(info->file) ? FileTell(info->file) : -1;
    if (pos < 0) return Refuse(nullptr, "Couldn't open the Vexilo file", "Couldn't open the Vexilo file\r\n");
    info->startOffset = static_cast<uint64_t>(pos);
    int64_t size = FileSize(info->file);
    if (size >= 0) {
      info->sourceSize = static_cast<uint64_t>(size) > info->startOffset ? static_cast<uint64_t>(size) - info->startOffset : 1;
    }
  } else {
    const char* name = static_cast<const char*>(source);
    if (DebugOn()) DebugWrite((std::string("VexOpen - file: ") + name + "\r\n").c_str());
    int why = 0;
    info->file = FileOpenRead(name, g_lenientNames, &why);
    if (info->file == kNoFile) {
      // The user must learn whether the file is missing, a folder or not theirs to read.
      std::string reason = why ? std::strerror(why) : "Couldn't open the Vexilo file";
      return Refuse(nullptr, reason.c_str(), "Couldn't open the Vexilo file\r\n");
    }
    info->ownsFile = true;
    int64_t size = FileSize(info->file);
    if (size > 0) info->sourceSize = static_cast<uint64_t>(size);
    if (size == 0) info->sourceSize = 1;  // an empty file: nothing fits
  }
  return true;
}

// The handle memory, cleared and pointing at the source; the caller's own
// memory when the flags say so. Null once Fail has run (a file the open
// opened itself is closed: no handle owns it yet).
Vex* NewHandle(const void* source, uint32_t flags, const SourceInfo& info, uint32_t openStart) {
  Vex* vex;
  bool callerMemory = (flags & OPEN_CALLER_HANDLE_MEMORY) != 0;
  if (callerMemory) {
    vex = static_cast<Vex*>(const_cast<void*>(source));
  } else {
    vex = static_cast<Vex*>(AlignedAlloc(sizeof(Vex)));
    if (!vex) {
      if (info.ownsFile) FileClose(info.file);
      return Fail(nullptr, "Couldn't allocate Vex structure", "Couldn't allocate Vex structure\r\n");
    }
  }
  std::memset(static_cast<void*>(vex), 0, sizeof *vex);
  vex->CallerMemory = callerMemory ? 1 : 0;
  vex->MemoryInUse = vex->PeakMemory = sizeof(Vex);
  vex->File = info.file;
  vex->OwnsFile = info.ownsFile ? 1 : 0;
  vex->Source = info.stream;
  vex->MemoryImage = info.image;
  vex->StartOffset = info.startOffset;
  vex->SourceSize = info.sourceSize;
  vex->FrameBytesPresent = UINT64_MAX;
  vex->MasterTrack = -1;
  vex->OpenStart = openStart;
  if (flags & OPEN_SIMULATE_SPEED) vex->ReadSpeed = g_readSpeed;
  return vex;
}

// Reads and checks the header into the handle, then sets the periods from its
// rate (or the process's override). False once Fail has run.
bool ReadHeader(Vex* vex, uint32_t flags, uint64_t sourceSize) {
  MovieHeader header;
  if (SourceRead(vex, &header, sizeof header) != sizeof header) {
    return Refuse(vex, "Wasn't a Vexilo file", "Wasn't a Vexilo file\r\n");
  }
  if (std::memcmp(header.Magic, "VXL2", 4) != 0 && std::memcmp(header.Magic, "VXL4", 4) != 0) {
    return Refuse(vex, "Wasn't a Vexilo file", "Wasn't a Vexilo file\r\n");
  }
  if (const char* bad = CheckHeader(header, sourceSize)) {
    return Refuse(vex, bad, (std::string(bad) + "\r\n").c_str());
  }
  // Before anything is sized from the header: no caller could show it.
  if (PictureTooLarge(header, flags)) return Refuse(vex, "picture too large", "picture too large\r\n");
  std::memcpy(static_cast<void*>(vex), &header, sizeof header);

  vex->FilePeriod = FramePeriodFromRate(vex->FrameRate);
  if (flags & OPEN_RATE_OVERRIDE) vex->FrameRate = g_rateOverride;
  vex->FramePeriod = FramePeriodFromRate(vex->FrameRate);
  vex->FramesPerSecond = FramesPerSecond(vex->FramePeriod);
  return true;
}

// Reads the frame size and type tables (n entries, the ring frame's among
// them). False once Fail has run.
bool ReadFrameTables(Vex* vex, uint32_t n, uint64_t sourceSize) {
  vex->FrameSizes = static_cast<uint32_t*>(VexAllocate(vex, 5u * n + 4u));
  if (!vex->FrameSizes) return Refuse(vex, "Couldn't allocate track table", "Couldn't allocate track table\r\n");
  vex->TableEntries = n;
  vex->FrameTypes = reinterpret_cast<uint8_t*>(vex->FrameSizes + n);
  if (StreamRead(vex, reinterpret_cast<uint8_t*>(vex->FrameSizes), 4u * n) != 4u * n ||
      StreamRead(vex, vex->FrameTypes, n) != n) {
    return Refuse(vex, "The Vexilo file is cut short", "The Vexilo file is cut short\r\n");
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) total += vex->FrameSizes[i];
  if (total > 0xFFFFFFFFu) return Refuse(vex, "Bad frame sizes in the Vexilo file", "Bad frame sizes in the Vexilo file\r\n");
  vex->TotalFrameBytes = static_cast<uint32_t>(total);
  // With the source's size known, the frames it holds are known too: buffers
  // are never sized for bytes that are not there (a few kilobytes must not
  // cost gigabytes), and the frames before a cut play. A movie without even
  // its first frame is refused here; otherwise once the first frame is read.
  if (sourceSize != 0) {
    uint64_t tablesEnd = sizeof(MovieHeader) + 5u * static_cast<uint64_t>(n) + vex->TreeBlockSize;
    vex->FrameBytesPresent = sourceSize > tablesEnd ? sourceSize - tablesEnd : 0;
    std::string cut = FirstFrameMissing(vex);
    if (!cut.empty()) return Refuse(vex, cut.c_str(), (cut + "\r\n").c_str());
  }
  return true;
}

// Opens the sound tracks the flags ask for; a track that cannot open is left
// out (the movie still plays) and the first that opens leads the timing.
void OpenSoundTracks(Vex* vex, uint32_t flags) {
  for (int t = 0; t < 7; ++t) {
    if (!(flags & (OPEN_TRACK_0 << t))) continue;
    uint32_t recordBytes = AudioTrackRecordSize();
    vex->Track[t] = static_cast<AudioTrack*>(VexAllocate(vex, recordBytes));
    if (!vex->Track[t]) continue;
    if (OpenAudioTrack(vex, t, vex->FilePeriod, vex->FramePeriod)) {
      vex->HandleFlags |= OPEN_TRACK_0 << t;
      if (vex->MasterTrack == -1) vex->MasterTrack = t;
    } else {
      VexRelease(vex, vex->Track[t], recordBytes);
      vex->Track[t] = nullptr;
    }
  }
}

// The row treatment the flags force, or the file's own; a half-height picture
// is shown at twice its stored height.
void ApplyRowMode(Vex* vex, uint32_t flags) {
  uint32_t rowMode = (flags >> 20) & 3;
  if (rowMode == 1) vex->HeaderFlags = (vex->HeaderFlags | kHeaderInterlaced) & ~kHeaderDoubled;
  if (rowMode == 2) vex->HeaderFlags = (vex->HeaderFlags | kHeaderDoubled) & ~kHeaderInterlaced;
  if (rowMode == 3) vex->HeaderFlags &= ~(kHeaderInterlaced | kHeaderDoubled);
  uint32_t rows = vex->HeaderFlags & (kHeaderInterlaced | kHeaderDoubled);
  if (rows == kHeaderInterlaced) vex->HandleFlags |= HANDLE_INTERLACED;
  if (rows == kHeaderDoubled) vex->HandleFlags |= HANDLE_DOUBLED;
  if (rows == kHeaderInterlaced || rows == kHeaderDoubled) vex->Height *= 2;
}

// Open statistics. The background bytes are moved (not copied) into the
// foreground count, so that the read rate does not count them twice.
void RecordOpenStatistics(Vex* vex, uint32_t openStart) {
  vex->OpenMs = ClockMs() - openStart;
  vex->ForegroundBytes += vex->BackgroundBytes;
  vex->ForegroundMs += vex->BackgroundMs;
  vex->BackgroundBytes = 0;
  vex->BackgroundMs = 0;
  vex->OpenReadMs = vex->ForegroundMs;
}

Vex* OpenMovie(const void* source, uint32_t flags, int32_t ioBufferSize, uint64_t imageSize) {
  // A null source returns at once.
  if (!source) {
    g_lastError = "No movie given";
    return nullptr;
  }
  // The debug switch, once per process; the open's start time. A quiet
  // open (an embedder's) neither reads the profile nor writes debug text.
  struct QuietScope {
    bool saved = t_quietOpen;
    explicit QuietScope(bool quiet) { t_quietOpen = quiet; }
    ~QuietScope() { t_quietOpen = saved; }
  } quietScope((flags & OPEN_QUIET) != 0);
  if (!t_quietOpen) ReadDebugSwitch();
  uint32_t openStart = ClockMs();

  SourceInfo info;
  if (!IdentifySource(source, &flags, imageSize, &info)) return nullptr;
  Vex* vex = NewHandle(source, flags, info, openStart);
  if (!vex) return nullptr;
  if (!ReadHeader(vex, flags, info.sourceSize)) return nullptr;

  uint32_t n = vex->FrameCount + (vex->HeaderFlags & kHeaderRingFrame);
  if (!ReadFrameTables(vex, n, info.sourceSize)) return nullptr;

  // Huffman tables from the tree block.
  if (!BuildTrees(vex)) {
    std::string reason = g_lastError;
    return Fail(vex, reason.c_str(), (reason + "\r\n").c_str());
  }
  vex->FirstFrameOffset = info.startOffset + sizeof(MovieHeader) + 5u * static_cast<uint64_t>(n) + vex->TreeBlockSize;

  // Frame statistics.
  FrameStatistics stats = ComputeFrameStatistics(vex->FrameSizes, n, vex->FramesPerSecond);
  vex->LargestFrameBytes = stats.Largest;
  vex->AverageFrameBytes = stats.Average;
  vex->BusiestSecondBytes = stats.BusiestBytes;
  vex->BusiestSecondFrame = stats.BusiestFrame;

  // Stream buffers; the movie or frame 0 is read.
  const char* debugText = nullptr;
  if (const char* bad = ChooseBuffers(vex, &flags, ioBufferSize, &debugText)) {
    return Fail(vex, bad, debugText);
  }
  {
    std::string cut = FirstFrameMissing(vex);
    if (!cut.empty()) return Fail(vex, cut.c_str(), (cut + "\r\n").c_str());
  }

  // Frame 0 becomes current.
  vex->PaletteFrame = -1;
  MakeFrameCurrent(vex);
  vex->MasterTrack = -1;
  vex->HandleFlags = flags & ~(OPEN_ALL_TRACKS | OPEN_FORCE_PLAIN_ROWS);

  OpenSoundTracks(vex, flags);

  // No frame is due at any time yet.
  vex->DueSet = 0;

  // Fill the read-ahead ring.
  if (flags & OPEN_FILL_READAHEAD) {
    while (BackgroundRead(vex) != 0) {
    }
  }

  ApplyRowMode(vex, flags);
  RecordOpenStatistics(vex, openStart);

  // The handle is ready: no error stands from this open.
  DebugNumber("VexOpen returned: ", reinterpret_cast<uintptr_t>(vex));
  g_lastError.clear();
  return vex;
}

}  // namespace

void SetLastVexError(const char* reason) { g_lastError = reason ? reason : ""; }

Vex* VexOpen(const void* source, uint32_t openFlags, int32_t ioBufferSize) {
  return OpenMovie(source, openFlags, ioBufferSize, 0);
}

Vex* VexOpenMemory(const void* image, size_t size, uint32_t openFlags, int32_t ioBufferSize) {
  openFlags &= ~(OPEN_OS_HANDLE | OPEN_STREAM_SOURCE | OPEN_CALLER_HANDLE_MEMORY);
  if (!image) return OpenMovie(nullptr, openFlags, ioBufferSize, 0);
  if (size < sizeof(MovieHeader)) {
    if (!(openFlags & OPEN_QUIET)) {
      ReadDebugSwitch();
      VexDebug("Wasn't a Vexilo file\r\n");
    }
    g_lastError = "Wasn't a Vexilo file";
    return nullptr;
  }
  return OpenMovie(image, openFlags | OPEN_MEMORY_IMAGE, ioBufferSize, size);
}

void VexClose(Vex* vex) {
  if (!vex) return;
  if (!(vex->HandleFlags & OPEN_QUIET)) DebugNumber("VexClose: ", reinterpret_cast<uintptr_t>(vex));
  ReleaseHandle(vex);
}

size_t VexHandleSize() { return sizeof(Vex); }

void VexSetLenientNames(int on) { g_lenientNames = on != 0; }

void VexSetReadSpeed(uint32_t bytesPerSecond) { g_readSpeed = bytesPerSecond; }

void VexSetFrameRateOverride(int32_t value) {
  g_rateOverride = value > 0 ? -100000 / value : value;
}

const char* VexLastError() { return g_lastError.c_str(); }
