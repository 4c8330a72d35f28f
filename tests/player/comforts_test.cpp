// What the player offers beside its keys of old, on the dummy backend: movies
// dropped on the window, the time and seek bar, the volume and the choice of
// sound track.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#if VEX_TEST_HAVE_PNG
#include <png.h>
#endif

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/dummy/control.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "player/on_screen.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player/screenshot.h"
#include "player/seek.h"
#include "player_test_util.h"
#include "writer/audio_encoder.h"
#include "writer/video_encoder.h"

namespace {

constexpr int32_t OnScreenDisplayBarRows = OnScreenDisplay::kBarHeight;

using ComfortsTest = PlayerRun;

std::vector<uint32_t> Widths(const std::vector<Shown>& shown) {
  std::vector<uint32_t> w;
  for (const Shown& s : shown) w.push_back(s.width);
  return w;
}

void Drop(const std::string& path) {
  WindowEvent e{};
  e.type = WINDOW_EVENT_DROP;
  e.window = PlayerWindow();
  e.text = path;
  dummyplatform::QueueEvent(e);
}

// A folder dropped during the first movie queues its movies sorted by name
// (anything that is not a movie, or could not be named, left out), a file
// dropped after it follows; each plays once when the movie playing ends its
// pass, even an endlessly looping one, and the run then ends.
TEST_F(ComfortsTest, DroppedFilesAndFoldersPlayNextInOrder) {
  const std::string dir = PlayerTestDir() + "/dropped";
  mkdir(dir.c_str(), 0755);
  MakeSolidMovie("dropped/b2.vxl", 48, 16, 2);
  MakeSolidMovie("dropped/b1.vxl", 40, 16, 2);
  MakeSolidMovie("dropped/noextension", 64, 16, 2);
  FILE* notes = std::fopen((dir + "/a0.vxl").c_str(), "wb");
  ASSERT_NE(notes, nullptr);
  std::fputs("not a movie", notes);
  std::fclose(notes);
  const std::string c = MakeSolidMovie("c.vxl", 56, 16, 2);
  const std::string a = MakeSolidMovie("first_of_drop.vxl", 32, 16, 3);

  for (const char* loops : {"", " /L"}) {
    shown.clear();
    bool dropped = false;
    onFrame = [&](const Vex* m) {
      if (m->Width == 32 && m->FrameNumber == 1 && !dropped) {
        dropped = true;
        Drop(dir);
        Drop(c);
        Drop(dir + "/missing.vxl");
      }
    };
    Play(CommandName(a) + loops);
    EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32, 32, 40, 40, 48, 48, 56, 56})) << loops;
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(played);
  }
}

void Mouse(WindowEventType type, int32_t x, int32_t y, bool held) {
  WindowEvent e{};
  e.type = type;
  e.window = PlayerWindow();
  e.x = x;
  e.y = y;
  e.gained = held;
  e.clicks = 1;
  dummyplatform::QueueEvent(e);
}

// Rows of the last picture the window showed whose pixels are all the
// colour of palette index i in the test movies (i, 255 - i, 3i).
std::vector<bool> RowsOfIndex(uint8_t i) {
  const dummyplatform::Picture& p = dummyplatform::Pictures().back();
  std::vector<bool> rows;
  for (int32_t y = 0; y < p.height; ++y) {
    bool all = true;
    for (int32_t x = 0; x < p.width && all; ++x) {
      const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
      // Within a 5-6-5 screen's loss.
      all = std::abs(c[0] - i) <= 8 && std::abs(c[1] - (255 - i)) <= 8 && std::abs(c[2] - uint8_t(3 * i)) <= 8;
    }
    rows.push_back(all);
  }
  return rows;
}

bool BufferHoldsOnly(uint8_t index) {
  const DisplayBuffer* b = PlayerDisplayBuffer();
  for (uint32_t y = 0; y < b->height; ++y)
    for (uint32_t x = 0; x < b->width; ++x)
      if (b->bits[size_t(y) * b->pitch + x] != index) return false;
  return true;
}

