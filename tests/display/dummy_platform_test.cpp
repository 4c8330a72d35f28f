// The dummy backend records what a screen, a message box and a sound card
// would have been given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio_device.h"
#include "platform/dummy/control.h"
#include "platform/dummy/dummy.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/posix/desktop/overlay.h"
#include "platform/window.h"

namespace {

class DummyPlatform : public testing::Test {
 protected:
  void SetUp() override { dummyplatform::Reset(); }
  void TearDown() override { dummyplatform::Reset(); }
};

TEST_F(DummyPlatform, PresentsAreRecordedAsTheyWouldBeShown) {
  PlatformWindow* w = PlatformWindowCreate("t", 10, 20, 2, 1, WINDOW_CAPTION);
  ASSERT_NE(w, nullptr);
  SurfaceLock lock{};
  ASSERT_TRUE(PlatformSurfaceLock(w, &lock));
  ASSERT_EQ(lock.format, SURFACE_FORMAT_565);
  const uint16_t pixels[2] = {0xF800, 0x07E0};  // red, green
  std::memcpy(lock.pixels, pixels, sizeof pixels);
  PlatformSurfaceUnlock(w, 0, 0, 0, 0);  // nothing written: nothing presented
  EXPECT_TRUE(dummyplatform::Pictures().empty());
  PlatformSurfaceUnlock(w, 0, 0, 2, 1);
  ASSERT_EQ(dummyplatform::Pictures().size(), 1u);
  const dummyplatform::Picture& p = dummyplatform::Pictures()[0];
  EXPECT_EQ(p.window, w);
  EXPECT_EQ(p.rgb, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0}));

  // Showing gives the focus; the tests move it where they need it.
  EXPECT_EQ(PlatformFocusWindow(), nullptr);
  PlatformWindowShow(w);
  EXPECT_EQ(PlatformFocusWindow(), w);
  dummyplatform::SetFocus(nullptr);
  EXPECT_EQ(PlatformFocusWindow(), nullptr);
  PlatformWindowDestroy(w);
  EXPECT_EQ(dummyplatform::Pictures()[0].window, nullptr);
}

