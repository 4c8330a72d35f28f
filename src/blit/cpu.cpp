#include "blit/cpu.h"

#include <cstdlib>
#include <cstring>

#include "blit/scale.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

std::atomic<uint32_t> CpuFeatures{0};
std::atomic<uint32_t> CpuLevel{0};

namespace {

const BlitRoutines kPlainRoutines = {Blit8DoublePlain, Blit8InterlacePlain, Blit16DoublePlain,
                                     Blit16InterlacePlain};
const BlitRoutines kFastRoutines = {Blit8DoubleFast, Blit8InterlaceFast, Blit16DoubleFast,
                                    Blit16InterlaceFast};
// The fast table with the 16-bit modes on the wide (512-bit) paths.
const BlitRoutines kWideRoutines = {Blit8DoubleFast, Blit8InterlaceFast, Blit16DoubleWide,
                                    Blit16InterlaceWide};
std::atomic<const BlitRoutines*> gRoutines{nullptr};

// The wide paths: bit 1 once the processor has been asked, bit 2 when it runs
// them, bit 4 while they are forbidden.
constexpr uint32_t kWideAsked = 1, kWideRuns = 2, kWideForbidden = 4;
std::atomic<uint32_t> gWide{0};

bool WideInUse() {
  uint32_t wide = gWide.load(std::memory_order_relaxed);
  if (!(wide & kWideAsked)) {
    const uint32_t found = kWideAsked | (ProcessorRunsWideBlit() ? kWideRuns : 0);
    wide = gWide.fetch_or(found, std::memory_order_relaxed) | found;
  }
  return (wide & (kWideRuns | kWideForbidden)) == kWideRuns;
}

bool PlainForced() {
#if VEX_FORCE_PLAIN
  return true;
#else
  const char* value = std::getenv("VEX_FORCE_PLAIN");
  return value && *value && std::strcmp(value, "0") != 0;
#endif
}

// Read with the processor's detection, so at most once per process.
std::atomic<bool> gForcedOff{false};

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
    const bool forced = PlainForced();
    gForcedOff.store(forced, std::memory_order_relaxed);
    uint32_t found = CPU_DETECTED | (!forced && ProcessorHasFastPaths() ? CPU_MMX : 0);
    features = CpuFeatures.fetch_or(found, std::memory_order_relaxed) | found;
  }
  uint32_t level = (features == (CPU_DETECTED | CPU_MMX)) ? 2 : 1;
  const BlitRoutines* table = &kPlainRoutines;
  if (level == 2) table = WideInUse() ? &kWideRoutines : &kFastRoutines;
  gRoutines.store(table, std::memory_order_release);
  CpuLevel.store(level, std::memory_order_relaxed);
  return level;
}

bool FastPathsForcedOff() {
  if (!(CpuFeatures.load(std::memory_order_relaxed) & CPU_DETECTED)) WorkOutCpuLevel();
  return gForcedOff.load(std::memory_order_relaxed);
}

const BlitRoutines& CurrentBlitRoutines() {
  const BlitRoutines* table = gRoutines.load(std::memory_order_acquire);
  if (!table) {
    WorkOutCpuLevel();
    table = gRoutines.load(std::memory_order_acquire);
  }
  return *table;
}

int32_t SetMmxUse(uint32_t choice) {
  if (choice == 0) {
    CpuFeatures.fetch_or(CPU_MMX_FORBIDDEN, std::memory_order_relaxed);
  } else if (choice == 1) {
    CpuFeatures.fetch_and(~CPU_MMX_FORBIDDEN, std::memory_order_relaxed);
  }
  return WorkOutCpuLevel() == 2 ? 1 : 0;
}

bool SetWideBlitUse(uint32_t choice) {
  if (choice == 0) gWide.fetch_or(kWideForbidden, std::memory_order_relaxed);
  if (choice == 1) gWide.fetch_and(~kWideForbidden, std::memory_order_relaxed);
  WorkOutCpuLevel();
  return gRoutines.load(std::memory_order_acquire) == &kWideRoutines;
}
