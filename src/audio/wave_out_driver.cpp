// The queued-buffer driver: two device buffers of a quarter second per track,
// written from the ring whenever the device has finished one. The play
// position is what the device says it has played; a device that cannot say
// gets an estimate from the millisecond clock. A device that runs slower
// than its nominal rate would otherwise fall behind the estimate, the picture
// run ahead of the sound, and the end of a movie come before its last sound.
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audio_track.h"
#include "audio/sound_driver_internal.h"
#include "platform/audio_device.h"
#include "platform/platform.h"

namespace {

AudioTrack*& g_waveList = g_soundDrivers.WaveList;

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kNoDeviceError = 2;  // no such device

// What the device has played so far, on top of what earlier devices of the
// track played; false where it cannot tell.
bool DevicePlayed(WaveTrackState& w, uint32_t* played, uint32_t* taken) {
  if (!w.Device || !w.Device->Progress(played, taken)) return false;
  w.DeviceCounts = 1;
  return true;
}

// Lets the device finish what it has taken from our buffers, so that closing
// it does not cut off sound that is already on its way out. With playOut,
// the buffers still waiting are played as well (the end of a movie, when the
// ring has nothing more for them). Bounded by the time the sound lasts.
void LetDeviceFinish(AudioTrack* tr, bool playOut) {
  WaveTrackState& w = tr->Wave;
  uint32_t played = 0, taken = 0;
  if (!w.Device || !tr->BytesPerSecond || !DevicePlayed(w, &played, &taken)) return;
  uint64_t pending = taken - played;
  for (WaveHeader* h : {w.FirstHeader, w.SecondHeader})
    if (playOut && !h->Done.load(std::memory_order_acquire)) pending += h->Length - h->DeviceOffset;
  const uint32_t limit = uint32_t(pending * 1000 / tr->BytesPerSecond) + 100;
  const uint32_t start = ClockMs();
  while (ClockMs() - start < limit) {
    if (!DevicePlayed(w, &played, &taken)) return;
    const bool buffersDone = !playOut || (w.FirstHeader->Done.load(std::memory_order_acquire) &&
                                          w.SecondHeader->Done.load(std::memory_order_acquire));
    if (buffersDone && played >= taken) return;
    SleepMs(2);
  }
}

void CloseDevice(AudioTrack* tr) {
  WaveTrackState& w = tr->Wave;
  if (!w.Device) return;
  // The next device of the track counts on from what has been reported.
  uint32_t played = 0, taken = 0;
  if (DevicePlayed(w, &played, &taken)) {
    if (w.DeviceBase + played > w.HighestPosition) w.HighestPosition = w.DeviceBase + played;
    w.DeviceBase = w.HighestPosition;
  }
  w.Device->Reset();
  // Reset hands every written buffer back; a device that loses one must not
  // hold the player here for ever.
  const uint32_t start = ClockMs();
  while (!(w.FirstHeader->Done.load(std::memory_order_acquire) &&
           w.SecondHeader->Done.load(std::memory_order_acquire))) {
    if (ClockMs() - start >= 1000) break;
    SleepMs(1);
  }
  delete w.Device;
  w.Device = nullptr;
}

bool OpenDevice(AudioTrack* tr) {
  WaveTrackState& w = tr->Wave;
  VexDebug("Using standard waveOut\r\n");
  AudioPcmFormat format{tr->PlayRate, 1 + tr->IsStereo, tr->Is16Bit ? 16u : 8u};
  AudioDeviceSystem* system = GetAudioDeviceSystem();
  int32_t error = kNoDeviceError;
  QueuedAudioOutput* device = system ? system->OpenQueued(format, &error) : nullptr;
  if (!device) {
    DebugNumberText("WaveOut open failed - error #: ", error, "\r\n");
    return false;
  }
  w.Device = device;
  for (WaveHeader* h : {w.FirstHeader, w.SecondHeader}) {
    uint8_t* data = reinterpret_cast<uint8_t*>(h) + kHeaderBytes;
    std::memset(static_cast<void*>(h), 0, kHeaderBytes);
    new (h) WaveHeader{};
    h->Data = data;
    h->Length = w.BufferSize;
    h->Done.store(1, std::memory_order_release);
  }
  // The probe: four bytes of silence that the device must play within a second.
  WaveHeader* probe = w.FirstHeader;
  probe->Length = 4;
  std::memset(probe->Data, SilenceByte(tr), 4);
  probe->Done.store(0, std::memory_order_release);
  device->Write(probe);
  const uint32_t start = ClockMs();
  while (!probe->Done.load(std::memory_order_acquire)) {
    if (ClockMs() - start >= 1000) {
      probe->Done.store(1, std::memory_order_release);
      CloseDevice(tr);
      return false;
    }
    SleepMs(1);
  }
  return true;
}

bool WaveOpen(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  WaveTrackState& w = tr->Wave;
  w.BufferSize = RoundUp4096(tr->BytesPerSecond / 4);
  if (w.BufferSize == 0) w.BufferSize = 4096;
  uint8_t* block = static_cast<uint8_t*>(std::calloc(1, 2 * size_t(w.BufferSize) + 2 * kHeaderBytes));
  if (!block) return false;
  w.HeaderBlock = block;
  w.FirstHeader = reinterpret_cast<WaveHeader*>(block);
  w.SecondHeader = reinterpret_cast<WaveHeader*>(block + kHeaderBytes + w.BufferSize);
  if (!OpenDevice(tr)) {
    std::free(block);
    w.HeaderBlock = nullptr;
    w.FirstHeader = w.SecondHeader = nullptr;
    return false;
  }
  tr->DriverLink = g_waveList;
  g_waveList = tr;
  return true;
}

void WaveService() {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  for (AudioTrack* tr = g_waveList; tr; tr = tr->DriverLink) {
    WaveTrackState& w = tr->Wave;
    if (!w.Device) continue;  // suspended
    const bool firstDone = w.FirstHeader->Done.load(std::memory_order_acquire);
    const bool secondDone = w.SecondHeader->Done.load(std::memory_order_acquire);
    if (firstDone && secondDone) tr->Starved.store(1, std::memory_order_release);
    const uint32_t queued = tr->QueuedBytes.load(std::memory_order_acquire);
    if (queued <= 3) continue;
    WaveHeader* h = firstDone ? w.FirstHeader : secondDone ? w.SecondHeader : nullptr;
    if (!h) continue;
    const uint32_t n = queued < w.BufferSize ? queued : w.BufferSize;
    TakeRingBytes(tr, h->Data, n);
    h->Length = n;
    h->Done.store(0, std::memory_order_release);
    w.Device->Write(h);
    uint32_t t = ClockMs();
    if (t == 0) t = 1;  // 0 means no batch yet
    if (w.BatchStart == 0) {
      w.BatchStart = t;
      w.BatchBytes = n;
    } else if (int32_t(t - (w.BatchStart + w.BatchDuration)) > 0) {
      w.PlayedBase += w.BatchBytes;
      w.BatchStart = t;
      w.BatchBytes = n;
    } else {
      w.BatchBytes += n;
    }
    w.BatchDuration = uint32_t(uint64_t(w.BatchBytes) * 1000 / tr->BytesPerSecond);
  }
}

uint32_t WavePosition(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  WaveService();
  WaveTrackState& w = tr->Wave;
  uint32_t played = 0, taken = 0;
  if (DevicePlayed(w, &played, &taken)) {
    if (w.DeviceBase + played > w.HighestPosition) w.HighestPosition = w.DeviceBase + played;
    return w.HighestPosition;
  }
  if (w.DeviceCounts) return w.HighestPosition;  // suspended: nothing plays
  if (w.BatchStart == 0) return w.HighestPosition;
  const uint32_t e = ClockMs() - w.BatchStart;
  uint32_t p;
  if (e >= w.BatchDuration)
    p = w.PlayedBase + w.BatchBytes;
  else
    p = w.PlayedBase + uint32_t(uint64_t(w.BatchBytes) * e / w.BatchDuration);
  // Adding to a batch shortens its rate by the truncation of its duration;
  // the clock must still never step back.
  if (p > w.HighestPosition) w.HighestPosition = p;
  return w.HighestPosition;
}

void WaveStop(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  WaveTrackState& w = tr->Wave;
  if (w.Device) w.Device->Reset();
  w.BatchBytes = w.BatchDuration = w.BatchStart = w.PlayedBase = 0;
  w.HighestPosition = 0;
  w.DeviceBase = 0;
}

void WaveSuspend(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  CloseDevice(tr);
}

bool WaveResume(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  if (tr->Wave.Device) return true;
  if (!tr->Wave.HeaderBlock) return false;
  return OpenDevice(tr);
}

void WaveClose(AudioTrack* tr) {
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  if (!g_waveList) return;
  // A track closed with nothing left in its ring is at its end: its last
  // buffers are the movie's last sound and are heard before the device goes.
  LetDeviceFinish(tr, tr->QueuedBytes.load(std::memory_order_acquire) <= 3);
  CloseDevice(tr);
  std::free(tr->Wave.HeaderBlock);
  tr->Wave.HeaderBlock = nullptr;
  tr->Wave.FirstHeader = tr->Wave.SecondHeader = nullptr;
  for (AudioTrack** p = &g_waveList; *p; p = &(*p)->DriverLink) {
    if (*p == tr) {
      *p = tr->DriverLink;
      break;
    }
  }
  tr->DriverLink = nullptr;
}

const SoundDriver kWaveOutDriver = {WaveOpen,  WaveSuspend, WaveResume, WavePosition,
                                    WaveStop,  WaveClose,   WaveService};

}  // namespace

const SoundDriver* WaveOutDriverTable() { return &kWaveOutDriver; }