// The bar comes with a move of the pointer (not with the first report of
// where it rests) and with the seeking keys, lies over the bottom of the
// picture without entering the display buffer, and goes two seconds later.
// A click on it seeks to its share of the movie, a drag on from there follows
// the pointer.
TEST_F(ComfortsTest, SeekBarShowsOverThePictureAndSeeksWhereClickedOrDragged) {
  constexpr int32_t kW = 64, kH = 32;
  const std::string a = MakeSolidMovie("bar.vxl", kW, kH, 50, 100);  // 10 frames a second
  std::vector<std::string> faults;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) faults.push_back(what + " at shown frame " + std::to_string(shown.size()));
  };
  onFrame = [&](const Vex* m) {
    const uint8_t index = static_cast<uint8_t>(1 + m->FrameNumber);
    const std::vector<bool> rows = RowsOfIndex(index);
    const bool barDrawn = !rows[kH - 1] && !rows[kH - OnScreenDisplayBarRows];
    expect(BufferHoldsOnly(index), "the buffer holds the movie alone");
    for (int32_t y = 0; y < kH - OnScreenDisplayBarRows; ++y) expect(rows[y], "the picture above the bar is untouched");
    switch (shown.size()) {
      case 2: Mouse(WINDOW_EVENT_MOUSE_MOVE, 10, 10, false); break;  // where the pointer rests
      case 3: expect(!barDrawn, "no bar for a pointer at rest"); Mouse(WINDOW_EVENT_MOUSE_MOVE, 11, 10, false); break;
      case 4: expect(barDrawn, "the bar after a move"); break;
      case 22: expect(barDrawn, "the bar 1.9 seconds on"); break;
      case 24: expect(!barDrawn, "no bar after 2 seconds"); break;
      case 25: KeyQueuePush(KEY_LEFT); break;
      case 26:
        expect(m->FrameNumber == 0, "Left went back 5 seconds");
        expect(barDrawn, "the bar after a seeking key");
        Mouse(WINDOW_EVENT_MOUSE_BUTTON, kW - 1, kH - 2, true);  // the end of the bar
        break;
      case 27:
        expect(m->FrameNumber == 49, "a click at the end of the bar shows the last frame");
        break;
    }
  };
  Play(CommandName(a));
  for (const std::string& f : faults) ADD_FAILURE() << f;
  ASSERT_EQ(shown.size(), 27u);

  // A drag begun at the start of the bar follows the pointer off it, to the middle.
  shown.clear();
  onFrame = [&](const Vex*) {
    if (shown.size() == 2) {
      Mouse(WINDOW_EVENT_MOUSE_MOVE, 0, 0, false);
      Mouse(WINDOW_EVENT_MOUSE_MOVE, 0, kH - 1, false);
      Mouse(WINDOW_EVENT_MOUSE_BUTTON, 0, kH - 1, true);
    } else if (shown.size() == 3) {
      Mouse(WINDOW_EVENT_MOUSE_MOVE, kW / 2, 3, true);
      Mouse(WINDOW_EVENT_MOUSE_BUTTON, kW / 2, 3, false);
    }
  };
  Play(CommandName(a) + " /U2");
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[2].frame, 0u);
  EXPECT_EQ(shown[3].frame, 25u);  // 32 of 63 pixels: frame 24.9
}

