// Shared by the two drivers and the driver table.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "container/vex_alloc.h"

struct AudioTrack;
struct SoundDriver;
class AudioDeviceSystem;

// Everything the sound drivers keep for the whole process, in one record:
// the selected table, the queued driver's track list and the looping
// driver's device system, window, buffer count, timer and service throttle.
// Each is changed under SoundLock() (the selected table and the guard are
// atomic besides). At start every field is empty, which is also how the
// drivers leave it once their last track has closed, except for the table
// (chosen once), the window and the throttle.
struct SoundDriverState {
  std::atomic<const SoundDriver*> Driver{nullptr};
  AudioTrack* WaveList = nullptr;  // newest first
  AudioDeviceSystem* LoopObject = nullptr;  // while any looping buffer needs it
  uintptr_t LoopWindow = 0;
  uint32_t LoopFormatPending = 0;  // the primary format is still to be set
  uint32_t LoopBufferCount = 0;
  AudioTrack* LoopList = nullptr;  // newest first
  bool LoopTimerRunning = false;
  std::atomic<int32_t> LoopServiceGuard{0};  // device calls under way
  uint32_t LoopNextServiceTime = 0;          // ms; 0 = now
};
extern SoundDriverState g_soundDrivers;

// Writes before, the number in signed decimal, after, as one debug text.
void DebugNumberText(const char* before, int64_t number, const char* after);

inline uint32_t RoundUp4096(uint32_t bytes) { return (bytes + 4095u) & ~4095u; }
