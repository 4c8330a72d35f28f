// A sound device under the tests' control, and a millisecond clock that only
// moves when told (or when the code under test sleeps).
#pragma once

#include <cstring>
#include <vector>

#include "audio/audio_track.h"
#include "platform/audio_device.h"
#include "platform/platform.h"

namespace audiotest {

// Shared fake time in milliseconds. Being inline, it is one variable across every translation unit
// that includes this header, and ClockScope resets it to 1000.
inline uint32_t g_now = 1000;
struct FakeClock final : PlatformClock {
  uint32_t NowMs() override { return g_now; }
  // Sleep(0) still advances time by 1 ms, so a loop that polls the clock and sleeps 0 still makes
  // progress.
  void Sleep(uint32_t ms) override { g_now += ms ? ms : 1; }
};
inline FakeClock g_fakeClock;

// Resets the fake time and installs the fake clock for the scope's lifetime; the destructor passes
// nullptr back to SetPlatformClock.
struct ClockScope {
  ClockScope() {
    g_now = 1000;
    SetPlatformClock(&g_fakeClock);
  }
  ~ClockScope() { SetPlatformClock(nullptr); }
};

class FakeQueued : public QueuedAudioOutput {
 public:
  // With completeProbe, the first header written is marked done at once and never queued, so a
  // probe write finishes without the test playing it.
  explicit FakeQueued(bool completeProbe) : completeProbe_(completeProbe) {}
  void Write(WaveHeader* h) override {
    if (completeProbe_ && !probed_) {
      probed_ = true;
      h->Done.store(1);
      return;
    }
    queue.push_back(h);
  }
  // Marks every queued header done without adding its bytes to played, and counts how often the
  // driver reset the device.
  void Reset() override {
    for (WaveHeader* h : queue) h->Done.store(1);
    queue.clear();
    ++resets;
  }
  // With reportsProgress, the device says it has taken `taken` bytes and
  // played `heard` of them.
  bool Progress(uint32_t* played, uint32_t* takenOut) override {
    if (!reportsProgress) return false;
    *played = heard;
    *takenOut = taken;
    return true;
  }
  bool reportsProgress = false;
  uint32_t heard = 0, taken = 0;
  // Plays everything written so far.
  void CompleteAll() {
    for (WaveHeader* h : queue) {
      played.insert(played.end(), h->Data, h->Data + h->Length);
      h->Done.store(1);
    }
    queue.clear();
  }
  // Headers are borrowed from the driver and kept in the order they were written.
  std::vector<WaveHeader*> queue;
  std::vector<uint8_t> played;
  int resets = 0;

 private:
  bool completeProbe_;
  bool probed_ = false;
};

class FakeLooping : public LoopingAudioOutput {
 public:
  // Fills the buffer with 0xEE so that bytes the driver never wrote stay recognisable.
  FakeLooping(uint32_t bytes) : buffer(bytes, 0xEE) {}
  uint32_t PlayCursor() override { return cursor; }
  // A region that runs past the end is split in two. For example, with size 1000, offset 900 and
  // bytes 300, a gets 900..999 (100 bytes) and b gets 0..199 (200 bytes). Without a wrap, b is
  // null and nb is 0.
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** a, uint32_t* na, uint8_t** b,
            uint32_t* nb) override {
    const uint32_t size = uint32_t(buffer.size());
    if (failLocks || offset >= size || bytes > size) return false;
    const uint32_t first = size - offset < bytes ? size - offset : bytes;
    *a = buffer.data() + offset;
    *na = first;
    *b = bytes > first ? buffer.data() : nullptr;
    *nb = bytes - first;
    ++locks;
    return true;
  }
  void Unlock() override {}
  void PlayLooping() override { playing = true; ++starts; }
  void Stop() override { playing = false; }
  void SetPlayCursor(uint32_t offset) override { cursor = offset; }

  std::vector<uint8_t> buffer;
  uint32_t cursor = 0;
  bool playing = false;
  bool failLocks = false;
  int locks = 0;
  int starts = 0;
};

class FakeSystem : public AudioDeviceSystem {
 public:
  // lastFormat is recorded even when the open fails, so a test can check what was asked for. The
  // failure reports error 4.
  QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t* error) override {
    lastFormat = format;
    if (failQueued) {
      *error = 4;
      return nullptr;
    }
    auto* q = new FakeQueued(completeProbe);
    q->reportsProgress = queuedReportProgress;
    queued.push_back(q);
    return q;
  }
  // Each failing create uses up one of failLoopingCreates and reports error 7. Once the count
  // reaches 0, creates succeed.
  LoopingAudioOutput* CreateLooping(const AudioPcmFormat& format, uint32_t bytes,
                                    int32_t* error) override {
    lastFormat = format;
    if (failLoopingCreates > 0) {
      --failLoopingCreates;
      *error = 7;
      return nullptr;
    }
    auto* l = new FakeLooping(bytes);
    looping.push_back(l);
    return l;
  }
  // The interval is ignored. The test fires the driver's tick itself by calling timerFn.
  bool StartTimer(uint32_t, void (*fn)()) override {
    timerFn = fn;
    return true;
  }
  void StopTimer() override { timerFn = nullptr; }

  bool completeProbe = true;
  bool queuedReportProgress = false;
  bool failQueued = false;
  int failLoopingCreates = 0;
  AudioPcmFormat lastFormat{};
  // Outputs are deleted by the drivers; these pointers are only valid while
  // the track that owns them is open.
  std::vector<FakeQueued*> queued;
  std::vector<FakeLooping*> looping;
  void (*timerFn)() = nullptr;
};

// A stand-alone track record with its own ring, for driving a driver directly.
struct TestTrack {
  AudioTrack track{};
  std::vector<uint8_t> ring;
  // The ring starts empty, with read and write pointers at its start. BytesPerSecond is rate ×
  // channels × bytes per sample; for example, 22050 Hz stereo 16-bit gives 88200.
  TestTrack(uint32_t rate, bool stereo, bool wide, uint32_t ringSize = 65536) : ring(ringSize) {
    track.RingStart = track.ReadPtr = track.WritePtr = ring.data();
    track.RingEnd = ring.data() + ringSize;
    track.RingSize = ringSize;
    track.PlayRate = rate;
    track.IsStereo = stereo;
    track.Is16Bit = wide;
    track.BytesPerSecond = rate * (stereo ? 2 : 1) * (wide ? 2 : 1);
  }
  // Appends bytes to the ring as the frame decoding would.
  void Queue(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      *track.WritePtr++ = b;
      if (track.WritePtr == track.RingEnd) track.WritePtr = track.RingStart;
    }
    track.QueuedBytes.fetch_add(uint32_t(bytes.size()));
  }
  void Queue(size_t n, uint8_t value) { Queue(std::vector<uint8_t>(n, value)); }
};

}  // namespace audiotest