// In a slow movie (three seconds a frame) the frame sought by a key or a
// click on the bar is shown at once, not when the frame it replaced was due;
// a paused run shows it too and stays paused.
TEST_F(ComfortsTest, TheFrameSoughtIsShownAtOnceInASlowMovie) {
  const std::string movie = MakeSolidMovie("slow.vxl", 64, 32, 6);
  constexpr uint32_t kPeriodMs = 3000;
  struct Case {
    const char* what;
    bool paused;
    std::function<void()> seek;
    uint32_t frame;
  };
  const Case cases[] = {
      // Frame 1 is the movie's current frame when the keys are read.
      {"Right", false, [] { KeyQueuePush(KEY_RIGHT); }, 3},
      {"Home", false, [] { KeyQueuePush(KEY_HOME); }, 0},
      {"a click at the end of the bar", false,
       [] {
         Mouse(WINDOW_EVENT_MOUSE_MOVE, 10, 10, false);
         Mouse(WINDOW_EVENT_MOUSE_MOVE, 11, 10, false);
         Mouse(WINDOW_EVENT_MOUSE_BUTTON, 63, 30, true);
         Mouse(WINDOW_EVENT_MOUSE_BUTTON, 63, 30, false);
       },
       5},
      {"Right while paused", true, [] { KeyQueuePush(KEY_RIGHT); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    uint32_t soughtAt = 0, shownAt = 0;
    bool pausedAfter = false;
    onFrame = [&](const Vex*) {
      if (shown.size() == 1) {
        if (c.paused) KeyQueuePush(KEY_SPACE);
        c.seek();
        soughtAt = ClockMs();
      } else if (shown.size() == 2) {
        shownAt = ClockMs();
        pausedAfter = PlayerPaused();
        KeyQueuePush(KEY_ESCAPE);
      }
    };
    Play(CommandName(movie) + " /F-" + std::to_string(kPeriodMs * 100));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].frame, c.frame);
    EXPECT_LT(shownAt - soughtAt, kPeriodMs / 2);
    EXPECT_EQ(pausedAfter, c.paused);
  }
}

// While the loop waits for the next frame of a slow movie, the bar's played
// part and time are those of the frame on show, not of the one to come.
TEST_F(ComfortsTest, TheBarTellsTheFrameOnShowWhileTheNextWaits) {
  const std::string movie = MakeSolidMovie("slow_bar.vxl", 64, 32, 6);
  int32_t light = -1;
  onFrame = [&](const Vex*) {
    if (shown.size() == 2) {
      Mouse(WINDOW_EVENT_MOUSE_MOVE, 10, 10, false);
      Mouse(WINDOW_EVENT_MOUSE_MOVE, 11, 10, false);
    }
  };
  onSleep = [&] {
    if (shown.size() != 2 || sleepsSinceFrame != 20) return;
    // The track's upper row, light as far as the frame played.
    const dummyplatform::Picture& p = dummyplatform::Pictures().back();
    light = 0;
    for (int32_t x = 0; x < p.width; ++x) light += p.rgb[(size_t(32 - OnScreenDisplayBarRows + 1) * p.width + x) * 3] > 200;
    KeyQueuePush(KEY_ESCAPE);
  };
  Play(CommandName(movie) + " /F-300000");
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(light, 64 * 1 / 5) << "frame 1 of 0..5 is on show";
}

// f, Alt+Enter and a double click away from the bar each put the window over
// the whole screen and, a second time, back where it was at the same size, in
// every window style.
TEST_F(ComfortsTest, FullScreenTogglesFromEveryWindowStyleAndBack) {
  const std::string movie = MakeSolidMovie("toggle.vxl", 64, 32, 8, 100);
  WindowEvent key{};
  key.type = WINDOW_EVENT_CHAR;
  key.character = 'f';
  WindowEvent altEnter{};
  altEnter.type = WINDOW_EVENT_KEY_DOWN;
  altEnter.virtualKey = 13;
  altEnter.alt = true;
  WindowEvent doubleClick{};
  doubleClick.type = WINDOW_EVENT_MOUSE_BUTTON;
  doubleClick.x = 20;
  doubleClick.y = 4;
  doubleClick.gained = true;
  doubleClick.clicks = 2;
  for (const char* style : {"", " /I1", " /I2", " /I3", " /I104"}) {
    for (WindowEvent input : {key, altEnter, doubleClick}) {
      SCOPED_TRACE(std::string("style") + style + ", input " + std::to_string(input.type));
      shown.clear();
      int32_t before[4] = {}, after[4] = {};
      bool covered = false, uncovered = false;
      auto send = [&] {
        input.window = PlayerWindow();
        dummyplatform::QueueEvent(input);
      };
      onFrame = [&](const Vex*) {
        PlatformWindow* w = PlayerWindow();
        if (shown.size() == 2) {
          PlatformWindowClientOrigin(w, &before[0], &before[1]);
          PlatformWindowClientSize(w, &before[2], &before[3]);
          send();
        } else if (shown.size() == 4) {
          covered = PlatformWindowCovering(w);
          send();
        } else if (shown.size() == 6) {
          uncovered = !PlatformWindowCovering(w);
          PlatformWindowClientOrigin(w, &after[0], &after[1]);
          PlatformWindowClientSize(w, &after[2], &after[3]);
        }
      };
      Play(CommandName(movie) + style);
      EXPECT_TRUE(covered);
      EXPECT_TRUE(uncovered);
      EXPECT_EQ(std::vector<int32_t>(before, before + 4), std::vector<int32_t>(after, after + 4));
      EXPECT_NE(before[2], 0);
    }
  }
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#if VEX_TEST_HAVE_PNG
// The pixels of a PNG as 8-bit R, G, B; empty when it cannot be read.
std::vector<uint8_t> PngPixels(const std::string& path, uint32_t* width = nullptr) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  if (width) *width = image.width;
  return rgb;
}
#endif

