// The sound device of the dummy backend: no sound card. Queued buffers are
// held until PlaySound plays them (recording their bytes); a looping buffer
// keeps its play cursor where it is put; the timer runs at PlaySound.
#include <mutex>
#include <vector>

#include "platform/audio_device.h"
#include "platform/dummy/dummy.h"
#include "platform/dummy/dummy_internal.h"

namespace {

std::mutex g_lock;
std::vector<dummyplatform::Sound> g_sounds;

class DummyQueued;
std::vector<DummyQueued*> g_outputs;

class DummyQueued final : public QueuedAudioOutput {
 public:
  explicit DummyQueued(size_t record) : record_(record) {}
  ~DummyQueued() override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_outputs.begin(); it != g_outputs.end(); ++it)
      if (*it == this) {
        g_outputs.erase(it);
        break;
      }
  }
  void Write(WaveHeader* header) override {
    std::lock_guard<std::mutex> guard(g_lock);
    queue_.push_back(header);
    taken_ += header->Length;
  }
  void Reset() override {
    std::lock_guard<std::mutex> guard(g_lock);
    for (WaveHeader* h : queue_) h->Done.store(1);
    queue_.clear();
    taken_ = played_ = 0;
  }
  bool Progress(uint32_t* played, uint32_t* taken) override {
    std::lock_guard<std::mutex> guard(g_lock);
    *played = played_;
    *taken = taken_;
    return true;
  }
  // Under g_lock.
  void Forget() { record_ = static_cast<size_t>(-1); }
  void Play() {
    for (WaveHeader* h : queue_) {
      if (record_ < g_sounds.size())
        g_sounds[record_].bytes.insert(g_sounds[record_].bytes.end(), h->Data, h->Data + h->Length);
      played_ += h->Length;
      h->Done.store(1);
    }
    queue_.clear();
  }

 private:
  size_t record_;
  std::vector<WaveHeader*> queue_;
  uint32_t taken_ = 0, played_ = 0;
};

class DummyLooping final : public LoopingAudioOutput {
 public:
  explicit DummyLooping(uint32_t bytes) : buffer_(bytes) {}
  uint32_t PlayCursor() override { return cursor_; }
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** span1, uint32_t* bytes1, uint8_t** span2,
            uint32_t* bytes2) override {
    const uint32_t size = static_cast<uint32_t>(buffer_.size());
    if (offset >= size || bytes > size) return false;
    const uint32_t first = size - offset < bytes ? size - offset : bytes;
    *span1 = buffer_.data() + offset;
    *bytes1 = first;
    *span2 = bytes > first ? buffer_.data() : nullptr;
    *bytes2 = bytes - first;
    return true;
  }
  void Unlock() override {}
  void PlayLooping() override {}
  void Stop() override {}
  void SetPlayCursor(uint32_t offset) override { cursor_ = offset < buffer_.size() ? offset : 0; }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t cursor_ = 0;
};

class DummySystem final : public AudioDeviceSystem {
 public:
  QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t*) override {
    std::lock_guard<std::mutex> guard(g_lock);
    g_sounds.push_back({format.Rate, format.Channels, format.Bits, {}});
    auto* q = new DummyQueued(g_sounds.size() - 1);
    g_outputs.push_back(q);
    return q;
  }
  LoopingAudioOutput* CreateLooping(const AudioPcmFormat&, uint32_t bytes, int32_t* error) override {
    if (bytes == 0) {
      *error = 1;
      return nullptr;
    }
    return new DummyLooping(bytes);
  }
  bool StartTimer(uint32_t, void (*fn)()) override {
    std::lock_guard<std::mutex> guard(g_lock);
    timer = fn;
    return true;
  }
  void StopTimer() override {
    std::lock_guard<std::mutex> guard(g_lock);
    timer = nullptr;
  }
  void (*timer)() = nullptr;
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
    for (DummyQueued* q : g_outputs) q->Play();
    timer = g_system.timer;
  }
  if (timer) timer();
}

void ResetSound() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_sounds.clear();
  // Outputs still open record nothing from now on.
  for (DummyQueued* q : g_outputs) q->Forget();
}

}  // namespace dummyplatform
