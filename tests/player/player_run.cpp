// PlayerRun on the dummy backend: its clock moves only as the player sleeps,
// and its message sink collects what the player would have shown.
#include <vex/vex.h>

#include "platform/dummy/control.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player_test_util.h"

namespace {

PlayerRun* g_run = nullptr;
uint64_t g_sleeps = 0;

// Before each sleep on the backend's clock, which then moves by the time slept.
void OnSleep(uint32_t, void*) {
  ++g_sleeps;
  if (!g_run) return;
  ++g_run->sleepsSinceFrame;
  if (g_run->onSleep) g_run->onSleep();
  // A run that never ends is a failed test, not a hung suite.
  if (g_sleeps == 2000000) {
    ADD_FAILURE() << "the run did not end";
    KeyQueuePush(KEY_ESCAPE);
  }
  if (g_sleeps > 4000000) std::abort();
}

void Sink(const char* title, const char* text, int isError) {
  if (g_run) g_run->messages.push_back(std::string(title) + "|" + text + "|" + std::to_string(isError));
}

void FrameHook(const Vex* movie, void*) {
  if (!g_run) return;
  g_run->shown.push_back(Shown{movie->Width, movie->FrameNumber, movie});
  if (g_run->onFrame) g_run->onFrame(movie);
  g_run->sleepsSinceFrame = 0;
}

}  // namespace

void PlayerRun::SetUp() {
  ResetPlayerOptions();
  KeyQueueClear();
  SetPausedForTesting(false);
  dummyplatform::Reset();
  g_run = this;
  g_sleeps = 0;
  dummyplatform::UseDrivenClock(100000);
  dummyplatform::SetSleepObserver(&OnSleep, nullptr);
  dummyplatform::SetMessageSink(&Sink);
  SetFrameShownHookForTesting(&FrameHook, nullptr);
}

void PlayerRun::TearDown() {
  SetFrameShownHookForTesting(nullptr, nullptr);
  dummyplatform::UseRealClock();
  dummyplatform::Reset();
  SetPausedForTesting(false);
  KeyQueueClear();
  g_run = nullptr;
}

void PlayerRun::Play(const std::string& t) {
  // The loop count is used up in place; every run starts from a fresh record.
  ResetPlayerOptions();
  text = t;
  played = PlayAll(text);
}
