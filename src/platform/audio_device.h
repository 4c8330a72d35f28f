// The sound device underneath the two sound drivers: a queued-buffer output
// (buffers played in order, each marked done when the device has played it)
// and a looping-buffer output (a circular buffer whose play cursor the device
// advances), plus a periodic timer for the looping driver's service.
//
// libvex knows only this interface. A program registers a device system at
// start-up (the player registers its backend's); with none registered every
// open fails and movies play on the millisecond clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

struct AudioPcmFormat {
  uint32_t Rate;      // samples per second per channel
  uint32_t Channels;  // 1 or 2, interleaved left first
  uint32_t Bits;      // 8 (unsigned) or 16 (signed little-endian)
};

// The loudness of an output: kFullGain plays the samples as given, 0 is
// silence. Only turning down is offered, so that no sample can clip.
constexpr uint32_t kFullGain = 256;

// Scales samples towards silence by gain / kFullGain (the 8-bit silence
// being 0x80); a full gain leaves them as they are.
inline void ApplyGain(uint8_t* bytes, uint32_t count, uint32_t bits, uint32_t gain) {
  if (gain >= kFullGain) return;
  if (bits == 8) {
    for (uint32_t i = 0; i < count; ++i)
      bytes[i] = static_cast<uint8_t>(0x80 + (static_cast<int32_t>(bytes[i]) - 0x80) * static_cast<int32_t>(gain) / 256);
    return;
  }
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    int16_t v;
    std::memcpy(&v, bytes + i, 2);
    v = static_cast<int16_t>(static_cast<int32_t>(v) * static_cast<int32_t>(gain) / 256);
    std::memcpy(bytes + i, &v, 2);
  }
}

// The platform header in front of each queued buffer: the driver fills Data
// and Length and clears Done before writing it; the device sets Done once the
// last byte has been played. The device's own fields follow.
struct WaveHeader {
  uint8_t* Data;
  uint32_t Length;
  std::atomic<uint32_t> Done;
  WaveHeader* DeviceNext;  // device's queue link
  uint32_t DeviceOffset;   // device's progress through Data
  uint32_t Spare;
};
static_assert(sizeof(WaveHeader) <= 32, "a wave header takes 32 bytes of the header block");

class QueuedAudioOutput {
 public:
  virtual ~QueuedAudioOutput() = default;
  // Appends the buffer to the play queue. The header stays the caller's; it
  // must stay valid until it is done.
  virtual void Write(WaveHeader* header) = 0;
  // Drops everything queued at once: every written header comes back done.
  virtual void Reset() = 0;
  // Since the output was opened or last reset: *taken is the bytes of written
  // buffers the device has taken to play, *played how much of that has been
  // heard by now. False where the device cannot tell.
  virtual bool Progress(uint32_t* played, uint32_t* taken) {
    (void)played;
    (void)taken;
    return false;
  }
  // What is heard from now on, 0 to kFullGain (see ApplyGain); outputs start
  // at full gain. Where a device cannot turn down, nothing changes.
  virtual void SetGain(uint32_t gain) { (void)gain; }
};

class LoopingAudioOutput {
 public:
  virtual ~LoopingAudioOutput() = default;
  // Byte offset the device plays next.
  virtual uint32_t PlayCursor() = 0;
  // Gives write access to `bytes` bytes from `offset`, in one or two spans
  // because the buffer wraps. Every Lock that succeeds is followed by Unlock.
  virtual bool Lock(uint32_t offset, uint32_t bytes, uint8_t** span1, uint32_t* bytes1,
                    uint8_t** span2, uint32_t* bytes2) = 0;
  virtual void Unlock() = 0;
  // Plays round and round from the play cursor.
  virtual void PlayLooping() = 0;
  virtual void Stop() = 0;
  virtual void SetPlayCursor(uint32_t offset) = 0;
  // As QueuedAudioOutput::SetGain.
  virtual void SetGain(uint32_t gain) { (void)gain; }
};

class AudioDeviceSystem {
 public:
  virtual ~AudioDeviceSystem() = default;
  // A new output stream of its own; null on failure with a code in *error.
  virtual QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t* error) = 0;
  virtual LoopingAudioOutput* CreateLooping(const AudioPcmFormat& format, uint32_t bytes,
                                            int32_t* error) = 0;
  // Calls fn every periodMs on a thread of its own until StopTimer.
  virtual bool StartTimer(uint32_t periodMs, void (*fn)()) = 0;
  // Returns once fn is no longer running.
  virtual void StopTimer() = 0;
};

// The process's device system; none until a program registers one. It must
// outlive every open track.
inline std::atomic<AudioDeviceSystem*> g_audioDeviceSystem{nullptr};
inline void SetAudioDeviceSystem(AudioDeviceSystem* system) {
  g_audioDeviceSystem.store(system, std::memory_order_release);
}
inline AudioDeviceSystem* GetAudioDeviceSystem() {
  return g_audioDeviceSystem.load(std::memory_order_acquire);
}

// The device system of the window backend (vex_platform_sdl: SDL2's audio,
// started on first use; vex_platform_dummy: a recording device). Null when
// the backend has no audio device at all.
AudioDeviceSystem* PlatformAudioDeviceSystem();
