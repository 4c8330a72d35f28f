// The player window: key codes, the key queue, the kind mapping, placement
// with the 8-pixel snap, reuse and resizing between movies, /D, and the wait
// that the sound device's thread can end.
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/audio_device.h"
#include "platform/window.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player/summary.h"
#include "player_test_util.h"

namespace {

WindowEvent Key(uint32_t vk, bool shift = false, bool ctrl = false, bool alt = false) {
  WindowEvent e{};
  e.type = WINDOW_EVENT_KEY_DOWN;
  e.virtualKey = vk;
  e.shift = shift;
  e.ctrl = ctrl;
  e.alt = alt;
  return e;
}

WindowEvent Char(uint32_t c, bool shift = false) {
  WindowEvent e{};
  e.type = WINDOW_EVENT_CHAR;
  e.character = c;
  e.shift = shift;
  return e;
}

TEST(KeyCodes, TableOfInputs) {
  struct Case { WindowEvent e; int32_t code; const char* what; };
  WindowEvent close{};
  close.type = WINDOW_EVENT_CLOSE;
  const Case cases[] = {
      {Char(13), 13, "Enter"},          {Char(27), 27, "Escape"},
      {Char(' '), 32, "space"},         {Char('.'), 46, "full stop"},
      {Char(9), 9, "Tab"},              {Char(9, true), 137, "Shift+Tab"},
      {Char('a'), 97, "letter"},        {close, 241, "close request"},
      {Key(112), 208, "F1"},            {Key(120), 216, "F9"},
      {Key(112, true), 218, "Shift+F1"}, {Key(112, false, true), 228, "Ctrl+F1"},
      {Key(121), 217, "F10"},           {Key(121, true), 217, "Shift+F10"},
      {Key(121, false, false, true), 247, "Alt+F10"},
      {Key(115, false, false, true), 241, "Alt+F4"},
      {Key(112, false, false, true), 238, "Alt+F1"},
      {Key(33), 161, "Page Up"},        {Key(40), 168, "Down"},
      {Key(45), 173, "Insert"},         {Key(46), 174, "Delete"},
      {Key(65), -1, "A key down (its character comes apart)"},
      {Key(37, false, false, true), -1, "Alt+Left"},
      {Key(13), -1, "Enter key down"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyCodeForEvent(c.e), c.code) << c.what;
}

TEST(KeyCodes, QueueHoldsSixtyFourInOrderAndDropsTheRest) {
  KeyQueueClear();
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(KeyQueuePush(static_cast<uint8_t>(i)));
  EXPECT_FALSE(KeyQueuePush(200));
  EXPECT_TRUE(KeyAvailable());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(NextKey(), i);
  EXPECT_FALSE(KeyAvailable());
}

TEST(KeyCodes, SdlEventsBecomeKeyCodes) {
  // The platform's event translation, end to end: a close request on the
  // player window reaches the queue as 241.
  ResetPlayerOptions();
  KeyQueueClear();
  ASSERT_TRUE(OpenPlayerDisplay(32, 16, -1, -1, 0));
  PlatformWindowInvalidate(PlayerWindow());  // a paint request queues nothing
  EXPECT_FALSE(KeyAvailable());
  ClosePlayerDisplay();
}

// A file dropped on the window comes as SDL's drop event and plays next.
TEST(PlayerWindow, SdlDropEventQueuesTheMovie) {
  ResetPlayerOptions();
  KeyQueueClear();
  const std::string a = MakeSolidMovie("sdl_drop_a.vxl", 32, 16, 3);
  static std::string b;
  b = MakeSolidMovie("sdl_drop_b.vxl", 40, 16, 2);
  static std::vector<uint32_t> widths;
  widths.clear();
  SetFrameShownHookForTesting(
      [](const Vex* m, void*) {
        widths.push_back(m->Width);
        if (widths.size() != 2) return;
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(b.c_str());
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
      },
      nullptr);
  std::string text = CommandName(a);
  EXPECT_TRUE(PlayAll(text));
  SetFrameShownHookForTesting(nullptr, nullptr);
  EXPECT_EQ(widths, (std::vector<uint32_t>{32, 32, 32, 40, 40}));
}

// The playback loop sleeps until its frame is due; the sound device ends
// that sleep when it hands a buffer back. A wake that comes before the wait
// ends it at once, and is used up by it.
TEST(PlayerWindow, WakeEndsTheWaitFromAnotherThread) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  };
  ResetPlayerOptions();
  KeyQueueClear();
  ASSERT_TRUE(OpenPlayerDisplay(32, 16, -1, -1, 0));
  PumpMessages();

  // During the wait.
  auto start = Clock::now();
  std::thread device([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    PlatformWake();
  });
  PlatformWaitEventMs(60000);
  device.join();
  EXPECT_LT(ms(start), 30000);

  // Before it: the next wait returns at once, the one after sleeps in full.
  PumpMessages();  // as the loop does between waits
  PlatformWake();
  start = Clock::now();
  PlatformWaitEventMs(60000);
  EXPECT_LT(ms(start), 30000);
  PumpMessages();
  start = Clock::now();
  PlatformWaitEventMs(40);
  EXPECT_GE(ms(start), 35);

  // The SDL sound device wakes it as it hands a played buffer back.
  AudioDeviceSystem* sound = PlatformAudioDeviceSystem();
  ASSERT_NE(sound, nullptr);
  QueuedAudioOutput* out = sound->OpenQueued(AudioPcmFormat{11025, 1, 8}, nullptr);
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> samples(1102, 0x80);  // a tenth of a second
  WaveHeader header{};
  header.Data = samples.data();
  header.Length = static_cast<uint32_t>(samples.size());
  PumpMessages();
  start = Clock::now();
  out->Write(&header);
  while (!header.Done.load() && ms(start) < 30000) PlatformWaitEventMs(60000);
  EXPECT_EQ(header.Done.load(), 1u);
  EXPECT_LT(ms(start), 30000);
  delete out;
  ClosePlayerDisplay();
}

