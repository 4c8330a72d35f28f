// The looping-buffer driver: half a second of device buffer per track, played
// round and round, topped up from the ring by a service that also runs every
// 75 ms from a timer thread. When the ring runs dry the buffer plays out into
// a stretch of silence, stops, and starts again cleanly at offset 0.
//
// Threads: the player's thread enters every routine; the timer thread enters
// only the service. SoundLock() is held by every service run and by every
// routine that changes a track's buffer, so a timer run never sees a buffer
// being released or the ring being moved under it. The timer's run only tries
// the lock, so stopping the timer while holding it cannot deadlock.
#include <cstring>

#include "audio/audio_track.h"
#include "audio/sound_driver_internal.h"
#include "platform/audio_device.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kCapsGetCurrentPosition2 = 0x10000;
constexpr uint32_t kCapsGlobalFocus = 0x8000;
constexpr int32_t kNoDeviceError = -1;  // no device system registered

AudioDeviceSystem*& g_object = g_soundDrivers.LoopObject;
uintptr_t& g_window = g_soundDrivers.LoopWindow;
uint32_t& g_primaryFormatPending = g_soundDrivers.LoopFormatPending;
uint32_t& g_bufferCount = g_soundDrivers.LoopBufferCount;
AudioTrack*& g_dsList = g_soundDrivers.LoopList;
bool& g_timerRunning = g_soundDrivers.LoopTimerRunning;
std::atomic<int32_t>& g_serviceGuard = g_soundDrivers.LoopServiceGuard;
uint32_t& g_nextServiceTime = g_soundDrivers.LoopNextServiceTime;

// Every device call is bracketed by the guard, so that a service run never
// starts inside one.
struct GuardedCall {
  GuardedCall() { g_serviceGuard.fetch_add(1, std::memory_order_acq_rel); }
  ~GuardedCall() { g_serviceGuard.fetch_sub(1, std::memory_order_acq_rel); }
};

bool EnsureObject() {
  if (g_object) return true;
  AudioDeviceSystem* system = GetAudioDeviceSystem();
  if (!system) {
    DebugNumberText("Unable to create DirectSound object - error #: ", int32_t(kNoDeviceError), "\r\n");
    return false;
  }
  g_object = system;
  // No window search here: the platform's audio needs no window, so the one
  // given by SetDirectSoundWindow (or none) is used as it is.
  SetDirectSoundWindow(g_window);
  g_primaryFormatPending = 1;
  return true;
}

void ReleaseObject() { g_object = nullptr; }

bool CreateBuffer(AudioTrack* tr) {
  LoopTrackState& s = tr->Loop;
  AudioPcmFormat format{tr->PlayRate, 1 + tr->IsStereo, tr->Is16Bit ? 16u : 8u};
  int32_t error = 0;
  LoopingAudioOutput* buffer;
  {
    GuardedCall call;
    buffer = g_object->CreateLooping(format, s.BufferSize, &error);
  }
  if (!buffer) {
    s.CapabilityFlags &= ~kCapsGlobalFocus;
    GuardedCall call;
    buffer = g_object->CreateLooping(format, s.BufferSize, &error);
  }
  if (!buffer) {
    DebugNumberText("Unable to create sound buffer - Error #: ", error, "\r\n");
    return false;
  }
  DebugNumberText("Created sound buffer #:", int64_t(reinterpret_cast<intptr_t>(buffer)), "\r\n");
  s.Buffer = buffer;
  g_bufferCount += 1;
  s.Stopped = 1;
  s.SilencePending = 0;
  s.LastRawPosition = 0;
  s.HighestPosition = 0;
  return true;
}

void ReleaseBuffer(AudioTrack* tr) {
  LoopTrackState& s = tr->Loop;
  if (!s.Buffer) return;
  {
    GuardedCall call;
    s.Buffer->Stop();
    delete s.Buffer;
  }
  s.Buffer = nullptr;
  g_bufferCount -= 1;
}

inline bool InRegion(uint32_t p, uint32_t start, uint32_t end) {
  return start <= end ? (p >= start && p < end) : (p >= start || p < end);
}

