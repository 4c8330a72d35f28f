#include "blit/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

std::atomic<uint32_t> CpuFeatures{0};
std::atomic<uint32_t> CpuLevel{0};

namespace {

// Whether the processor runs the SIMD paths compiled into this build. The fast paths
// are SSE2 on x86 and NEON on ARM; a build for anything else has none.
bool ProcessorHasFastPaths() {
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned mmx = 1u << 23, sse2 = 1u << 26;
  return (edx & mmx) && (edx & sse2);
#elif defined(__ARM_NEON) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

}  // namespace

uint32_t WorkOutCpuLevel() {
  uint32_t features = CpuFeatures.load(std::memory_order_relaxed);
  if (!(features & CPU_DETECTED)) {
    uint32_t found = CPU_DETECTED | (ProcessorHasFastPaths() ? CPU_MMX : 0);
    features = CpuFeatures.fetch_or(found, std::memory_order_relaxed) | found;
  }
  uint32_t level = (features == (CPU_DETECTED | CPU_MMX)) ? 2 : 1;
  CpuLevel.store(level, std::memory_order_relaxed);
  return level;
}

int32_t SetMmxUse(uint32_t choice) {
  if (choice == 0) {
    CpuFeatures.fetch_or(CPU_MMX_FORBIDDEN, std::memory_order_relaxed);
  } else if (choice == 1) {
    CpuFeatures.fetch_and(~CPU_MMX_FORBIDDEN, std::memory_order_relaxed);
  }
  return WorkOutCpuLevel() == 2 ? 1 : 0;
}
