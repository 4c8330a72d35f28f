// libvex: open a movie, step it frame by frame, decode its pictures into your
// buffer and hand its sound to the sound driver.
//
// Memory: a handle owns everything allocated for its movie and frees it in
// VexClose. What the caller passes in (a movie image, an OS file handle, the
// pixels of the decode target, handle memory) stays the caller's. Operations
// given a null handle do nothing and return 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vex/export.h"

// ---- The movie file's header --------------------------------------------------
struct MovieHeader {
  char Magic[4];             // "VXL2" or "VXL4"
  uint32_t Width;            // pixels, a multiple of 4
  uint32_t Height;           // pixels as stored, a multiple of 4
  uint32_t FrameCount;       // the ring frame not counted
  int32_t FrameRate;         // >0 ms per frame; <0 minus the period in 10 us units; 0 untimed
  uint32_t HeaderFlags;      // bit 0 ring frame, bit 1 Y-interlaced, bit 2 Y-doubled
  uint32_t AudioLead[7];
  uint32_t TreeBlockSize;
  uint32_t TreeTableSize[4]; // PatternTree, ColourTree, FullTree, TypeTree
  uint32_t AudioFormat[7];
  uint32_t Reserved;
};
static_assert(sizeof(MovieHeader) == 104, "the movie header is 104 bytes on disk");

constexpr uint32_t kHeaderRingFrame = 1u << 0;
constexpr uint32_t kHeaderInterlaced = 1u << 1;
constexpr uint32_t kHeaderDoubled = 1u << 2;

// AudioFormat bits.
constexpr uint32_t kAudioRateMask = 0x00FFFFFFu;
constexpr uint32_t kAudioTransform = 1u << 27;
constexpr uint32_t kAudioStereo = 1u << 28;
constexpr uint32_t kAudio16Bit = 1u << 29;
constexpr uint32_t kAudioPresent = 1u << 30;
constexpr uint32_t kAudioPacked = 1u << 31;

// Whether a track's samples are 16-bit: the transform codec only ever produces 16-bit
// samples, whatever the sample-size bit says.
constexpr bool AudioFormatIs16Bit(uint32_t format) {
  return (format & kAudio16Bit) || ((format & kAudioTransform) && (format & kAudioPacked));
}

// Whether the track opener will open a track of this format: the present bit and a
// nonzero rate. Tools that list or export tracks use the same rule.
constexpr bool VexTrackPlayable(uint32_t format) {
  return (format & kAudioPresent) != 0 && (format & kAudioRateMask) != 0;
}

// ---- Open flags -------------------------------------------------------------------
constexpr uint32_t OPEN_MEMORY_IMAGE = 0x10;
constexpr uint32_t OPEN_RATE_OVERRIDE = 0x80;
constexpr uint32_t OPEN_FILL_READAHEAD = 0x100;
constexpr uint32_t OPEN_LOAD_ALL = 0x200;
constexpr uint32_t OPEN_NO_LATE_SKIP = 0x400;
constexpr uint32_t OPEN_SIMULATE_SPEED = 0x800;
constexpr uint32_t OPEN_OS_HANDLE = 0x1000;
constexpr uint32_t OPEN_TRACK_0 = 0x2000;  // OPEN_TRACK_0 << t opens track t
constexpr uint32_t OPEN_ALL_TRACKS = 0x7Fu << 13;
constexpr uint32_t OPEN_FORCE_INTERLACED = 0x100000;
constexpr uint32_t OPEN_FORCE_DOUBLED = 0x200000;
constexpr uint32_t OPEN_FORCE_PLAIN_ROWS = 0x300000;
constexpr uint32_t OPEN_CALLER_HANDLE_MEMORY = 0x2000000;
// Our own addition for embedders: the source is a VexStreamSource (read and
// seek callbacks), so a movie inside an archive plays without a temporary file.
constexpr uint32_t OPEN_STREAM_SOURCE = 0x4000000;
// Our own addition for embedders: this open reads no profile and the handle
// writes no debug text, whatever the process's debug switch says.
constexpr uint32_t OPEN_QUIET = 0x8000000;

