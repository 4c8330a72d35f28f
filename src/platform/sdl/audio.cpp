// The sound device over SDL2 audio: every output stream is an SDL audio device
// of its own, so all of a movie's tracks mix at the sound card. The device
// callback runs on SDL's audio thread; it takes only SDL's device lock.
#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_device.h"
#include "platform/window.h"

namespace {

// SDL's audio thread sleeps one callback's length at a time, and closing a
// device waits for that sleep to end: a callback never lasts longer than
// this, or a track at a few samples a second would hold the player's end
// (a stop signal's too) for minutes.
constexpr uint32_t kLongestCallbackMs = 32;
// The shortest callback SDL is asked for, in samples; the lowest rate that
// keeps within the bound above with it.
constexpr uint32_t kFewestSamples = 16;
constexpr uint32_t kLowestDeviceRate = kFewestSamples * 1000 / kLongestCallbackMs;

// How many times each sample is played: a lower rate runs the device at a
// multiple of its own, each sample held for that many of the device's.
uint32_t HoldFactor(uint32_t rate) {
  if (rate == 0 || rate >= kLowestDeviceRate) return 1;
  return (kLowestDeviceRate + rate - 1) / rate;
}

// Callback chunks of about 20 ms keep the play cursor and the done flags close
// to what is heard.
Uint16 CallbackSamples(uint32_t deviceRate) {
  uint32_t want = deviceRate / 50;
  Uint16 samples = 256;
  while (samples < want && samples < 4096) samples = static_cast<Uint16>(samples * 2);
  while (samples > kFewestSamples && uint64_t(samples) * 1000 > uint64_t(kLongestCallbackMs) * deviceRate)
    samples = static_cast<Uint16>(samples / 2);
  return samples;
}

uint32_t FrameBytes(const AudioPcmFormat& format) {
  // 1 or 2 channels of 8 or 16 bits: one to four bytes.
  uint32_t bytes = format.Channels * (format.Bits / 8);
  return bytes >= 1 && bytes <= 4 ? bytes : 1;
}

SDL_AudioDeviceID OpenDevice(const AudioPcmFormat& format, SDL_AudioCallback callback, void* user) {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = static_cast<int>(format.Rate * HoldFactor(format.Rate));
  want.format = format.Bits == 16 ? AUDIO_S16LSB : AUDIO_U8;
  want.channels = static_cast<Uint8>(format.Channels);
  want.samples = CallbackSamples(static_cast<uint32_t>(want.freq));
  want.callback = callback;
  want.userdata = user;
  SDL_AudioSpec have;
  // No changes allowed: SDL converts to whatever the hardware wants.
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

class SdlQueuedOutput final : public QueuedAudioOutput {
 public:
  explicit SdlQueuedOutput(uint8_t silence) : silence_(silence) {}
  ~SdlQueuedOutput() override {
    if (device_) SDL_CloseAudioDevice(device_);  // the callback has stopped after this
    MarkAllDone();
  }
  bool Open(const AudioPcmFormat& format) {
    bits_ = format.Bits;
    bytesPerSecond_ = format.Rate * format.Channels * (format.Bits / 8);
    hold_ = HoldFactor(format.Rate);
    frameBytes_ = FrameBytes(format);
    device_ = OpenDevice(format, &SdlQueuedOutput::Callback, this);
    if (!device_) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  // The bytes of each callback are heard from the moment it returns, at the
  // nominal rate: the count follows the device's own pace, however far that
  // is from the nominal one, and never runs past what it has taken.
  void SetGain(uint32_t gain) override { gain_.store(gain, std::memory_order_relaxed); }
  bool Progress(uint32_t* played, uint32_t* taken) override {
    if (!bytesPerSecond_) return false;
    SDL_LockAudioDevice(device_);
    const uint32_t elapsed = SDL_GetTicks() - lastFill_;
    const uint64_t heard = uint64_t(elapsed) * bytesPerSecond_ / 1000;
    *played = takenBefore_ + uint32_t(heard < lastTaken_ ? heard : lastTaken_);
    *taken = takenBefore_ + lastTaken_;
    SDL_UnlockAudioDevice(device_);
    return true;
  }
  void Write(WaveHeader* header) override {
    header->DeviceNext = nullptr;
    header->DeviceOffset = 0;
    SDL_LockAudioDevice(device_);
    if (tail_)
      tail_->DeviceNext = header;
    else
      head_ = header;
    tail_ = header;
    SDL_UnlockAudioDevice(device_);
  }
  void Reset() override {
    SDL_LockAudioDevice(device_);
    MarkAllDone();
    takenBefore_ = lastTaken_ = 0;
    holdLeft_ = 0;
    SDL_UnlockAudioDevice(device_);
  }

 private:
  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlQueuedOutput*>(user);
    self->Fill(stream, static_cast<uint32_t>(len));
    ApplyGain(stream, static_cast<uint32_t>(len), self->bits_, self->gain_.load(std::memory_order_relaxed));
  }
  void Fill(uint8_t* out, uint32_t len) {
    takenBefore_ += lastTaken_;
    lastTaken_ = 0;
    lastFill_ = SDL_GetTicks();
    bool handedBack = false;
    if (hold_ == 1) {
      uint32_t n = Take(out, len, &handedBack);
      std::memset(out + n, silence_, len - n);
    } else {
      while (len > 0) {
        if (holdLeft_ == 0) {
          uint32_t n = Take(held_, frameBytes_, &handedBack);
          if (n == 0) {
            std::memset(out, silence_, len);
            break;
          }
          std::memset(held_ + n, silence_, frameBytes_ - n);
          holdLeft_ = hold_;
        }
        uint32_t n = len < frameBytes_ ? len : frameBytes_;
        std::memcpy(out, held_, n);
        out += n;
        len -= n;
        --holdLeft_;
      }
    }
    // The player sleeps until its next frame is due; a buffer to refill is
    // the other thing that cannot wait that long.
    if (handedBack) PlatformWake();
  }
  // Moves up to len queued bytes to out; returns how many there were.
  uint32_t Take(uint8_t* out, uint32_t len, bool* handedBack) {
    uint32_t taken = 0;
    while (taken < len) {
      WaveHeader* h = head_;
      if (!h) break;
      uint32_t left = h->Length - h->DeviceOffset;
      uint32_t n = left < len - taken ? left : len - taken;
      std::memcpy(out + taken, h->Data + h->DeviceOffset, n);
      taken += n;
      h->DeviceOffset += n;
      if (h->DeviceOffset >= h->Length) {
        head_ = h->DeviceNext;
        if (!head_) tail_ = nullptr;
        h->Done.store(1, std::memory_order_release);
        *handedBack = true;
      }
    }
    lastTaken_ += taken;
    return taken;
  }
  void MarkAllDone() {
    for (WaveHeader* h = head_; h;) {
      WaveHeader* next = h->DeviceNext;
      h->Done.store(1, std::memory_order_release);
      h = next;
    }
    head_ = tail_ = nullptr;
  }

  SDL_AudioDeviceID device_ = 0;
  uint32_t bits_ = 8;
  std::atomic<uint32_t> gain_{kFullGain};
  WaveHeader* head_ = nullptr;
  WaveHeader* tail_ = nullptr;
  uint8_t silence_;
  uint32_t bytesPerSecond_ = 0;
  // Low rates: each sample frame is played hold_ times; the one being played
  // and how many more times it is due (under the device lock).
  uint32_t hold_ = 1;
  uint32_t frameBytes_ = 1;
  uint8_t held_[4] = {};
  uint32_t holdLeft_ = 0;
  // Under the device lock: bytes taken before the last callback, bytes it
  // took, and when it ran.
  uint32_t takenBefore_ = 0;
  uint32_t lastTaken_ = 0;
  uint32_t lastFill_ = 0;
};

class SdlLoopingOutput final : public LoopingAudioOutput {
 public:
  SdlLoopingOutput(uint32_t bytes, uint8_t silence) : buffer_(bytes, silence), silence_(silence) {}
  ~SdlLoopingOutput() override {
    if (device_) SDL_CloseAudioDevice(device_);
  }
  bool Open(const AudioPcmFormat& format) {
    bits_ = format.Bits;
    hold_ = HoldFactor(format.Rate);
    frameBytes_ = FrameBytes(format);
    device_ = OpenDevice(format, &SdlLoopingOutput::Callback, this);
    if (!device_) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  uint32_t PlayCursor() override { return cursor_.load(std::memory_order_acquire); }
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** span1, uint32_t* bytes1, uint8_t** span2,
            uint32_t* bytes2) override {
    const uint32_t size = static_cast<uint32_t>(buffer_.size());
    if (offset >= size || bytes > size) return false;
    SDL_LockAudioDevice(device_);
    const uint32_t first = size - offset < bytes ? size - offset : bytes;
    *span1 = buffer_.data() + offset;
    *bytes1 = first;
    *span2 = bytes > first ? buffer_.data() : nullptr;
    *bytes2 = bytes - first;
    return true;
  }
  void Unlock() override { SDL_UnlockAudioDevice(device_); }
  void PlayLooping() override { playing_.store(true, std::memory_order_release); }
  void Stop() override { playing_.store(false, std::memory_order_release); }
  void SetGain(uint32_t gain) override { gain_.store(gain, std::memory_order_relaxed); }
  void SetPlayCursor(uint32_t offset) override {
    SDL_LockAudioDevice(device_);
    cursor_.store(offset % static_cast<uint32_t>(buffer_.size()), std::memory_order_release);
    holdLeft_ = 0;
    SDL_UnlockAudioDevice(device_);
  }

 private:
  static void SDLCALL Callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlLoopingOutput*>(user);
    self->Fill(stream, static_cast<uint32_t>(len));
    ApplyGain(stream, static_cast<uint32_t>(len), self->bits_, self->gain_.load(std::memory_order_relaxed));
  }
  void Fill(uint8_t* out, uint32_t len) {
    if (!playing_.load(std::memory_order_acquire)) {
      std::memset(out, silence_, len);
      holdLeft_ = 0;
      return;
    }
    if (hold_ == 1) {
      Take(out, len);
      return;
    }
    while (len > 0) {
      if (holdLeft_ == 0) {
        Take(held_, frameBytes_);
        holdLeft_ = hold_;
      }
      uint32_t n = len < frameBytes_ ? len : frameBytes_;
      std::memcpy(out, held_, n);
      out += n;
      len -= n;
      --holdLeft_;
    }
  }
  // Copies len bytes from the play cursor on, round the buffer.
  void Take(uint8_t* out, uint32_t len) {
    const uint32_t size = static_cast<uint32_t>(buffer_.size());
    uint32_t c = cursor_.load(std::memory_order_relaxed);
    while (len > 0) {
      uint32_t n = size - c < len ? size - c : len;
      std::memcpy(out, buffer_.data() + c, n);
      out += n;
      len -= n;
      c += n;
      if (c == size) c = 0;
    }
    cursor_.store(c, std::memory_order_release);
  }

  SDL_AudioDeviceID device_ = 0;
  uint32_t bits_ = 8;
  std::atomic<uint32_t> gain_{kFullGain};
  std::vector<uint8_t> buffer_;
  std::atomic<uint32_t> cursor_{0};
  std::atomic<bool> playing_{false};
  uint8_t silence_;
  // Low rates, as in the queued output (under the device lock).
  uint32_t hold_ = 1;
  uint32_t frameBytes_ = 1;
  uint8_t held_[4] = {};
  uint32_t holdLeft_ = 0;
};

class SdlAudioSystem final : public AudioDeviceSystem {
 public:
  ~SdlAudioSystem() override { StopTimer(); }

  QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t* error) override {
    auto* out = new SdlQueuedOutput(format.Bits == 16 ? 0x00 : 0x80);
    if (!out->Open(format)) {
      delete out;
      if (error) *error = -1;
      return nullptr;
    }
    return out;
  }
  LoopingAudioOutput* CreateLooping(const AudioPcmFormat& format, uint32_t bytes,
                                    int32_t* error) override {
    if (bytes == 0) {
      if (error) *error = -1;
      return nullptr;
    }
    auto* out = new SdlLoopingOutput(bytes, format.Bits == 16 ? 0x00 : 0x80);
    if (!out->Open(format)) {
      delete out;
      if (error) *error = -1;
      return nullptr;
    }
    return out;
  }
  bool StartTimer(uint32_t periodMs, void (*fn)()) override {
    std::lock_guard<std::mutex> guard(timerLock_);
    if (timer_.joinable()) return true;
    stop_ = false;
    timer_ = std::thread([this, periodMs, fn] {
      std::unique_lock<std::mutex> lock(timerLock_);
      while (!stop_) {
        if (wake_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) break;
        lock.unlock();
        fn();
        lock.lock();
      }
    });
    return true;
  }
  void StopTimer() override {
    std::thread t;
    {
      std::lock_guard<std::mutex> guard(timerLock_);
      stop_ = true;
      t = std::move(timer_);
    }
    wake_.notify_all();
    if (t.joinable()) t.join();
  }

 private:
  std::mutex timerLock_;
  std::condition_variable wake_;
  std::thread timer_;
  bool stop_ = false;
};

}  // namespace

AudioDeviceSystem* PlatformAudioDeviceSystem() {
  static SdlAudioSystem* system = [] () -> SdlAudioSystem* {
    // The audio start would install SDL's signal handlers, which turn Ctrl+C
    // into an event nobody reads; the program's own (or the default) stay.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    return new SdlAudioSystem();  // lives for the whole process
  }();
  return system;
}
