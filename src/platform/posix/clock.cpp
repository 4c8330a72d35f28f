/*
 * Routes ClockMs and SleepMs to the clock installed by SetPlatformClock, or else to the monotonic
 * system clock; acquire and release ordering means a clock installed on one thread is seen whole
 * by the others.
 */
#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace {
std::atomic<PlatformClock*> g_clock{nullptr};
}  // namespace

uint32_t ClockMs() {
  if (PlatformClock* clock = g_clock.load(std::memory_order_acquire)) return clock->NowMs();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  if (PlatformClock* clock = g_clock.load(std::memory_order_acquire)) {
    clock->Sleep(ms);
    return;
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep leaves the unslept rest in req, so after a signal the sleep resumes instead of
  // starting again.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

bool ClockIsRealTime() { return g_clock.load(std::memory_order_acquire) == nullptr; }

void SetPlatformClock(PlatformClock* clock) { g_clock.store(clock, std::memory_order_release); }
