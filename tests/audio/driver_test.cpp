// Both sound drivers on a fake device and an injected clock.
#include <gtest/gtest.h>

#include "audio/audio_track.h"
#include "fake_device.h"

namespace {

using audiotest::ClockScope;
using audiotest::FakeSystem;
using audiotest::g_now;
using audiotest::TestTrack;

class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSoundDriversForTesting();
    SetAudioDeviceSystem(&system);
  }
  void TearDown() override {
    SetAudioDeviceSystem(nullptr);
    ResetSoundDriversForTesting();
  }
  ClockScope clock;
  FakeSystem system;
};

// ---- queued-buffer driver ----

class WaveOutTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    SelectWaveOut();
    d = SelectedSoundDriver();
    ASSERT_EQ(d, WaveOutDriverTable());
  }
  const SoundDriver* d = nullptr;
};

TEST_F(WaveOutTest, BufferSizesAndDeviceFormat) {
  struct Case {
    uint32_t rate;
    bool stereo, wide;
    uint32_t bufferSize;
  } cases[] = {{22050, true, true, 24576}, {11025, false, false, 4096}};
  for (const Case& c : cases) {
    TestTrack t(c.rate, c.stereo, c.wide);
    ASSERT_TRUE(d->DriverOpen(&t.track));
    EXPECT_EQ(t.track.Wave.BufferSize, c.bufferSize);
    EXPECT_EQ(system.lastFormat.Rate, c.rate);
    EXPECT_EQ(system.lastFormat.Channels, c.stereo ? 2u : 1u);
    EXPECT_EQ(system.lastFormat.Bits, c.wide ? 16u : 8u);
    d->DriverClose(&t.track);
  }
}

TEST_F(WaveOutTest, ProbeThatNeverCompletesFailsAfterOneSecond) {
  system.completeProbe = false;
  TestTrack t(22050, false, true);
  const uint32_t start = g_now;
  EXPECT_FALSE(d->DriverOpen(&t.track));
  EXPECT_GE(g_now - start, 1000u);
  EXPECT_LT(g_now - start, 1100u);
  system.failQueued = true;
  EXPECT_FALSE(d->DriverOpen(&t.track));
}

TEST_F(WaveOutTest, NoDeviceSystemMeansNoTrack) {
  SetAudioDeviceSystem(nullptr);
  TestTrack t(22050, false, true);
  EXPECT_FALSE(d->DriverOpen(&t.track));
}

TEST_F(WaveOutTest, ServiceStarvesWhenIdleAndWritesFromFourBytes) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* dev = system.queued.back();
  d->DriverService();
  EXPECT_EQ(t.track.Starved.load(), 1u);  // both headers done right after open
  t.track.Starved = 0;
  t.Queue({1, 2, 3});
  d->DriverService();
  EXPECT_TRUE(dev->queue.empty());
  EXPECT_EQ(t.track.QueuedBytes.load(), 3u);
  t.Queue({4});
  d->DriverService();
  ASSERT_EQ(dev->queue.size(), 1u);
  EXPECT_EQ(dev->queue[0]->Length, 4u);
  EXPECT_EQ(t.track.QueuedBytes.load(), 0u);
  dev->CompleteAll();
  EXPECT_EQ(dev->played, (std::vector<uint8_t>{1, 2, 3, 4}));
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, BatchClockAndPosition) {
  TestTrack t(44100, false, false, 131072);  // 44100 bytes per second, D = 12288
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* dev = system.queued.back();
  t.Queue(44100, 0x40);
  const uint32_t start = g_now;
  // One buffer per service; the device finishes each at once, all within the batch.
  for (int i = 0; i < 4; ++i) {
    d->DriverService();
    dev->CompleteAll();
  }
  EXPECT_EQ(t.track.Wave.BatchBytes, 44100u);
  EXPECT_EQ(t.track.Wave.BatchDuration, 1000u);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  g_now = start + 500;
  EXPECT_EQ(d->DriverPosition(&t.track), 22050u);
  g_now = start + 1000;
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u);
  g_now = start + 1500;
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u);
  // A write more than a batch duration later starts a new batch.
  t.Queue(4410, 0x41);
  d->DriverService();
  EXPECT_EQ(t.track.Wave.PlayedBase, 44100u);
  EXPECT_EQ(t.track.Wave.BatchBytes, 4410u);
  g_now += 50;
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u + 2205u);
  // Stop restarts the count at 0 and drops what the device holds.
  d->DriverStop(&t.track);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  EXPECT_GE(dev->resets, 1);
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, PositionNeverDecreasesWithinABatch) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* dev = system.queued.back();
  uint32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    t.Queue(37, 0x50);  // odd sizes make the duration's truncation bite
    d->DriverService();
    dev->CompleteAll();
    g_now += 3;
    uint32_t p = d->DriverPosition(&t.track);
    ASSERT_GE(p, last) << i;
    last = p;
  }
  d->DriverClose(&t.track);
}

