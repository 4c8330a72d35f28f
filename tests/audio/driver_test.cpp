// Both sound drivers on the dummy backend's sound device.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_track.h"
#include "platform/audio_device.h"
#include "platform/dummy/control.h"
#include "platform/platform.h"
#include "sound_drivers.h"

namespace {

// A stand-alone track record with its own ring, for driving a driver directly.
struct TestTrack {
  AudioTrack track{};
  std::vector<uint8_t> ring;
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

class DriverTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetSoundDrivers();
    dummyplatform::Reset();
    SetAudioDeviceSystem(PlatformAudioDeviceSystem());
  }
  void TearDown() override {
    SetAudioDeviceSystem(nullptr);
    testsupport::ResetSoundDrivers();
    dummyplatform::Reset();
    dummyplatform::UseRealClock();
  }
};

// ---- queued-buffer driver ----

// On the backend's driven clock: the device plays as time passes, so the
// open's probe is heard during its first sleep.
class WaveOutTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    dummyplatform::UseDrivenClock(1000);
    SelectWaveOut();
    d = SelectedSoundDriver();
    ASSERT_EQ(d, WaveOutDriverTable());
  }
  // The newest queued output.
  static size_t Newest() { return dummyplatform::Sounds().size() - 1; }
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
    const dummyplatform::Sound& device = dummyplatform::Sounds().back();
    EXPECT_EQ(device.rate, c.rate);
    EXPECT_EQ(device.channels, c.stereo ? 2u : 1u);
    EXPECT_EQ(device.bits, c.wide ? 16u : 8u);
    d->DriverClose(&t.track);
  }
}

TEST_F(WaveOutTest, ProbeThatNeverCompletesFailsAfterOneSecond) {
  dummyplatform::StallSound(true);
  TestTrack t(22050, false, true);
  const uint32_t start = ClockMs();
  EXPECT_FALSE(d->DriverOpen(&t.track));
  EXPECT_GE(ClockMs() - start, 1000u);
  EXPECT_LT(ClockMs() - start, 1100u);
  dummyplatform::StallSound(false);
  dummyplatform::FailSoundOpens(1, 0);
  EXPECT_FALSE(d->DriverOpen(&t.track));
  EXPECT_TRUE(d->DriverOpen(&t.track)) << "only the one open was to fail";
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, NoDeviceSystemMeansNoTrack) {
  SetAudioDeviceSystem(nullptr);
  TestTrack t(22050, false, true);
  EXPECT_FALSE(d->DriverOpen(&t.track));
}

TEST_F(WaveOutTest, ServiceStarvesWhenIdleAndWritesFromFourBytes) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  const size_t dev = Newest();
  d->DriverService();
  EXPECT_EQ(t.track.Starved.load(), 1u);  // both headers done right after open
  t.track.Starved = 0;
  t.Queue({1, 2, 3});
  d->DriverService();
  EXPECT_TRUE(dummyplatform::WaitingBuffers(dev).empty());
  EXPECT_EQ(t.track.QueuedBytes.load(), 3u);
  t.Queue({4});
  d->DriverService();
  EXPECT_EQ(dummyplatform::WaitingBuffers(dev), std::vector<uint32_t>{4});
  EXPECT_EQ(t.track.QueuedBytes.load(), 0u);
  dummyplatform::PlaySound();
  // The open's probe (four bytes of silence), then the track.
  EXPECT_EQ(dummyplatform::Sounds()[dev].bytes, (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 1, 2, 3, 4}));
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, BatchClockAndPosition) {
  dummyplatform::ReportSoundProgress(false);  // the clock's estimate is the position
  TestTrack t(44100, false, false, 131072);  // 44100 bytes per second, D = 12288
  ASSERT_TRUE(d->DriverOpen(&t.track));
  const size_t dev = Newest();
  t.Queue(44100, 0x40);
  const uint32_t start = ClockMs();
  // One buffer per service; the device finishes each at once, all within the batch.
  for (int i = 0; i < 4; ++i) {
    d->DriverService();
    dummyplatform::PlaySound();
  }
  EXPECT_EQ(t.track.Wave.BatchBytes, 44100u);
  EXPECT_EQ(t.track.Wave.BatchDuration, 1000u);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  dummyplatform::AdvanceMs(500);
  EXPECT_EQ(d->DriverPosition(&t.track), 22050u);
  dummyplatform::AdvanceMs(500);
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u);
  dummyplatform::AdvanceMs(500);
  EXPECT_EQ(ClockMs(), start + 1500);
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u);
  // A write more than a batch duration later starts a new batch.
  t.Queue(4410, 0x41);
  d->DriverService();
  EXPECT_EQ(t.track.Wave.PlayedBase, 44100u);
  EXPECT_EQ(t.track.Wave.BatchBytes, 4410u);
  dummyplatform::AdvanceMs(50);
  EXPECT_EQ(d->DriverPosition(&t.track), 44100u + 2205u);
  // Stop restarts the count at 0 and drops what the device holds.
  d->DriverStop(&t.track);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  EXPECT_GE(dummyplatform::Sounds()[dev].resets, 1u);
  d->DriverClose(&t.track);
}