// HandleFlags row-mode bits.
constexpr uint32_t HANDLE_INTERLACED = 0x100000;
constexpr uint32_t HANDLE_DOUBLED = 0x200000;

// Decode target flags.
constexpr uint32_t TARGET_BOTTOM_UP = 1;
constexpr uint32_t TARGET_8BIT = 0;
constexpr uint32_t TARGET_555 = 0x80000000u;
constexpr uint32_t TARGET_565 = 0xC0000000u;

// The largest picture (width x displayed height) a movie may have. VexOpen
// refuses a header that claims more ("picture too large"), measuring the
// height in the file's own row mode or the one the open flags force, whichever
// is taller: it is damage, not a movie anyone can show, and every caller (the
// player, the tools, decoder.h) meets the one limit at open.
constexpr uint64_t kVexMaxPixels = 64ull << 20;

struct VexStreamSource {
  void* user;
  // Reads up to count bytes; returns the bytes read (0 at the end or on error).
  uint32_t (*read)(void* user, void* dest, uint32_t count);
  // Moves to an absolute position; false on failure.
  bool (*seek)(void* user, uint64_t position);
  // Current position, or -1.
  int64_t (*tell)(void* user);
};

struct VexSummary {
  uint32_t TotalMs;
  uint32_t FramePeriod;
  uint32_t OpenMs;
  uint32_t FramesDecoded;
  uint32_t FramesSkipped;
  uint32_t SoundLate;
  uint32_t BlitMs;
  uint32_t ReadMs;
  uint32_t DecodeMs;
  uint32_t BackgroundReadMs;
  uint32_t ReadRate;
  uint32_t SlowestMs;
  uint32_t SecondSlowestMs;
  uint32_t SlowestFrame;
  uint32_t SecondSlowestFrame;
  uint32_t AverageFrameBytes;
  uint32_t PeakMemory;
  uint32_t ReadAheadSize;
  uint32_t ReadAheadHighest;
};
static_assert(sizeof(VexSummary) == 19 * 4, "the summary is 19 words");

struct VexTrees;      // the four word trees and their tables (video/huffman.h)
struct DecodeTarget;  // where pictures are decoded to (container/decode_target.h)
struct AudioTrack;    // one open sound track (audio/audio_track.h)

// The movie handle. The first fields are a copy of the header (Height doubled in
// the Y-interlaced and Y-doubled row modes, FrameRate possibly overridden,
// HeaderFlags with the row mode of the open flags); the fields up to
// MasterTrack are for callers to read, the rest is the handle's own state.
struct Vex {
  char Magic[4];
  uint32_t Width;
  uint32_t Height;
  uint32_t FrameCount;
  int32_t FrameRate;
  uint32_t HeaderFlags;
  uint32_t AudioLead[7];
  uint32_t TreeBlockSize;
  uint32_t TreeTableSize[4];
  uint32_t AudioFormat[7];
  uint32_t Reserved;

  uint32_t PaletteChanged;
  uint8_t Palette[768];  // red, green, blue per entry
  int32_t PaletteFrame;
  uint32_t PaletteSeen;
  uint32_t FrameNumber;
  int32_t ChangedX, ChangedY, ChangedW, ChangedH;
  uint32_t HandleFlags;
  uint32_t LargestFrameBytes;
  uint32_t BusiestSecondBytes;
  uint32_t BusiestSecondFrame;
  uint32_t AverageFrameBytes;
  uint32_t ReadFailed;
  uint32_t FramePeriod;
  int32_t MasterTrack;

  // ---- memory accounting ----
  uint32_t MemoryInUse;
  uint32_t PeakMemory;
  uint8_t CallerMemory;  // the handle's memory belongs to the caller

