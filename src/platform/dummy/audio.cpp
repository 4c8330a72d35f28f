// The sound device of the dummy backend: no sound card, but a device that
// plays as time passes (control.h's AdvanceMs, or sleeps on the driven
// clock). A queued output plays its buffers in order at its byte rate and
// records what it played; a looping output moves its play cursor round its
// buffer while it plays; the timer runs once per period. PlaySound plays
// every queued buffer at once.
#include <mutex>
#include <vector>

#include "platform/audio_device.h"
#include "platform/dummy/control.h"
#include "platform/dummy/dummy_internal.h"

namespace {

std::mutex g_lock;
std::vector<dummyplatform::Sound> g_sounds;
bool g_stalled = false;
// The faults a test has asked for, and whether queued outputs say how far
// they have played (a device that cannot tell leaves the driver to estimate).
uint32_t g_failQueued = 0, g_failLooping = 0;
bool g_failLocks = false;
bool g_reportsProgress = true;

// Bytes a format plays in ms milliseconds, whole sample frames only; the
// part of a frame left over is carried in *carry (frames x 1000).
uint32_t BytesFor(const AudioPcmFormat& f, uint32_t ms, uint64_t* carry) {
  *carry += uint64_t(f.Rate) * ms;
  const uint64_t frames = *carry / 1000;
  *carry %= 1000;
  return static_cast<uint32_t>(frames * f.Channels * (f.Bits / 8));
}

class DummyQueued;
std::vector<DummyQueued*> g_outputs;

class DummyQueued final : public QueuedAudioOutput {
 public:
  DummyQueued(const AudioPcmFormat& format, size_t record) : format_(format), record_(record) {}
  ~DummyQueued() override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_outputs.begin(); it != g_outputs.end(); ++it)
      if (*it == this) {
        g_outputs.erase(it);
        break;
      }
  }
  void SetGain(uint32_t gain) override {
    std::lock_guard<std::mutex> guard(g_lock);
    gain_ = gain;
  }
  void Write(WaveHeader* header) override {
    std::lock_guard<std::mutex> guard(g_lock);
    header->DeviceOffset = 0;
    queue_.push_back(header);
    taken_ += header->Length;
  }
  void Reset() override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (WaveHeader* h : queue_) h->Done.store(1);
    queue_.clear();
    taken_ = played_ = 0;
    carry_ = 0;
    if (record_ < g_sounds.size()) ++g_sounds[record_].resets;
  }
  bool Progress(uint32_t* played, uint32_t* taken) override {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_reportsProgress) return false;
    *played = played_;
    *taken = taken_;
    return true;
  }
  // Under g_lock from here on.
  void Forget() { record_ = static_cast<size_t>(-1); }
  size_t Record() const { return record_; }
  void SetProgress(uint32_t played, uint32_t taken) {
    played_ = played;
    taken_ = taken;
  }
  std::vector<uint32_t> Waiting() const {
    std::vector<uint32_t> lengths;
    for (const WaveHeader* h : queue_) lengths.push_back(h->Length - h->DeviceOffset);
    return lengths;
  }
  // Plays up to `bytes` from the front of the queue (all of it for -1).
  void Play(uint32_t bytes) {
    while (!queue_.empty() && bytes > 0) {
      WaveHeader* h = queue_.front();
      uint32_t n = h->Length - h->DeviceOffset;
      if (n > bytes) n = bytes;
      const uint8_t* from = h->Data + h->DeviceOffset;
      if (record_ < g_sounds.size()) {
        std::vector<uint8_t>& heard = g_sounds[record_].bytes;
        heard.insert(heard.end(), from, from + n);
        ApplyGain(heard.data() + heard.size() - n, n, format_.Bits, gain_);
      }
      h->DeviceOffset += n;
      played_ += n;
      bytes -= n;
      if (h->DeviceOffset == h->Length) {
        queue_.erase(queue_.begin());
        h->Done.store(1);
      }
    }
  }
  void PlayFor(uint32_t ms) {
    // An idle device does not bank time to play a later buffer faster.
    if (queue_.empty()) {
      carry_ = 0;
      return;
    }
    Play(BytesFor(format_, ms, &carry_));
  }

 private:
  AudioPcmFormat format_;
  uint32_t gain_ = kFullGain;
  size_t record_;
  std::vector<WaveHeader*> queue_;
  uint32_t taken_ = 0, played_ = 0;
  uint64_t carry_ = 0;
};

class DummyLooping;
std::vector<DummyLooping*> g_loops;