// A device that says what it has played is the clock, whatever the
// millisecond clock says: a slow device holds the movie back.
TEST_F(WaveOutTest, PositionFollowsWhatTheDeviceHasPlayed) {
  system.queuedReportProgress = true;
  TestTrack t(44100, false, false, 131072);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* dev = system.queued.back();
  t.Queue(30000, 0x40);
  d->DriverService();
  d->DriverService();
  dev->taken = 20000;
  dev->heard = 5000;
  g_now += 1000;  // the nominal estimate would be far ahead
  EXPECT_EQ(d->DriverPosition(&t.track), 5000u);
  dev->heard = 15000;
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  dev->heard = 12000;  // never reported going back
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  // Suspended, nothing plays; a resumed device counts on from there.
  d->DriverSuspend(&t.track);
  g_now += 1000;
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  ASSERT_TRUE(d->DriverResume(&t.track));
  auto* again = system.queued.back();
  ASSERT_EQ(system.queued.size(), 2u);
  again->heard = 300;
  again->taken = 4096;
  EXPECT_EQ(d->DriverPosition(&t.track), 15300u);
  // Stop starts the count again (the device's own restarts with its reset).
  d->DriverStop(&t.track);
  again->heard = again->taken = 0;
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  again->heard = 100;
  EXPECT_EQ(d->DriverPosition(&t.track), 100u);
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, SuspendClosesTheDeviceAndResumeProbesAgain) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  d->DriverSuspend(&t.track);
  EXPECT_EQ(t.track.Wave.Device, nullptr);
  t.Queue(100, 1);
  d->DriverService();  // nothing to write to
  EXPECT_EQ(t.track.QueuedBytes.load(), 100u);
  EXPECT_TRUE(d->DriverResume(&t.track));
  EXPECT_NE(t.track.Wave.Device, nullptr);
  EXPECT_EQ(system.queued.size(), 2u);
  d->DriverClose(&t.track);
}

// ---- looping-buffer driver ----

class LoopTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(SelectDirectSound());
    d = SelectedSoundDriver();
    ASSERT_EQ(d, DirectSoundDriverTable());
    SelectWaveOut();  // already chosen: stays
    ASSERT_EQ(SelectedSoundDriver(), DirectSoundDriverTable());
  }
  // Runs a service 10 ms after the last one, so the throttle lets it work.
  void Service() {
    g_now += 10;
    d->DriverService();
  }
  const SoundDriver* d = nullptr;
};

TEST_F(LoopTest, BufferSizesAndTimer) {
  TestTrack a(22050, true, true), b(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&a.track));
  EXPECT_EQ(a.track.Loop.BufferSize, 45056u);
  EXPECT_NE(system.timerFn, nullptr);
  ASSERT_TRUE(d->DriverOpen(&b.track));
  EXPECT_EQ(b.track.Loop.BufferSize, 8192u);
  d->DriverClose(&a.track);
  EXPECT_NE(system.timerFn, nullptr);
  d->DriverClose(&b.track);
  EXPECT_EQ(system.timerFn, nullptr);  // stopped with the last track
}

