#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace {
std::atomic<uint32_t (*)()> g_clock{nullptr};
std::atomic<void (*)(uint32_t)> g_sleep{nullptr};
}  // namespace

uint32_t ClockMs() {
  if (auto fn = g_clock.load(std::memory_order_acquire)) return fn();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  if (auto fn = g_sleep.load(std::memory_order_acquire)) {
    fn(ms);
    return;
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

bool ClockIsFakeForTesting() { return g_sleep.load(std::memory_order_acquire) != nullptr; }

void SetClockForTesting(uint32_t (*clock)(), void (*sleep)(uint32_t)) {
  g_clock.store(clock, std::memory_order_release);
  g_sleep.store(sleep, std::memory_order_release);
}
