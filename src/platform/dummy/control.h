// What a program driving the dummy backend (the tests) may do besides looking
// at its records: move the focus, set the time, play the sound devices, reset
// the process-wide states that the desktop keeps. Only code that links
// vex_platform_dummy includes this; no production header declares any of it.
#pragma once

#include <cstdint>

#include "platform/dummy/dummy.h"

struct PlatformWindow;
using MessageSink = void (*)(const char* title, const char* text, int isError);

namespace dummyplatform {

// ---- Time ----------------------------------------------------------------------
// Puts the backend's clock behind ClockMs and SleepMs, at startMs. It moves
// only by AdvanceMs and by the code's own sleeps; either way the sound
// devices play for the time that passed.
void UseDrivenClock(uint32_t startMs);
// Back to real time.
void UseRealClock();
// Lets the given time pass: the driven clock (if in place) moves, each queued
// output plays that much of its queue, each looping output that is playing
// moves its play cursor round its buffer, and the timer runs once per period
// that ended.
void AdvanceMs(uint32_t ms);
// Called at every sleep on the driven clock, before the time passes (where a
// test pushes keys or gives up a run that never ends). Null: none.
void SetSleepObserver(void (*observer)(uint32_t ms, void* user), void* user);
// Until unstalled, queued outputs take nothing more from their queues as time
// passes (a device that has stopped handing buffers back); PlaySound still plays.
void StallSound(bool stalled);

// ---- Desktop states --------------------------------------------------------------
// Messages go to the sink instead of the records; null restores the records.
void SetMessageSink(MessageSink sink);
// Forgets the measured screen (and the system palette) so that the next call
// measures again, after a change of VEX_SCREEN_BITS.
void ForgetScreen();

}  // namespace dummyplatform
