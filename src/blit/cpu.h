// Process-wide choice between the plain routines and the SIMD ("MMX") routines.
// Read by the blitters and the block decoder; kept free of other project headers.
#pragma once

#include <atomic>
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

// What routines with a fast path test on every call.
inline bool UseFastPath() {
  uint32_t level = CpuLevel.load(std::memory_order_relaxed);
  if (level == 0) level = WorkOutCpuLevel();
  return level > 1;
}
