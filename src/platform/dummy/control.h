// What a program driving the dummy backend (the tests) may do besides looking
// at its records: move the focus, set the time, play the sound devices, reset
// the process-wide states that the desktop keeps. Only code that links
// vex_platform_dummy includes this; no production header declares any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dummy/dummy.h"
#include "platform/window.h"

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

// ---- Sound device faults and insides --------------------------------------------
// Queued outputs are named by their record's index in Sounds(), looping
// outputs by their place among those open, oldest first.
//
// The next `queued` opens of a queued output and the next `looping` creations
// of a looping one fail, as a device that is taken or out of memory does.
void FailSoundOpens(uint32_t queued, uint32_t looping);
// Until cleared, looping outputs refuse every Lock.
void FailSoundLocks(bool fail);
// Whether queued outputs say how far they have played (on by default); off,
// they are a device that cannot tell.
void ReportSoundProgress(bool reports);
// Makes a queued output report that it has taken `taken` bytes and played
// `played` of them, as a device running at a rate of its own would.
void SetSoundProgress(size_t sound, uint32_t played, uint32_t taken);
// The bytes still to play of each buffer in a queued output's queue.
std::vector<uint32_t> WaitingBuffers(size_t sound);
// A looping output as it stands: its buffer, play cursor, whether it plays,
// how often it was started and locked, and the bytes its cursor has passed.
struct Loop {
  std::vector<uint8_t> bytes;
  uint32_t cursor = 0;
  bool playing = false;
  uint32_t starts = 0, locks = 0;
  uint64_t played = 0;
};
size_t LoopCount();
Loop LoopState(size_t loop);
// Puts a looping output's play cursor at offset, as if it had played there.
void MoveLoopCursor(size_t loop, uint32_t offset);
// Whether the sound timer is running.
bool SoundTimerRunning();

// ---- Input ------------------------------------------------------------------------
// Queues an event as the window system would send it (a drop, the mouse, a
// key), for the next PlatformPollEvent.
void QueueEvent(const WindowEvent& event);

// ---- Desktop states --------------------------------------------------------------
// Messages go to the sink instead of the records; null restores the records.
void SetMessageSink(MessageSink sink);
// Forgets the measured screen (and the system palette) so that the next call
// measures again, after a change of VEX_SCREEN_BITS.
void ForgetScreen();

}  // namespace dummyplatform
