// The dummy backend's time: a clock that moves as the test says and as the
// code sleeps, with the sound devices playing for the time that passes.
#include "platform/dummy/control.h"
#include "platform/dummy/dummy_internal.h"
#include "platform/platform.h"

#include <atomic>

namespace {

void (*g_observer)(uint32_t, void*) = nullptr;
void* g_observerUser = nullptr;

class DrivenClock final : public PlatformClock {
 public:
  uint32_t NowMs() override { return now.load(std::memory_order_acquire); }
  void Sleep(uint32_t ms) override {
    if (g_observer) g_observer(ms, g_observerUser);
    dummyplatform::AdvanceMs(ms);
  }
  std::atomic<uint32_t> now{0};
  bool inPlace = false;
};

DrivenClock g_clock;

}  // namespace

namespace dummyplatform {

void UseDrivenClock(uint32_t startMs) {
  g_clock.now.store(startMs, std::memory_order_release);
  g_clock.inPlace = true;
  SetPlatformClock(&g_clock);
}

void UseRealClock() {
  SetPlatformClock(nullptr);
  g_clock.inPlace = false;
}

void AdvanceMs(uint32_t ms) {
  // In steps that end where the timer runs, so that it sees the time it runs at.
  while (ms > 0) {
    const uint32_t step = SoundStepMs(ms);
    if (g_clock.inPlace) g_clock.now.fetch_add(step, std::memory_order_acq_rel);
    SoundPass(step);
    ms -= step;
  }
}

void SetSleepObserver(void (*observer)(uint32_t, void*), void* user) {
  g_observer = observer;
  g_observerUser = user;
}

void ResetClock() { SetSleepObserver(nullptr, nullptr); }

}  // namespace dummyplatform