TEST_F(LoopTest, StartsOnlyWithFourBytesQueued) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* buf = system.looping.back();
  t.Queue({1, 2, 3});
  Service();
  EXPECT_FALSE(buf->playing);
  EXPECT_EQ(t.track.Loop.Stopped, 1u);
  t.Queue({4, 5});
  Service();
  EXPECT_TRUE(buf->playing);
  EXPECT_EQ(t.track.Loop.WriteOffset, 4u);  // whole multiples of 4 only
  EXPECT_EQ(t.track.QueuedBytes.load(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(buf->buffer.begin(), buf->buffer.begin() + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, RefillThresholdSilenceRegionAndCleanRestart) {
  TestTrack t(11025, false, false);  // B = 8192
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* buf = system.looping.back();
  t.Queue(8192 + 100, 0x11);
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 0u);
  // 2048 bytes played: not more than a quarter free, no refill.
  buf->cursor = 2048;
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 2048u);
  EXPECT_EQ(t.track.QueuedBytes.load(), 100u);
  // One more byte played: refill with what is queued.
  buf->cursor = 2049;
  Service();
  EXPECT_EQ(t.track.QueuedBytes.load(), 0u);
  EXPECT_EQ(t.track.Loop.WriteOffset, 100u);
  EXPECT_EQ(t.track.Loop.FreeBytes, 2049u - 100u);
  // The ring is dry. At 6553 free nothing happens, above it silence is written.
  buf->cursor = 2049 + (6553 - 1949);
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 6553u);
  EXPECT_EQ(t.track.Loop.SilencePending, 0u);
  buf->cursor += 1;
  Service();
  ASSERT_EQ(t.track.Loop.SilencePending, 1u);
  EXPECT_EQ(t.track.Loop.SilenceStart, 100u);
  EXPECT_EQ(t.track.Loop.SilenceEnd, 100u + 2048u);
  EXPECT_EQ(t.track.Starved.load(), 1u);
  for (uint32_t i = 100; i < 2148; ++i) ASSERT_EQ(buf->buffer[i], 0x80) << i;
  EXPECT_EQ(buf->buffer[2148], 0x11);
  // Sound that arrives now waits until the silence has been reached.
  t.Queue(4000, 0x22);
  buf->cursor = 8000;
  Service();
  EXPECT_EQ(t.track.QueuedBytes.load(), 4000u);
  EXPECT_TRUE(buf->playing);
  buf->cursor = 150;  // inside the silence: the buffer has played out
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 0u);  // restarted at once with the new sound
  EXPECT_EQ(buf->cursor, 0u);
  EXPECT_EQ(buf->buffer[0], 0x22);
  EXPECT_EQ(t.track.Loop.WriteOffset, 4000u);
  EXPECT_EQ(buf->starts, 2);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, SilenceRegionThatWraps) {
  TestTrack t(11025, false, false);  // B = 8192
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* buf = system.looping.back();
  t.Queue(7168, 0x33);
  Service();
  buf->cursor = 6600;
  Service();  // free = 1024 + 6600 > 6553 and nothing queued
  ASSERT_EQ(t.track.Loop.SilencePending, 1u);
  EXPECT_EQ(t.track.Loop.SilenceStart, 7168u);
  EXPECT_EQ(t.track.Loop.SilenceEnd, 1024u);
  for (uint32_t i : {7168u, 8191u, 0u, 1023u}) EXPECT_EQ(buf->buffer[i], 0x80) << i;
  buf->cursor = 7000;  // before the region: still playing sound
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 0u);
  buf->cursor = 500;  // inside the wrapped region
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 1u);
  EXPECT_FALSE(buf->playing);
  EXPECT_EQ(t.track.Loop.SilencePending, 0u);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, ServiceIsThrottledToOnceInTenMilliseconds) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* buf = system.looping.back();
  Service();
  t.Queue(400, 1);
  g_now += 5;
  d->DriverService();
  EXPECT_EQ(buf->locks, 0);
  g_now += 5;
  d->DriverService();
  EXPECT_EQ(buf->locks, 1);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, PositionIsSmoothAndNeverDecreases) {
  TestTrack t(11025, false, false);  // 11025 bytes per second
  ASSERT_TRUE(d->DriverOpen(&t.track));
  auto* buf = system.looping.back();
  t.Queue(6000, 1);
  Service();
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);  // 6000 written, none played
  buf->cursor = 1000;
  Service();
  EXPECT_EQ(d->DriverPosition(&t.track), 1000u);
  // No service progress for 100 ms: extrapolated at the nominal rate.
  g_now += 5;  // throttled: the buffer state does not move
  EXPECT_EQ(d->DriverPosition(&t.track), 1000u + 5u * 11025u / 1000u);
  // The cursor seen going backwards does not take the position back.
  uint32_t high = d->DriverPosition(&t.track);
  buf->cursor = 900;
  g_now += 10;
  uint32_t p = d->DriverPosition(&t.track);
  EXPECT_GE(p, high);
  // Stop restarts the count.
  d->DriverStop(&t.track);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, FailedBufferCreationKeepsTheObjectWhileAnotherBufferLives) {
  TestTrack a(11025, false, false), b(11025, false, false), c(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&a.track));
  system.failLoopingCreates = 2;  // both tries fail
  EXPECT_FALSE(d->DriverOpen(&b.track));
  // The first track still works.
  a.Queue(100, 1);
  Service();
  EXPECT_TRUE(system.looping.back()->playing);
  // A single failure is retried without the global-focus flag.
  system.failLoopingCreates = 1;
  EXPECT_TRUE(d->DriverOpen(&c.track));
  EXPECT_EQ(c.track.Loop.CapabilityFlags, 0x10000u);
  d->DriverClose(&c.track);
  d->DriverClose(&a.track);
}

TEST_F(LoopTest, SuspendReleasesAndResumeRecreatesStopped) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  t.Queue(100, 1);
  Service();
  d->DriverSuspend(&t.track);
  EXPECT_EQ(t.track.Loop.Buffer, nullptr);
  EXPECT_EQ(d->DriverPosition(&t.track), 100u);  // no buffer: what was written
  EXPECT_TRUE(d->DriverResume(&t.track));
  ASSERT_NE(t.track.Loop.Buffer, nullptr);
  EXPECT_EQ(t.track.Loop.Stopped, 1u);
  d->DriverClose(&t.track);
}

}  // namespace