  // ---- frame tables and the current frame's parts ----
  uint32_t TableEntries;     // n: FrameCount, plus 1 with a ring frame
  uint32_t* FrameSizes;      // n entries as stored (flag bits included)
  uint8_t* FrameTypes;       // n entries
  const uint8_t* PaletteChunk;        // null when the frame has none
  uint32_t PaletteChunkBytes;
  const uint8_t* AudioChunk[7];       // null when the frame has none for the track
  uint32_t AudioChunkBytes[7];
  const uint8_t* VideoData;
  uint32_t VideoBytes;                // bytes of VideoData inside the frame
  uint32_t VideoOffset;

  // ---- Huffman tables ----
  VexTrees* Trees;

  // ---- stream ----
  intptr_t File;             // OS file handle, -1 when none
  VexStreamSource Source;    // with OPEN_STREAM_SOURCE
  uint8_t OwnsFile;
  uint64_t StartOffset;
  uint64_t FirstFrameOffset;
  const uint8_t* MemoryImage;
  uint64_t MemoryImageSize;  // bytes the caller vouches for (SIZE_MAX when unknown)
  uint8_t* IoBuffer;
  uint8_t IoBufferOwned;
  uint32_t IoBufferSize;
  const uint8_t* FrameData;
  uint32_t CurrentFrameBytes;
  uint8_t* RingBase;
  uint32_t ReadAheadSize;
  uint8_t* EndMark;
  uint8_t* ReadPtr;
  uint8_t* WritePtr;
  uint32_t Filled;
  uint64_t RingFilePosition;
  uint32_t ReadSpeed;
  uint32_t ForegroundBytes, ForegroundMs, BackgroundBytes, BackgroundMs, HighestFill;
  uint64_t MemoryPosition;      // next byte of a memory image handed out by the OS-level read
  uint64_t SourceSize;          // bytes in the file / image from StartOffset on, 0 = unknown
  uint32_t TotalFrameBytes;     // sum of the frame size entries as stored
  uint64_t CurrentFrameOffset;  // load-all: offset of the current frame from frame 0
  // Frame bytes the source holds from frame 0's first byte on, once known (the
  // source's size, or a read that came back short); UINT64_MAX until then. A
  // frame that does not end inside them is never read or split: it ends the
  // movie as a failed read does.
  uint64_t FrameBytesPresent;
  // A memory image whose last frames end less than 8 bytes before the image's
  // end: those frames are copied here with zeroed spare bytes, so that the
  // decoder may always read 8 bytes past VideoData + VideoBytes.
  uint8_t* TailBuffer;
  uint32_t TailBytes;           // allocated: the frames' bytes + 8
  uint64_t TailOffset;          // offset from frame 0 of the first frame in TailBuffer
  uint32_t FilePeriod;          // the file's own frame period, before an override
  uint32_t FramesPerSecond;     // for the statistics

  // ---- timing ----
  uint32_t DueTime;
  uint8_t DueSet;
  uint8_t DueLatch;
  uint32_t AudioWait;
  uint32_t SoundOff;
  uint32_t SoundOffFrame;  // FrameNumber when sound was switched off
  uint32_t OpenStart;
  uint32_t DecodeStart, FrameStart, BlitStart, FirstDecode;
  uint8_t FirstDecodeSet;
  uint32_t FramesDecoded, FramesSkipped, DecodeMs, BlitMs, OpenMs, OpenReadMs;
  uint32_t SlowestMs, SecondSlowestMs, SlowestFrame, SecondSlowestFrame;

  // ---- decode target and changed rectangles ----
  DecodeTarget* Target;
  uint32_t TargetSize;
  int32_t TargetX, TargetY;
  uint32_t RectState;
  int32_t PendingX, PendingY, PendingW, PendingH;
  int32_t RectList[4][4];  // left, top, right, bottom
  uint32_t RectCount;
  uint8_t RectStampPending;  // the first VexNextChangedRect after a decode starts the blit stamp

  // ---- sound ----
  AudioTrack* Track[7];