// Copies n ring bytes into the locked spans from their start, then fills
// `silence` bytes after them; both spans together hold n + silence bytes.
void FillSpans(AudioTrack* tr, uint8_t* a, uint32_t na, uint8_t* b, uint32_t nb, uint32_t n) {
  const uint32_t first = n < na ? n : na;
  TakeRingBytes(tr, a, first);
  if (n > first) TakeRingBytes(tr, b, n - first);
  const uint8_t silence = SilenceByte(tr);
  if (na > first) std::memset(a + first, silence, na - first);
  const uint32_t usedB = n > first ? n - first : 0;
  if (nb > usedB) std::memset(b + usedB, silence, nb - usedB);
}

void ServiceTrack(AudioTrack* tr) {
  LoopTrackState& s = tr->Loop;
  const uint32_t B = s.BufferSize;
  LoopingAudioOutput* buf = s.Buffer;
  uint32_t o = 0, f = B;
  if (s.Stopped) {
    s.SilencePending = 0;
  } else {
    uint32_t p;
    {
      GuardedCall call;
      p = buf->PlayCursor() % B;
    }
    bool underrun = false;
    if (s.SilencePending && InRegion(p, s.SilenceStart, s.SilenceEnd)) {
      underrun = true;
    } else {
      const uint32_t d = p >= s.LastPlayCursor ? p - s.LastPlayCursor : B - s.LastPlayCursor + p;
      s.LastPlayCursor = p;
      f = s.FreeBytes + d;
      if (f >= B) underrun = true;
      else o = s.WriteOffset;
    }
    if (underrun) {
      tr->Starved.store(1, std::memory_order_release);
      {
        GuardedCall call;
        buf->Stop();
        buf->SetPlayCursor(0);
      }
      s.Stopped = 1;
      o = 0;
      f = B;
      s.SilencePending = 0;
    }
  }
  s.FreeBytes = f;
  bool wrote = false;
  if (f > B / 4 && !s.SilencePending) {
    const uint32_t queued = tr->QueuedBytes.load(std::memory_order_acquire);
    if (queued > 3) {
      const uint32_t n = (f < queued ? f : queued) & ~3u;
      uint8_t *a = nullptr, *b = nullptr;
      uint32_t na = 0, nb = 0;
      GuardedCall call;
      if (buf->Lock(o, n, &a, &na, &b, &nb)) {
        FillSpans(tr, a, na, b, nb, n);
        buf->Unlock();
        s.WriteOffset = (o + n) % B;
        s.TotalWritten += n;
        s.FreeBytes -= n;
        wrote = true;
      }
    } else if (s.Stopped) {
      return;  // stays stopped until sound arrives
    } else if (f > 4 * B / 5) {
      // The ring has run dry and the device is about to: let it play out into
      // a quarter second of silence.
      const uint32_t m = B / 4 + queued;
      uint8_t *a = nullptr, *b = nullptr;
      uint32_t na = 0, nb = 0;
      GuardedCall call;
      if (buf->Lock(o, m, &a, &na, &b, &nb)) {
        FillSpans(tr, a, na, b, nb, queued);
        buf->Unlock();
        s.TotalWritten += queued;
        s.FreeBytes -= queued;
        s.SilenceStart = (o + queued) % B;
        s.SilenceEnd = s.WriteOffset = (o + m) % B;
        s.SilencePending = 1;
        tr->Starved.store(1, std::memory_order_release);
      }
    }
  }
  if (s.Stopped && wrote) {
    // The platform's audio has no primary buffer to format; the flag only
    // records that the first start has happened.
    g_primaryFormatPending = 0;
    s.Stopped = 0;
    {
      GuardedCall call;
      buf->PlayLooping();
    }
    s.LastPlayCursor = 0;
  }
}