// The window backends present, when an overlay changes, the bounds of what
// the old picture covered and what the new one covers: a picture taken away
// must be painted over where it was, a moved one in both places.
TEST(OverlayReplace, PresentsWhatTheOldAndTheNewPictureCover) {
  struct Rect {
    int32_t x, y, width, height;
  };
  struct Case {
    const char* what;
    bool before;
    Rect old;
    bool after;
    Rect now, damage;
  };
  const Case cases[] = {
      {"none to none", false, {}, false, {}, {0, 0, 0, 0}},
      {"a new picture", false, {}, true, {0, 35, 64, 13}, {0, 35, 64, 13}},
      {"taken away", true, {0, 35, 64, 13}, false, {}, {0, 35, 64, 13}},
      {"taken away by an empty size", true, {3, 4, 5, 6}, true, {9, 9, 0, 2}, {3, 4, 5, 6}},
      {"the same place", true, {0, 35, 64, 13}, true, {0, 35, 64, 13}, {0, 35, 64, 13}},
      {"grown upwards (a notice joins the bar)", true, {0, 35, 64, 13}, true, {0, 0, 64, 48}, {0, 0, 64, 48}},
      {"shrunk (the notice goes)", true, {0, 0, 64, 48}, true, {0, 35, 64, 13}, {0, 0, 64, 48}},
      {"apart", true, {10, 20, 4, 4}, true, {-2, 30, 3, 5}, {-2, 20, 16, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OverlayImage overlay;
    const std::vector<uint32_t> oldPixels(size_t(c.old.width) * c.old.height, 0xFF000000);
    if (c.before) OverlaySet(&overlay, oldPixels.data(), c.old.x, c.old.y, c.old.width, c.old.height);
    const std::vector<uint32_t> newPixels(size_t(c.now.width) * c.now.height + 1, 0x80FFFFFF);
    const OverlayArea got =
        OverlayReplace(&overlay, c.after ? newPixels.data() : nullptr, c.now.x, c.now.y, c.now.width, c.now.height);
    EXPECT_EQ(got.x, c.damage.x);
    EXPECT_EQ(got.y, c.damage.y);
    EXPECT_EQ(got.width, c.damage.width);
    EXPECT_EQ(got.height, c.damage.height);
    const bool kept = c.after && c.now.width > 0 && c.now.height > 0;
    EXPECT_EQ(overlay.argb.size(), kept ? size_t(c.now.width) * c.now.height : 0u);
    if (kept) {
      EXPECT_EQ(overlay.x, c.now.x);
      EXPECT_EQ(overlay.y, c.now.y);
    }
  }
}

TEST_F(DummyPlatform, MessagesAreRecordedNotShown) {
  ShowMessage(nullptr, " Cannot open ", "x.vxl", nullptr, 1);
  ShowMessage("Title", "fine", nullptr, nullptr, 0);
  ASSERT_EQ(dummyplatform::Messages().size(), 2u);
  EXPECT_EQ(dummyplatform::Messages()[0].title, "VexPlay");
  EXPECT_EQ(dummyplatform::Messages()[0].text, "Cannot open x.vxl");
  EXPECT_EQ(dummyplatform::Messages()[0].isError, 1);
  EXPECT_EQ(dummyplatform::Messages()[1].title, "Title");
}

TEST_F(DummyPlatform, QueuedSoundIsHeldUntilPlayedThenRecordedInOrder) {
  AudioDeviceSystem* system = PlatformAudioDeviceSystem();
  ASSERT_NE(system, nullptr);
  int32_t error = 0;
  QueuedAudioOutput* out = system->OpenQueued({11025, 1, 8}, &error);
  ASSERT_NE(out, nullptr);
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  WaveHeader ha{}, hb{};
  ha.Data = a;
  ha.Length = 3;
  hb.Data = b;
  hb.Length = 2;
  out->Write(&ha);
  out->Write(&hb);
  uint32_t played = 9, taken = 9;
  ASSERT_TRUE(out->Progress(&played, &taken));
  EXPECT_EQ(played, 0u);
  EXPECT_EQ(taken, 5u);
  EXPECT_EQ(ha.Done.load(), 0u);
  dummyplatform::PlaySound();
  EXPECT_EQ(ha.Done.load(), 1u);
  EXPECT_EQ(hb.Done.load(), 1u);
  ASSERT_EQ(dummyplatform::Sounds().size(), 1u);
  EXPECT_EQ(dummyplatform::Sounds()[0].rate, 11025u);
  EXPECT_EQ(dummyplatform::Sounds()[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // A reset hands every buffer back unplayed; after a record reset the open
  // output writes into no later output's record.
  WaveHeader hc{};
  hc.Data = a;
  hc.Length = 1;
  out->Write(&hc);
  out->Reset();
  EXPECT_EQ(hc.Done.load(), 1u);
  dummyplatform::Reset();
  QueuedAudioOutput* second = system->OpenQueued({22050, 2, 16}, &error);
  ASSERT_NE(second, nullptr);
  hc.Done.store(0);
  out->Write(&hc);
  dummyplatform::PlaySound();
  ASSERT_EQ(dummyplatform::Sounds().size(), 1u);
  EXPECT_TRUE(dummyplatform::Sounds()[0].bytes.empty());
  delete second;
  delete out;
}

// The driven clock moves only as told or slept on, and the devices play for
// the time that passes: queued buffers at their byte rate, the looping
// cursor round its buffer while it plays, the timer once per period.
int g_timerRuns = 0;
uint32_t g_timerSawMs = 0;
void CountTimer() {
  ++g_timerRuns;
  g_timerSawMs = ClockMs();
}

TEST_F(DummyPlatform, TimePassingPlaysTheDevices) {
  dummyplatform::UseDrivenClock(5000);
  EXPECT_FALSE(ClockIsRealTime());
  EXPECT_EQ(ClockMs(), 5000u);
  SleepMs(7);
  EXPECT_EQ(ClockMs(), 5007u);

  AudioDeviceSystem* system = PlatformAudioDeviceSystem();
  int32_t error = 0;
  QueuedAudioOutput* out = system->OpenQueued({1000, 2, 16}, &error);  // 4 bytes a millisecond
  LoopingAudioOutput* loop = system->CreateLooping({1000, 1, 8}, 100, &error);  // 1 byte a millisecond
  ASSERT_NE(out, nullptr);
  ASSERT_NE(loop, nullptr);
  std::vector<uint8_t> a(10), b(8);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i);
  WaveHeader ha{}, hb{};
  ha.Data = a.data();
  ha.Length = 10;
  hb.Data = b.data();
  hb.Length = 8;
  out->Write(&ha);
  out->Write(&hb);
  loop->SetPlayCursor(90);
  ASSERT_TRUE(system->StartTimer(10, &CountTimer));
  g_timerRuns = 0;

  dummyplatform::AdvanceMs(2);  // 8 bytes: the first buffer is still playing
  uint32_t played = 0, taken = 0;
  ASSERT_TRUE(out->Progress(&played, &taken));
  EXPECT_EQ(played, 8u);
  EXPECT_EQ(ha.Done.load(), 0u);
  EXPECT_EQ(loop->PlayCursor(), 90u) << "a looping buffer not started stays put";
  loop->PlayLooping();
  SleepMs(3);  // 12 more bytes: both buffers done
  EXPECT_EQ(ha.Done.load(), 1u);
  EXPECT_EQ(hb.Done.load(), 1u);
  EXPECT_EQ(dummyplatform::Sounds()[0].bytes.size(), 18u);
  EXPECT_EQ(std::vector<uint8_t>(dummyplatform::Sounds()[0].bytes.begin(), dummyplatform::Sounds()[0].bytes.begin() + 10), a);
  EXPECT_EQ(loop->PlayCursor(), 93u);
  dummyplatform::AdvanceMs(25);  // round the end of the buffer
  EXPECT_EQ(loop->PlayCursor(), 18u);
  EXPECT_EQ(g_timerRuns, 3);
  EXPECT_EQ(g_timerSawMs, 5007u + 30u) << "the timer runs when its period ends";

  // A stalled device hands nothing back; stopped, the cursor holds.
  dummyplatform::StallSound(true);
  WaveHeader hc{};
  hc.Data = a.data();
  hc.Length = 4;
  out->Write(&hc);
  dummyplatform::AdvanceMs(10);
  EXPECT_EQ(hc.Done.load(), 0u);
  loop->Stop();
  const uint32_t at = loop->PlayCursor();
  dummyplatform::StallSound(false);
  dummyplatform::AdvanceMs(10);
  EXPECT_EQ(hc.Done.load(), 1u);
  EXPECT_EQ(loop->PlayCursor(), at);

  system->StopTimer();
  delete out;
  delete loop;
  dummyplatform::UseRealClock();
  EXPECT_TRUE(ClockIsRealTime());
}

TEST_F(DummyPlatform, TheSinkTakesMessagesUntilReset) {
  static std::vector<std::string> seen;
  seen.clear();
  dummyplatform::SetMessageSink([](const char* title, const char* text, int) {
    seen.push_back(std::string(title) + "|" + text);
  });
  ShowMessage(nullptr, "hello", nullptr, nullptr, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"VexPlay|hello"}));
  EXPECT_TRUE(dummyplatform::Messages().empty());
  dummyplatform::Reset();
  ShowMessage(nullptr, "again", nullptr, nullptr, 0);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(dummyplatform::Messages().size(), 1u);
}

TEST_F(DummyPlatform, AWakeEndsTheWait) {
  // A wake given before the wait begins ends it at once (an hour's wait would stall the suite).
  PlatformWake();
  PlatformWaitEventMs(3600 * 1000);
  SUCCEED();
}

}  // namespace
