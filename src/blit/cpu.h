// Process-wide choice between the plain routines and the SIMD ("MMX") routines,
// and the table of blit routines that choice fills. Kept free of other project
// headers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Bits of CpuFeatures.
constexpr uint32_t CPU_MMX = 1;             // the fast paths can run on this processor
constexpr uint32_t CPU_DETECTED = 2;        // detection has run
constexpr uint32_t CPU_MMX_FORBIDDEN = 4;   // the user asked for the plain paths

// Both start at 0. CpuLevel: 0 = not yet worked out, 1 = plain routines, 2 = fast routines.
extern std::atomic<uint32_t> CpuFeatures;
extern std::atomic<uint32_t> CpuLevel;

// Runs the processor detection once (later calls skip it) and recomputes CpuLevel:
// 2 when the fast paths exist, are supported and are not forbidden, else 1.
uint32_t WorkOutCpuLevel();

// 0 forbids the fast paths, 1 allows them again, anything larger only asks.
// Returns 1 when the fast paths are in use afterwards, else 0.
int32_t SetMmxUse(uint32_t choice);

// True when this build (CMake option VEX_FORCE_PLAIN) or the environment
// (VEX_FORCE_PLAIN set to anything but "" or "0", read once at the first
// detection) keeps every blit on the plain paths, whatever the processor runs.
bool FastPathsForcedOff();

// The routines of the modes that have a fast path (1, 2, 7 and 8). The table
// in use is picked from CpuLevel (and, at level 2, whether the wide 16-bit
// paths run and are allowed) when the level is worked out, so a blit only
// follows a pointer instead of asking for the level each time.
struct BlitRoutines {
  void (*double8)(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                  uint32_t w, uint32_t h);
  void (*interlace8)(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                     uint32_t w, uint32_t h);
  void (*double16)(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                   uint32_t w, uint32_t h, const uint16_t* colourTable);
  void (*interlace16)(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* colourTable);
};

// The table for the current level (worked out on the first call).
const BlitRoutines& CurrentBlitRoutines();
