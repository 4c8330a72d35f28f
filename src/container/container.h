// The file layout (movie_format): what the header, the frame tables and a
// frame's bytes mean, for the movie layer that opens and steps through them.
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