// s writes the frame on show with the pixels `vex frames` writes for it,
// beside the movie, numbered on past names already taken (a file of the
// user's among them, left as it was).
TEST_F(ComfortsTest, ScreenshotKeyWritesTheFrameOnShowAsTheToolDoesNeverOverAFile) {
#if !VEX_TEST_HAVE_PNG
  GTEST_SKIP() << "needs the tool and libpng";
#else
  const std::string dir = PlayerTestDir() + "/shots";
  mkdir(dir.c_str(), 0755);
  const std::string movie = dir + "/noisy.vxl";
  WriteBytes(movie, NoisyMovieBytes(6));
  { std::ofstream(dir + "/noisy-2.png") << "mine"; }
  onFrame = [&](const Vex* m) {
    if (m->FrameNumber == 2) {
      KeyQueuePush('s');
      KeyQueuePush('S');
    }
  };
  Play(CommandName(movie));
  ASSERT_EQ(std::system((std::string(VEX_TOOL_PATH) + " frames " + movie + " -o " + dir + "/frames >/dev/null").c_str()), 0);
  uint32_t width = 0;
  const std::vector<uint8_t> expected = PngPixels(dir + "/frames/frame_000002.png", &width);
  ASSERT_EQ(width, 64u);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(FileText(dir + "/noisy-2.png"), "mine");
  EXPECT_TRUE(PngPixels(dir + "/noisy-2-2.png") == expected);
  EXPECT_TRUE(PngPixels(dir + "/noisy-2-3.png") == expected);
  EXPECT_NE(PngPixels(dir + "/frames/frame_000003.png"), expected);  // the frames differ, so the match says something
#endif
}

// A folder that takes no file (the movie's, gone or read-only) passes the
// screenshot on to the pictures folder; a movie with no folder of its own
// (the program's) goes there first.
TEST_F(ComfortsTest, ScreenshotsGoToThePicturesFolderWhenTheMoviesTakesNone) {
  const std::string pictures = PlayerTestDir() + "/pictures";
  mkdir(pictures.c_str(), 0755);
  setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  EXPECT_EQ(ScreenshotFolders("/films/a/m.vxl"), (std::vector<std::string>{"/films/a", pictures, home}));
  EXPECT_EQ(ScreenshotFolders(""), (std::vector<std::string>{pictures, home}));
  const std::vector<uint8_t> png = PngBytes(1, 1, reinterpret_cast<const uint8_t*>("abc"));
  std::string why;
  const std::string path = SaveScreenshot({PlayerTestDir() + "/gone", pictures}, "m", 7, png, &why);
  unsetenv("XDG_PICTURES_DIR");
  EXPECT_EQ(path, pictures + "/m-7.png") << why;
  EXPECT_EQ(FileText(path), std::string(png.begin(), png.end()));
  EXPECT_TRUE(SaveScreenshot({PlayerTestDir() + "/gone"}, "m", 7, png, &why).empty());
  EXPECT_FALSE(why.empty());
}