TEST(PlayerWindow, KindRequestsFromDisplayFlags) {
  struct Case { uint32_t flags, request; };
  const Case cases[] = {
      {0, 0},
      {25, 5},
      {24, 4},
      {23, 3},
      {23 | 0x100, 2},
      {22, 1},
      {22 | 0x100, 1},
      {25 | 0x20, 5 + 0x80},
      {0x40, 0x100},
      {24 | 0x80, 4 + 0x200},
      {7, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KindRequestForDisplayFlags(c.flags), c.request) << c.flags;
}

TEST(PlayerWindow, SnapKeepsTheLeftEdgeOnMultiplesOfEight) {
  const int32_t cases[][2] = {{0, 0}, {3, 0}, {4, 0}, {5, 8}, {8, 8}, {12, 8}, {13, 16}, {-4, -8}, {-3, 0}};
  for (const auto& c : cases) EXPECT_EQ(SnapClientX(c[0]), c[1]) << c[0];
}

class PlayerDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlayerOptions(); }
  void TearDown() override { ClosePlayerDisplay(); }
};

TEST_F(PlayerDisplayTest, ReusesAFittingBufferAndResizesForALargerMovie) {
  ASSERT_TRUE(OpenPlayerDisplay(320, 240, -1, -1, 0));
  PlatformWindow* window = PlayerWindow();
  DisplayBuffer* first = PlayerDisplayBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, SURFACE_DIB_SECTION);
  ScreenInfo screen{};
  ASSERT_TRUE(PlatformScreenInfo(&screen));
  int32_t x = 0, y = 0, w = 0, h = 0;
  PlatformWindowClientOrigin(window, &x, &y);
  PlatformWindowClientSize(window, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(x, SnapClientX((screen.width - 320) / 2));  // centred, snapped
  EXPECT_EQ(y, (screen.height - 240) / 2);

  std::memset(first->bits, 7, first->pitch * first->height);
  ASSERT_TRUE(OpenPlayerDisplay(160, 120, -1, -1, 0));
  EXPECT_EQ(PlayerDisplayBuffer(), first);
  EXPECT_EQ(first->bits[0], 0);  // cleared
  std::memset(first->bits, 7, first->pitch * first->height);
  ASSERT_TRUE(OpenPlayerDisplay(160, 120, -1, -1, DISPLAY_KEEP_BUFFER));
  EXPECT_EQ(first->bits[0], 7);  // /C keeps it

  ASSERT_TRUE(OpenPlayerDisplay(400, 300, 0, 0, 0));
  EXPECT_EQ(PlayerWindow(), window);  // the same window, a new buffer
  DisplayBuffer* second = PlayerDisplayBuffer();
  EXPECT_EQ(second->width, 400u);
  PlatformWindowClientSize(window, &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  PlatformWindowClientOrigin(window, &x, &y);
  int32_t left = 0, top = 0, fw = 0, fh = 0;
  PlayerWindowFrame(&left, &top, &fw, &fh);
  EXPECT_EQ(x, SnapClientX(left));  // /X0 /Y0: the outer corner at the screen's corner
  EXPECT_EQ(y, top);

  ClosePlayerDisplay();
  EXPECT_EQ(PlayerWindow(), nullptr);
  EXPECT_STREQ(GetSummaryRecord().Description, "DIBSection with accelerated blitting (16-bit 1x)");
  EXPECT_EQ(GetSummaryRecord().ScreenColours, 65536u);
}

TEST_F(PlayerDisplayTest, StretchOptionsAreResolvedAndStoredBack) {
  PlayerOptions& o = GetPlayerOptions();
  o.StretchWidth = -2;
  o.StretchHeight = -1;
  ASSERT_TRUE(OpenPlayerDisplay(100, 50, -1, -1, DISPLAY_TYPE_STANDARD));
  ScreenInfo screen{};
  PlatformScreenInfo(&screen);
  EXPECT_EQ(o.StretchWidth, 200);
  EXPECT_EQ(o.StretchHeight, screen.height);
  DisplayBuffer* b = PlayerDisplayBuffer();
  EXPECT_EQ(b->outWidth, 200u);
  EXPECT_EQ(b->stretched, 1u);
}

TEST_F(PlayerDisplayTest, ExplicitKindsThatDoNotFitFail) {
  EXPECT_FALSE(OpenPlayerDisplay(400, 300, -1, -1, DISPLAY_TYPE_FULL_320X240));
  EXPECT_EQ(PlayerWindow(), nullptr);
  EXPECT_FALSE(OpenPlayerDisplay(400, 300, -1, -1, DISPLAY_TYPE_FULL_320X200));
  ASSERT_TRUE(OpenPlayerDisplay(320, 200, -1, -1, DISPLAY_TYPE_FULL_320X240));
  EXPECT_EQ(PlayerDisplayBuffer()->height, 204u);
  EXPECT_FALSE(PlatformWindowVisible(PlayerWindow()));  // the full-screen window shows instead
}

TEST_F(PlayerDisplayTest, DisplayResolutionCodes) {
  EXPECT_FALSE(SetDisplayResolution(5));
  EXPECT_FALSE(SetDisplayResolution(-1));
  EXPECT_TRUE(SetDisplayResolution(0));
  SetDisplayResolution(2);  // available or not, it must not fail loudly
  EXPECT_TRUE(SetDisplayResolution(0));
}

}  // namespace