void RunService(bool fromTimer) {
  std::unique_lock<std::recursive_mutex> lock(SoundLock(), std::defer_lock);
  if (fromTimer) {
    if (!lock.try_lock()) return;  // the player's thread is busy with the tracks
  } else {
    lock.lock();
  }
  if (g_serviceGuard.fetch_add(1, std::memory_order_acq_rel) + 1 != 1) {
    g_serviceGuard.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  const uint32_t t = ClockMs();
  if (g_nextServiceTime != 0 && int32_t(t - g_nextServiceTime) < 0) {
    g_serviceGuard.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  g_nextServiceTime = t + 10;
  if (g_nextServiceTime == 0) g_nextServiceTime = 1;
  // The guard is held for the whole run; the device calls inside add their
  // own bracket on top of it.
  for (AudioTrack* tr = g_dsList; tr; tr = tr->DriverLink)
    if (tr->Loop.Buffer) ServiceTrack(tr);
  g_serviceGuard.fetch_sub(1, std::memory_order_acq_rel);
}

void DsService() { RunService(false); }
void DsTimerService() { RunService(true); }

bool DsOpen(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  LoopTrackState& s = tr->Loop;
  s.BufferSize = RoundUp4096(tr->BytesPerSecond / 2);
  if (s.BufferSize == 0) s.BufferSize = 4096;
  VexDebug("Using DirectSound\n\r\n");
  if (!EnsureObject()) return false;
  DebugNumberText("Using lpDS: ", int64_t(reinterpret_cast<intptr_t>(g_object)), "\r\n");
  s.TotalWritten = 0;
  s.CapabilityFlags = kCapsGetCurrentPosition2 | kCapsGlobalFocus;
  if (!CreateBuffer(tr)) {
    if (g_bufferCount == 0) ReleaseObject();
    return false;
  }
  if (!g_dsList && !g_timerRunning) g_timerRunning = g_object->StartTimer(75, DsTimerService);
  tr->DriverLink = g_dsList;
  g_dsList = tr;
  return true;
}

void DsSuspend(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  if (!tr->Loop.Buffer) return;
  ReleaseBuffer(tr);
  if (g_bufferCount == 0) ReleaseObject();
}

bool DsResume(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  if (tr->Loop.Buffer) return true;
  if (g_bufferCount == 0 && !EnsureObject()) return false;
  if (!CreateBuffer(tr)) {
    if (g_bufferCount == 0) ReleaseObject();
    return false;
  }
  return true;
}

uint32_t DsPosition(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  DsService();
  LoopTrackState& s = tr->Loop;
  uint32_t r;
  if (!s.Buffer) {
    r = s.TotalWritten;
  } else {
    const int64_t v = int64_t(s.TotalWritten) - (int64_t(s.BufferSize) - int64_t(s.FreeBytes));
    r = v < 0 ? 0 : uint32_t(v);
  }
  const uint32_t t = ClockMs();
  if (r == s.LastRawPosition && r != 0) {
    uint64_t e = uint64_t(s.LastRawPosition) + uint64_t(t - s.LastRawTime) * tr->BytesPerSecond / 1000;
    r = e > s.TotalWritten ? s.TotalWritten : uint32_t(e);
  } else {
    s.LastRawPosition = r;
    s.LastRawTime = t;
  }
  if (r >= s.HighestPosition) {
    s.HighestPosition = r;
    return r;
  }
  return s.HighestPosition;
}

void DsStop(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  LoopTrackState& s = tr->Loop;
  if (s.Buffer) {
    GuardedCall call;
    s.Buffer->Stop();
    s.Buffer->SetPlayCursor(0);
  }
  s.Stopped = 1;
  s.SilencePending = 0;
  s.LastRawPosition = 0;
  s.HighestPosition = 0;
  s.TotalWritten = 0;
}

void DsClose(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  for (AudioTrack** p = &g_dsList; *p; p = &(*p)->DriverLink) {
    if (*p == tr) {
      *p = tr->DriverLink;
      break;
    }
  }
  tr->DriverLink = nullptr;
  if (!g_dsList && g_timerRunning && g_object) {
    g_object->StopTimer();
    g_timerRunning = false;
  }
  ReleaseBuffer(tr);
  if (!g_dsList) {
    ReleaseObject();
    g_primaryFormatPending = 0;
  }
}

const SoundDriver kDirectSoundDriver = {DsOpen, DsSuspend, DsResume, DsPosition,
                                        DsStop, DsClose,   DsService};

}  // namespace

const SoundDriver* DirectSoundDriverTable() { return &kDirectSoundDriver; }

void SetDirectSoundWindow(uintptr_t window) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  g_window = window;
  if (!g_object) return;
  // The platform's audio has no cooperative level to set, so this cannot fail.
  DebugNumberText("DirectSound using HWND: ", int64_t(window), "\r\n");
}