TEST_F(WaveOutTest, PositionNeverDecreasesWithinABatch) {
  dummyplatform::ReportSoundProgress(false);
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  uint32_t last = 0;
  for (int i = 0; i < 200; ++i) {
    t.Queue(37, 0x50);  // odd sizes make the duration's truncation bite
    d->DriverService();
    dummyplatform::PlaySound();
    dummyplatform::AdvanceMs(3);
    uint32_t p = d->DriverPosition(&t.track);
    ASSERT_GE(p, last) << i;
    last = p;
  }
  d->DriverClose(&t.track);
}

// A device that says what it has played is the clock, whatever the
// millisecond clock says: a slow device holds the movie back.
TEST_F(WaveOutTest, PositionFollowsWhatTheDeviceHasPlayed) {
  TestTrack t(44100, false, false, 131072);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  const size_t dev = Newest();
  t.Queue(30000, 0x40);
  d->DriverService();
  d->DriverService();
  dummyplatform::StallSound(true);  // from here the device plays only as told
  dummyplatform::SetSoundProgress(dev, 5000, 20000);
  dummyplatform::AdvanceMs(1000);  // the nominal estimate would be far ahead
  EXPECT_EQ(d->DriverPosition(&t.track), 5000u);
  dummyplatform::SetSoundProgress(dev, 15000, 20000);
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  dummyplatform::SetSoundProgress(dev, 12000, 20000);  // never reported going back
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  // Suspended, nothing plays; a resumed device counts on from there.
  d->DriverSuspend(&t.track);
  dummyplatform::AdvanceMs(1000);
  EXPECT_EQ(d->DriverPosition(&t.track), 15000u);
  dummyplatform::StallSound(false);  // the new device's probe must be heard
  ASSERT_TRUE(d->DriverResume(&t.track));
  ASSERT_EQ(dummyplatform::Sounds().size(), 2u);
  const size_t again = Newest();
  dummyplatform::StallSound(true);
  dummyplatform::SetSoundProgress(again, 300, 4096);
  EXPECT_EQ(d->DriverPosition(&t.track), 15300u);
  // Stop starts the count again (the device's own restarts with its reset).
  d->DriverStop(&t.track);
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);
  dummyplatform::SetSoundProgress(again, 100, 100);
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
  EXPECT_EQ(dummyplatform::Sounds().size(), 2u);
  d->DriverClose(&t.track);
}

// ---- looping-buffer driver ----

// On a clock of the test's own: time passes without the device moving, and
// each test puts the play cursor where it wants it.
uint32_t g_now = 1000;
struct StillClock final : PlatformClock {
  uint32_t NowMs() override { return g_now; }
  void Sleep(uint32_t ms) override { g_now += ms ? ms : 1; }
} g_stillClock;

class LoopTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    g_now = 1000;
    SetPlatformClock(&g_stillClock);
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
  // The newest looping output, and its play cursor moved.
  static dummyplatform::Loop Buffer() { return dummyplatform::LoopState(dummyplatform::LoopCount() - 1); }
  static void Cursor(uint32_t offset) { dummyplatform::MoveLoopCursor(dummyplatform::LoopCount() - 1, offset); }
  const SoundDriver* d = nullptr;
};

TEST_F(LoopTest, BufferSizesAndTimer) {
  TestTrack a(22050, true, true), b(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&a.track));
  EXPECT_EQ(a.track.Loop.BufferSize, 45056u);
  EXPECT_TRUE(dummyplatform::SoundTimerRunning());
  ASSERT_TRUE(d->DriverOpen(&b.track));
  EXPECT_EQ(b.track.Loop.BufferSize, 8192u);
  d->DriverClose(&a.track);
  EXPECT_TRUE(dummyplatform::SoundTimerRunning());
  d->DriverClose(&b.track);
  EXPECT_FALSE(dummyplatform::SoundTimerRunning());  // stopped with the last track
}

