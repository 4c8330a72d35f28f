#include <windows.h>

#include <atomic>

#include "platform/platform.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {
std::atomic<PlatformClock*> g_clock{nullptr};

uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  return frequency;
}

// Sleep() keeps to the system's timer tick (15.6 ms unless some program asked
// for a finer one), too coarse for a frame period; a high-resolution waitable
// timer keeps to the millisecond without changing the tick for the whole
// system. Where the system has none, Sleep() it is.
HANDLE ThreadTimer() {
  struct Timer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                           TIMER_ALL_ACCESS);
    ~Timer() {
      if (handle) CloseHandle(handle);
    }
  };
  thread_local Timer timer;
  return timer.handle;
}
}  // namespace

uint32_t ClockMs() {
  if (PlatformClock* clock = g_clock.load(std::memory_order_acquire)) return clock->NowMs();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  const uint64_t frequency = CounterFrequency();
  const uint64_t ms = ticks / frequency * 1000u + ticks % frequency * 1000u / frequency;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
  if (PlatformClock* clock = g_clock.load(std::memory_order_acquire)) {
    clock->Sleep(ms);
    return;
  }
  if (HANDLE timer = ThreadTimer()) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;  // relative, in 100 ns
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  Sleep(ms);
}

bool ClockIsRealTime() { return g_clock.load(std::memory_order_acquire) == nullptr; }

void SetPlatformClock(PlatformClock* clock) { g_clock.store(clock, std::memory_order_release); }
