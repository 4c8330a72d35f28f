// Internal calls between the container's files: the file layout (movie_format),
// the stream reader (stream) and frame stepping (stepping).
#pragma once

#include <cstdint>

struct Vex;
struct MovieHeader;

// ---- movie_format.cpp ----------------------------------------------------------
// Sizes in the frame size table carry two flag bits below the size.
inline uint32_t MaskedFrameSize(uint32_t entry) { return entry & ~3u; }

// Frame period in 10 us units from a FrameRate value; 0 = untimed. Periods that
// do not fit 32 bits are clamped.
uint32_t FramePeriodFromRate(int32_t frameRate);
// Frames per second for the statistics: 100000 / period, at least 1; 100000 when untimed.
uint32_t FramesPerSecond(uint32_t period);

// Checks the header's numbers before any of them is trusted. sourceSize is the
// byte count from the header's first byte to the end of the file or image, or
// 0 when unknown. Returns null when the header is fine, else the reason.
const char* CheckHeader(const MovieHeader& header, uint64_t sourceSize);
// True when the picture, shown in the file's row mode or in the one the open
// flags force (the taller of the two: decoder.h forces plain rows and shows the
// file's own), is over kVexMaxPixels.
bool PictureTooLarge(const MovieHeader& header, uint32_t openFlags);

struct FrameStatistics {
  uint32_t Largest;
  uint32_t Average;
  uint32_t BusiestBytes;
  uint32_t BusiestFrame;  // 1-based
};
// Over the entries as stored (flag bits included). The caller has made sure
// their sum fits 32 bits.
FrameStatistics ComputeFrameStatistics(const uint32_t* entries, uint32_t count, uint32_t fps);

// Splits the current frame (vex->FrameData, masked size of entry FrameNumber)
// into palette chunk, audio chunks and video data. Chunks that claim more bytes
// than the frame holds are cut at the frame's end and everything after them is empty.
void SplitFrame(Vex* vex, uint32_t frameBytes);

// ---- vex_open.cpp ------------------------------------------------------------
// Sets what VexLastError reports on this thread.
void SetLastVexError(const char* reason);

// ---- stream.cpp ------------------------------------------------------------------
// Reads from the movie's source (file, stream callbacks or memory image) with no
// buffering; returns the bytes delivered.
uint32_t SourceRead(Vex* vex, void* dest, uint32_t count);
// Positions the source at an absolute offset (file offset; for images, from the
// image's first byte).
bool SourceSeek(Vex* vex, uint64_t position);

// Decides between load-all and read-ahead, allocates and reads the movie or
// frame 0. openFlags may gain OPEN_LOAD_ALL. Returns null, or the failure's reason
// (with *debugText set to the debug message to write, or null for none).
const char* ChooseBuffers(Vex* vex, uint32_t* openFlags, int32_t ioBufferSize, const char** debugText);
// The buffered read used for everything after the header.
uint32_t StreamRead(Vex* vex, uint8_t* dest, uint32_t count);
// Read-ahead mode: reads frame FrameNumber into IoBuffer. Load-all: points
// FrameData at the frame at CurrentFrameOffset.
void ReadCurrentFrame(Vex* vex);
// One 4096-byte read into the ring when there is room; returns the bytes read.
uint32_t BackgroundRead(Vex* vex);
// True when BackgroundRead would read now.
bool BackgroundReadPending(const Vex* vex);
// True when frame FrameNumber ends inside the bytes the source holds (as far
// as they are known yet).
bool CurrentFrameWhole(const Vex* vex);
// Positions the stream at frame FrameNumber and reads it.
void SeekFrame(Vex* vex);
// True in load-all (and memory image) mode.
bool LoadAllMode(const Vex* vex);
// Masked bytes of frame FrameNumber (0 when out of the tables).
uint32_t CurrentFrameSize(const Vex* vex);

// ---- stepping.cpp ----------------------------------------------------------------
// Whole milliseconds the current frame certainly stays not due (0: it may be
// due now, or the clock cannot tell), for a caller of VexShouldWait that would
// rather sleep than ask again and again. (Every VexShouldWait that finds the
// frame not due also reads ahead a little: see BackgroundReadPending.)
uint32_t FrameIdleMs(Vex* vex);
// Makes frame FrameNumber current: ring frame or rewind, split, palette.
void MakeFrameCurrent(Vex* vex);
// Makes `frame` (below FrameCount) current as plain playback reaches it after
// frame - 1, given `palette`, the palette in effect before its chunk: a rewind
// to any frame. Open sound tracks restart as on a rewind. The caller restores
// the picture.
void MakeFrameCurrentAt(Vex* vex, uint32_t frame, const uint8_t* palette);
// Folds the frame, blit and decode stamps into their counters.
void UpdateTimes(Vex* vex);
