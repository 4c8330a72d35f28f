// Puts the sound drivers' process-wide state back to how a process starts:
// no driver chosen, no track lists, no device system, no timer. A program
// chooses its driver once; the suites choose one per test. Only with no
// track open.
#pragma once

#include <mutex>
#include <new>

#include "audio/audio_track.h"
#include "audio/sound_driver_internal.h"
#include "platform/audio_device.h"

namespace testsupport {

inline void ResetSoundDrivers() {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  SoundDriverState& state = g_soundDrivers;
  if (state.LoopTimerRunning && state.LoopObject) state.LoopObject->StopTimer();
  state.~SoundDriverState();
  new (&state) SoundDriverState();
}

}  // namespace testsupport