TEST_F(LoopTest, StartsOnlyWithFourBytesQueued) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  t.Queue({1, 2, 3});
  Service();
  EXPECT_FALSE(Buffer().playing);
  EXPECT_EQ(t.track.Loop.Stopped, 1u);
  t.Queue({4, 5});
  Service();
  EXPECT_TRUE(Buffer().playing);
  EXPECT_EQ(t.track.Loop.WriteOffset, 4u);  // whole multiples of 4 only
  EXPECT_EQ(t.track.QueuedBytes.load(), 1u);
  const std::vector<uint8_t> written = Buffer().bytes;
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, RefillThresholdSilenceRegionAndCleanRestart) {
  TestTrack t(11025, false, false);  // B = 8192
  ASSERT_TRUE(d->DriverOpen(&t.track));
  t.Queue(8192 + 100, 0x11);
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 0u);
  // 2048 bytes played: not more than a quarter free, no refill.
  Cursor(2048);
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 2048u);
  EXPECT_EQ(t.track.QueuedBytes.load(), 100u);
  // One more byte played: refill with what is queued.
  Cursor(2049);
  Service();
  EXPECT_EQ(t.track.QueuedBytes.load(), 0u);
  EXPECT_EQ(t.track.Loop.WriteOffset, 100u);
  EXPECT_EQ(t.track.Loop.FreeBytes, 2049u - 100u);
  // The ring is dry. At 6553 free nothing happens, above it silence is written.
  Cursor(2049 + (6553 - 1949));
  Service();
  EXPECT_EQ(t.track.Loop.FreeBytes, 6553u);
  EXPECT_EQ(t.track.Loop.SilencePending, 0u);
  Cursor(Buffer().cursor + 1);
  Service();
  ASSERT_EQ(t.track.Loop.SilencePending, 1u);
  EXPECT_EQ(t.track.Loop.SilenceStart, 100u);
  EXPECT_EQ(t.track.Loop.SilenceEnd, 100u + 2048u);
  EXPECT_EQ(t.track.Starved.load(), 1u);
  const std::vector<uint8_t> written = Buffer().bytes;
  for (uint32_t i = 100; i < 2148; ++i) ASSERT_EQ(written[i], 0x80) << i;
  EXPECT_EQ(written[2148], 0x11);
  // Sound that arrives now waits until the silence has been reached.
  t.Queue(4000, 0x22);
  Cursor(8000);
  Service();
  EXPECT_EQ(t.track.QueuedBytes.load(), 4000u);
  EXPECT_TRUE(Buffer().playing);
  Cursor(150);  // inside the silence: the buffer has played out
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 0u);  // restarted at once with the new sound
  EXPECT_EQ(Buffer().cursor, 0u);
  EXPECT_EQ(Buffer().bytes[0], 0x22);
  EXPECT_EQ(t.track.Loop.WriteOffset, 4000u);
  EXPECT_EQ(Buffer().starts, 2);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, SilenceRegionThatWraps) {
  TestTrack t(11025, false, false);  // B = 8192
  ASSERT_TRUE(d->DriverOpen(&t.track));
  t.Queue(7168, 0x33);
  Service();
  Cursor(6600);
  Service();  // free = 1024 + 6600 > 6553 and nothing queued
  ASSERT_EQ(t.track.Loop.SilencePending, 1u);
  EXPECT_EQ(t.track.Loop.SilenceStart, 7168u);
  EXPECT_EQ(t.track.Loop.SilenceEnd, 1024u);
  const std::vector<uint8_t> written = Buffer().bytes;
  for (uint32_t i : {7168u, 8191u, 0u, 1023u}) EXPECT_EQ(written[i], 0x80) << i;
  Cursor(7000);  // before the region: still playing sound
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 0u);
  Cursor(500);  // inside the wrapped region
  Service();
  EXPECT_EQ(t.track.Loop.Stopped, 1u);
  EXPECT_FALSE(Buffer().playing);
  EXPECT_EQ(t.track.Loop.SilencePending, 0u);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, ServiceIsThrottledToOnceInTenMilliseconds) {
  TestTrack t(11025, false, false);
  ASSERT_TRUE(d->DriverOpen(&t.track));
  Service();
  t.Queue(400, 1);
  g_now += 5;
  d->DriverService();
  EXPECT_EQ(Buffer().locks, 0);
  g_now += 5;
  d->DriverService();
  EXPECT_EQ(Buffer().locks, 1);
  d->DriverClose(&t.track);
}

TEST_F(LoopTest, PositionIsSmoothAndNeverDecreases) {
  TestTrack t(11025, false, false);  // 11025 bytes per second
  ASSERT_TRUE(d->DriverOpen(&t.track));
  t.Queue(6000, 1);
  Service();
  EXPECT_EQ(d->DriverPosition(&t.track), 0u);  // 6000 written, none played
  Cursor(1000);
  Service();
  EXPECT_EQ(d->DriverPosition(&t.track), 1000u);
  // No service progress for 100 ms: extrapolated at the nominal rate.
  g_now += 5;  // throttled: the buffer state does not move
  EXPECT_EQ(d->DriverPosition(&t.track), 1000u + 5u * 11025u / 1000u);
  // The cursor seen going backwards does not take the position back.
  uint32_t high = d->DriverPosition(&t.track);
  Cursor(900);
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
  dummyplatform::FailSoundOpens(0, 2);  // both tries fail
  EXPECT_FALSE(d->DriverOpen(&b.track));
  // The first track still works.
  a.Queue(100, 1);
  Service();
  EXPECT_TRUE(Buffer().playing);
  // A single failure is retried without the global-focus flag.
  dummyplatform::FailSoundOpens(0, 1);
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