  // ---- colour remap ----
  uint32_t RemapActive;
  uint32_t UsedColoursKnown;
  uint8_t UsedColours[256];

  // ---- damage seen in the current frame (VEX_DAMAGE_* bits) ----
  uint32_t SplitDamage;  // found when the frame was split into its chunks
  uint32_t FrameDamage;  // nonzero after VexDecodeFrame when this frame's data was damaged
};

// FrameDamage bits. Set when the frame becomes current for what its layout
// shows, and again by VexDecodeFrame (which starts from those) for what
// decoding finds. The library only reports; it goes on playing what it can.
constexpr uint32_t VEX_DAMAGE_CHUNK_OVERRUN = 1u << 0;  // a chunk runs past its frame: the picture after it is not decoded
constexpr uint32_t VEX_DAMAGE_SOUND_CUT = 1u << 1;      // a sound chunk claims more than a frame can play: the excess is cut
constexpr uint32_t VEX_DAMAGE_SOUND_DATA = 1u << 2;     // packed sound ended or broke before its size: the rest is silence
constexpr uint32_t VEX_DAMAGE_PICTURE_DATA = 1u << 3;   // the picture's data ended or broke before every block was written
constexpr uint32_t VEX_DAMAGE_FILE_ENDED = 1u << 4;     // the file ended before this frame (ReadFailed): nothing decoded

// ---- Opening and closing --------------------------------------------------------
// source: a file name, an OS file handle (OPEN_OS_HANDLE), a movie image
// (OPEN_MEMORY_IMAGE), a VexStreamSource* (OPEN_STREAM_SOURCE), or handle memory
// (OPEN_CALLER_HANDLE_MEMORY, at least VexHandleSize() bytes). ioBufferSize: the
// read-ahead size in bytes, or -1 for automatic. Returns null on failure.
// A movie whose bytes end inside a frame opens all the same (unless that frame
// is frame 0) and plays up to it; that frame sets ReadFailed, from a file, a
// stream or memory alike.
VEX_API Vex* VexOpen(const void* source, uint32_t openFlags, int32_t ioBufferSize);
// A movie image of known size: every read stays inside those bytes.
VEX_API Vex* VexOpenMemory(const void* image, size_t size, uint32_t openFlags, int32_t ioBufferSize);
VEX_API void VexClose(Vex* vex);
VEX_API size_t VexHandleSize();
VEX_API void VexSetReadSpeed(uint32_t bytesPerSecond);
VEX_API void VexSetFrameRateOverride(int32_t value);
// The reason of the last failed VexOpen or refused VexSetDecodeTarget on this
// thread (the debug text without its line end), for tools that must tell the user why.
VEX_API const char* VexLastError();
// Names given to VexOpen are always tried exactly as written first. With this
// switch on (process-wide, default off), a name that does not exist is tried
// again with a backslash read as "/" and each part matched without regard to case, as
// movies made for case-blind systems expect. The player and the vex tool turn it on.
VEX_API void VexSetLenientNames(int on);

// ---- Stepping ---------------------------------------------------------------------
VEX_API uint8_t VexDecodeFrame(Vex* vex);
VEX_API void VexAdvanceFrame(Vex* vex);
VEX_API int VexShouldWait(Vex* vex);
// 0 for a null handle or when a track's device cannot be re-acquired, else 1.
VEX_API int VexSoundEnable(Vex* vex, int on);
VEX_API void VexGetSummary(Vex* vex, VexSummary* summary);
VEX_API void VexServiceSound();

// ---- Decode target and changed rectangles -------------------------------------------
// Returns 1 when the target was taken (or detached), 0 when it was refused
// (a format that does not exist, a buffer that cannot hold the picture, no
// memory): the handle then has no target and VexLastError tells why.
VEX_API int VexSetDecodeTarget(Vex* vex, int32_t x, int32_t y, int32_t pitch, int32_t bufferHeight,
                               void* buffer, uint32_t targetFlags);
VEX_API int VexNextChangedRect(Vex* vex, int mode);