// A raw 8-bit mono square wave of the given height over silence, a chunk in every frame.
vexw::AudioTrackInput SquareTrack(uint32_t frames, uint32_t period, int level) {
  vexw::AudioTrackInput track;
  track.format = vexw::AudioFormatWord(11025, false, false, false);
  track.lead = 2048;
  std::vector<uint8_t> pcm(11025 * period / 100000 * frames);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + ((i / 20) % 2 ? level : -level));
  for (auto& chunk : vexw::SplitPcmByFrame(pcm, 11025, period, frames, 1)) track.chunks.push_back(vexw::RawAudioBody(chunk));
  return track;
}

// What each track's output made heard, as the height of its wave, while the
// volume goes down, the sound is muted and unmuted, and the track key goes
// from all tracks to each alone and back; the notice comes over the top.
TEST_F(ComfortsTest, VolumeMuteAndTrackChoiceReachEveryTrackWithoutClipping) {
  constexpr uint32_t kFrames = 32, kPeriod = 10000;  // 10 frames a second
  std::vector<vexw::Picture> pictures(kFrames);
  for (vexw::Picture& p : pictures) {
    p.width = 32;
    p.height = 16;
    p.pixels.assign(32 * 16, 1);
    for (int i = 0; i < 256; ++i) {
      p.palette[i * 3] = static_cast<uint8_t>(i);
      p.palette[i * 3 + 1] = static_cast<uint8_t>(255 - i);
      p.palette[i * 3 + 2] = static_cast<uint8_t>(i * 3);
    }
  }
  vexw::EncodeOptions options;
  options.tracks[0] = SquareTrack(kFrames, kPeriod, 60);
  options.tracks[1] = SquareTrack(kFrames, kPeriod, 30);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &bytes, &error)) << error;
  const std::string movie = PlayerTestDir() + "/two_tracks.vxl";
  WriteBytes(movie, bytes);

  std::vector<std::array<size_t, 2>> heardAt;  // bytes each output had played when frame k was shown
  bool noticeShown = false;
  onFrame = [&](const Vex* m) {
    const auto& sounds = dummyplatform::Sounds();
    heardAt.push_back({sounds.size() > 0 ? sounds[0].bytes.size() : 0, sounds.size() > 1 ? sounds[1].bytes.size() : 0});
    switch (m->FrameNumber) {
      case 5: for (int i = 0; i < 3; ++i) KeyQueuePush(KEY_VOLUME_DOWN); break;
      case 6: noticeShown = !RowsOfIndex(1)[0] && RowsOfIndex(1)[15]; break;
      case 10: KeyQueuePush('m'); break;
      case 15: KeyQueuePush('m'); KeyQueuePush('a'); break;
      case 20: KeyQueuePush('a'); break;
      case 25: KeyQueuePush('A'); break;
    }
  };
  Play(CommandName(movie));
  ASSERT_EQ(dummyplatform::Sounds().size(), 2u);
  ASSERT_EQ(heardAt.size(), kFrames);
  EXPECT_TRUE(noticeShown);
  // The height of the wave heard between frames from and to.
  auto height = [&](int track, size_t from, size_t to) {
    const std::vector<uint8_t>& b = dummyplatform::Sounds()[track].bytes;
    int most = 0;
    for (size_t i = heardAt[from][track]; i < heardAt[to][track] && i < b.size(); ++i)
      most = std::max(most, std::abs(int(b[i]) - 128));
    return most;
  };
  struct Span { size_t from, to; int first, second; const char* what; };
  // 70 percent is a gain of 179/256: 41.9 and 20.9, towards silence.
  const Span spans[] = {{1, 5, 60, 30, "as recorded"}, {7, 10, 41, 20, "70 percent"},
                        {12, 15, 0, 0, "muted"},      {17, 20, 41, 0, "track 0 alone"},
                        {22, 25, 0, 20, "track 1 alone"}, {27, 31, 41, 20, "all tracks again"}};
  for (const Span& s : spans) {
    EXPECT_EQ(height(0, s.from, s.to), s.first) << s.what;
    EXPECT_EQ(height(1, s.from, s.to), s.second) << s.what;
  }
}

}  // namespace