class DummyLooping final : public LoopingAudioOutput {
 public:
  DummyLooping(const AudioPcmFormat& format, uint32_t bytes) : format_(format), buffer_(bytes) {}
  ~DummyLooping() override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_loops.begin(); it != g_loops.end(); ++it)
      if (*it == this) {
        g_loops.erase(it);
        break;
      }
  }
  uint32_t PlayCursor() override {
    std::lock_guard<std::mutex> guard(g_lock);
    return cursor_;
  }
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** span1, uint32_t* bytes1, uint8_t** span2,
            uint32_t* bytes2) override {
    const uint32_t size = static_cast<uint32_t>(buffer_.size());
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_failLocks || offset >= size || bytes > size) return false;
    const uint32_t first = size - offset < bytes ? size - offset : bytes;
    *span1 = buffer_.data() + offset;
    *bytes1 = first;
    *span2 = bytes > first ? buffer_.data() : nullptr;
    *bytes2 = bytes - first;
    ++locks_;
    return true;
  }
  void Unlock() override {}
  void PlayLooping() override {
    std::lock_guard<std::mutex> guard(g_lock);
    playing_ = true;
    ++starts_;
  }
  void Stop() override {
    std::lock_guard<std::mutex> guard(g_lock);
    playing_ = false;
    carry_ = 0;
  }
  void SetPlayCursor(uint32_t offset) override {
    std::lock_guard<std::mutex> guard(g_lock);
    cursor_ = offset < buffer_.size() ? offset : 0;
  }
  // Under g_lock.
  void PlayFor(uint32_t ms) {
    if (!playing_) return;
    const uint64_t bytes = BytesFor(format_, ms, &carry_);
    cursor_ = static_cast<uint32_t>((cursor_ + bytes) % buffer_.size());
    played_ += bytes;
  }
  dummyplatform::Loop View() const { return {buffer_, cursor_, playing_, starts_, locks_, played_}; }
  void MoveCursor(uint32_t offset) { cursor_ = offset < buffer_.size() ? offset : 0; }

 private:
  AudioPcmFormat format_;
  std::vector<uint8_t> buffer_;
  uint32_t cursor_ = 0;
  bool playing_ = false;
  uint64_t carry_ = 0;
  uint32_t starts_ = 0, locks_ = 0;
  uint64_t played_ = 0;
};

class DummySystem final : public AudioDeviceSystem {
 public:
  QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t* error) override {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_failQueued > 0) {
      --g_failQueued;
      *error = 4;  // the device is taken
      return nullptr;
    }
    g_sounds.push_back({format.Rate, format.Channels, format.Bits, {}});
    auto* q = new DummyQueued(format, g_sounds.size() - 1);
    g_outputs.push_back(q);
    return q;
  }
  LoopingAudioOutput* CreateLooping(const AudioPcmFormat& format, uint32_t bytes, int32_t* error) override {
    if (bytes == 0) {
      *error = 1;
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_failLooping > 0) {
      --g_failLooping;
      *error = 7;  // out of device memory
      return nullptr;
    }
    auto* l = new DummyLooping(format, bytes);
    g_loops.push_back(l);
    return l;
  }
  bool StartTimer(uint32_t periodMs, void (*fn)()) override {
    std::lock_guard<std::mutex> guard(g_lock);
    timer = fn;
    period = periodMs ? periodMs : 1;
    sinceRun = 0;
    return true;
  }
  void StopTimer() override {
    std::lock_guard<std::mutex> guard(g_lock);
    timer = nullptr;
  }
  void (*timer)() = nullptr;
  uint32_t period = 1;
  uint32_t sinceRun = 0;
};

DummySystem g_system;

}  // namespace

AudioDeviceSystem* PlatformAudioDeviceSystem() { return &g_system; }

namespace dummyplatform {

const std::vector<Sound>& Sounds() { return g_sounds; }

void PlaySound() {
  void (*timer)() = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (DummyQueued* q : g_outputs) q->Play(static_cast<uint32_t>(-1));
    timer = g_system.timer;
  }
  if (timer) timer();
}

void StallSound(bool stalled) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_stalled = stalled;
}

void FailSoundOpens(uint32_t queued, uint32_t looping) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_failQueued = queued;
  g_failLooping = looping;
}

void FailSoundLocks(bool fail) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_failLocks = fail;
}

void ReportSoundProgress(bool reports) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_reportsProgress = reports;
}

void SetSoundProgress(size_t sound, uint32_t played, uint32_t taken) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (DummyQueued* q : g_outputs)
    if (q->Record() == sound) q->SetProgress(played, taken);
}

std::vector<uint32_t> WaitingBuffers(size_t sound) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (DummyQueued* q : g_outputs)
    if (q->Record() == sound) return q->Waiting();
  return {};
}

size_t LoopCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_loops.size();
}

Loop LoopState(size_t loop) {
  std::lock_guard<std::mutex> guard(g_lock);
  return loop < g_loops.size() ? g_loops[loop]->View() : Loop{};
}

void MoveLoopCursor(size_t loop, uint32_t offset) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (loop < g_loops.size()) g_loops[loop]->MoveCursor(offset);
}

bool SoundTimerRunning() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_system.timer != nullptr;
}

uint32_t SoundStepMs(uint32_t ms) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_system.timer) return ms;
  const uint32_t left = g_system.period - g_system.sinceRun;
  return left < ms ? left : ms;
}

void SoundPass(uint32_t ms) {
  void (*timer)() = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_stalled)
      for (DummyQueued* q : g_outputs) q->PlayFor(ms);
    for (DummyLooping* l : g_loops) l->PlayFor(ms);
    if (g_system.timer) {
      g_system.sinceRun += ms;
      if (g_system.sinceRun >= g_system.period) {
        g_system.sinceRun = 0;
        timer = g_system.timer;
      }
    }
  }
  // Outside the lock: the driver's service calls the outputs back.
  if (timer) timer();
}

void ResetSound() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sounds.clear();
  g_stalled = false;
  g_failQueued = g_failLooping = 0;
  g_failLocks = false;
  g_reportsProgress = true;
  // Outputs still open record nothing from now on.
  for (DummyQueued* q : g_outputs) q->Forget();
}

}  // namespace dummyplatform
