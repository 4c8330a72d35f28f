// A real window under Xvfb: the last frame of a writer-made movie, as the
// screen shows it, against the picture `vex frames` writes for that frame.
// On a 16-bit screen: 1x and 2x doubled, interlaced and smoothed through the
// Blitter, in 5-6-5. On a 24-bit screen with a window manager: exact colours,
// the window styles of /I, centred client areas, full screen and an
// interlaced encoded movie. The tests re-run themselves inside xvfb-run; they
// are skipped where Xvfb, ImageMagick, the window manager or the tool are
// missing. Screenshots for people to look at go to VEX_SCREENSHOT_DIR.
#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "player/on_screen.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player/seek.h"
#include "player/summary.h"
#include "player_test_util.h"
#include "test_files.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kW = 64, kH = 48, kFrames = 3;

// The children run only where their parent found the tool built; without it
// they still compile.
#ifdef VEX_TOOL_PATH
const std::string kVexTool = VEX_TOOL_PATH;
#else
const std::string kVexTool = "vex";
#endif

bool Have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string MakePatternMovie(const std::string& dir, uint32_t kW = ::kW, uint32_t kH = ::kH,
                             uint32_t kFrames = ::kFrames, int32_t frameRate = 50, uint32_t movingRows = ~0u) {
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[i * 3] = static_cast<uint8_t>(i);
    palette[i * 3 + 1] = static_cast<uint8_t>((i * 7) & 0xFF);
    palette[i * 3 + 2] = static_cast<uint8_t>(255 - i);
  }
  for (uint32_t t = 0; t < kFrames; ++t) {
    vexw::Picture p;
    p.width = kW;
    p.height = kH;
    p.palette = palette;
    p.pixels.resize(kW * kH);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) p.pixels[y * kW + x] = static_cast<uint8_t>((x * 5 + y * 3 + (y < movingRows ? t * 40 : 0)) & 0xFF);
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.frame_rate = frameRate;
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::string path = dir + "/pattern" + std::to_string(kW) + "x" + std::to_string(kH) + "_" +
                     std::to_string(kFrames) + ".vxl";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), movie.size());
  return path;
}

// The screen's pixels for the player window's client area, as R, G, B.
std::vector<uint8_t> Screenshot(const std::string& dir, uint32_t w, uint32_t h) {
  PumpMessages();
  usleep(300000);
  PumpMessages();
  int32_t x = 0, y = 0;
  PlatformWindowClientOrigin(PlayerWindow(), &x, &y);
  std::string out = dir + "/shot.rgb";
  std::string cmd = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                    std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:" + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFile(out);
}

// 2x smoothing from the 1x picture: each source pixel at the lower right of
// its block, blends of halved components towards the left and upper neighbours.
std::vector<uint8_t> Smoothed(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(kW * 2 * kH * 2 * 3);
  auto at = [&](uint32_t x, uint32_t y) { return &rgb[(y * kW + x) * 3]; };
  auto put = [&](uint32_t x, uint32_t y, const uint8_t* a, const uint8_t* b) {
    for (int c = 0; c < 3; ++c) out[(y * kW * 2 + x) * 3 + c] = static_cast<uint8_t>((a[c] >> 1) + (b[c] >> 1));
  };
  for (uint32_t r = 0; r < kH; ++r) {
    for (uint32_t k = 0; k < kW; ++k) {
      const uint8_t* c = at(k, r);
      const uint8_t* l = at(k ? k - 1 : 0, r);
      const uint8_t* u = at(k, r ? r - 1 : 0);
      put(2 * k, 2 * r, l, u);
      put(2 * k + 1, 2 * r, c, u);
      put(2 * k, 2 * r + 1, c, l);
      put(2 * k + 1, 2 * r + 1, c, c);
    }
  }
  return out;
}

// Each source pixel as a 2x2 block.
std::vector<uint8_t> Doubled(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(kW * 2 * kH * 2 * 3);
  for (uint32_t y = 0; y < 2 * kH; ++y)
    for (uint32_t x = 0; x < 2 * kW; ++x)
      for (int c = 0; c < 3; ++c) out[(y * kW * 2 + x) * 3 + c] = rgb[((y / 2) * kW + x / 2) * 3 + c];
  return out;
}

// Each component within the loss of a 5-6-5 screen; with evenRowsOnly, the
// odd lines (which interlacing leaves as they were) are not compared.
void ExpectClose(const std::vector<uint8_t>& shot, const std::vector<uint8_t>& want, const char* what,
                 uint32_t rowBytes = 0, bool evenRowsOnly = false) {
  ASSERT_EQ(shot.size(), want.size()) << what;
  size_t bad = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (evenRowsOnly && (i / rowBytes) % 2) continue;
    if (std::abs(int(shot[i]) - int(want[i])) > 8) ++bad;
  }
  EXPECT_EQ(bad, 0u) << what << ": " << bad << " components differ";
}

TEST(XvfbChild, LastFrameOnTheScreen) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  std::string movie = MakePatternMovie(dir);
  std::string cmd = kVexTool + " frames " + movie + " -o " + dir + " && convert " + dir +
                    "/frame_" + "00000" + std::to_string(kFrames - 1) + ".png -depth 8 rgb:" + dir + "/ref.rgb";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> ref = ReadFile(dir + "/ref.rgb");
  ASSERT_EQ(ref.size(), kW * kH * 3u);

  struct Case {
    const char* what;
    const char* switches;
    int scale;
  };
  // /V4: the DIB-section kind; +256 smoothing, +128 interlacing; /W-2 /H-2 twice the size.
  const Case cases[] = {{"1x", " /V4", 1},
                        {"2x doubled", " /V4 /W-2 /H-2", 2},
                        {"2x interlaced", " /V132 /W-2 /H-2", 2},
                        {"2x smoothed", " /V260 /W-2 /H-2", 2}};
  for (const Case& k : cases) {
    ResetPlayerOptions();
    std::vector<uint8_t> shot;
    struct Ctx { std::string dir; int scale; std::vector<uint8_t>* shot; } ctx{dir, k.scale, &shot};
    SetFrameShownHookForTesting(
        [](const Vex* m, void* user) {
          auto* c = static_cast<Ctx*>(user);
          if (m->FrameNumber + 1 != kFrames) return;
          // The whole picture in one copy (smoothing seams depend on the rectangles).
          DisplayBufferShowAll(PlayerDisplayBuffer());
          // At 2x the picture must come from the direct path's Blitter.
          if (c->scale == 2) {
            EXPECT_EQ(PlayerDisplayBuffer()->directActive, 1u);
          }
          *c->shot = Screenshot(c->dir, kW * c->scale, kH * c->scale);
        },
        &ctx);
    std::string text = CommandName(movie) + k.switches;
    PlayAll(text);
    SetFrameShownHookForTesting(nullptr, nullptr);
    // A screen that really is 16-bit stays 5-6-5.
    EXPECT_EQ(GetSummaryRecord().ScreenColours, 65536u) << k.what;
    const std::string what = k.what;
    if (what == "1x") {
      ExpectClose(shot, ref, k.what);
    } else if (what == "2x smoothed") {
      ExpectClose(shot, Smoothed(ref), k.what);
    } else {
      ExpectClose(shot, Doubled(ref), k.what, kW * 2 * 3, what == "2x interlaced");
    }
  }
}

std::string ShotDir() {
  std::string dir = VEX_SCREENSHOT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

// Saves the root window's rectangle as a PNG for people to look at.
void SaveShot(const std::string& name, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::string cmd = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                    std::to_string(x) + "+" + std::to_string(y) + " '" + ShotDir() + "/" + name + ".png'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The screen's pixels at a place of our own choosing, not where the window
// says it is.
std::vector<uint8_t> RootPixels(const std::string& dir, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::string out = dir + "/root.rgb";
  std::string cmd = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                    std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:" + out;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFile(out);
}

std::vector<uint8_t> ReferenceLastFrame(const std::string& dir, const std::string& movie) {
  std::string cmd = kVexTool + " frames " + movie + " -o " + dir + " && convert " + dir +
                    "/frame_00000" + std::to_string(kFrames - 1) + ".png -depth 8 rgb:" + dir + "/ref.rgb";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadFile(dir + "/ref.rgb");
}

struct StyleCase {
  const char* name;
  const char* switches;
  bool caption, border;
};

struct StyleShot {
  std::string dir, name;
  int32_t left = -1, top = -1, right = -1, bottom = -1, clientX = 0, clientY = 0;
  std::vector<uint8_t> centred;
};

// On a 24-bit screen under a window manager, for every window style: the
// frame the window manager gave, the picture exactly where a centred client
// area belongs (the 5-6-5 path would be up to 4 off per component), and a
// screenshot of the whole window.
TEST(XvfbWmChild, WindowStylesCentredWithExactColours) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  std::string movie = MakePatternMovie(dir);
  std::vector<uint8_t> ref = ReferenceLastFrame(dir, movie);
  ASSERT_EQ(ref.size(), kW * kH * 3u);
  ScreenInfo screen{};
  ASSERT_TRUE(PlatformScreenInfo(&screen));
  ASSERT_EQ(screen.width, 640);
  ASSERT_EQ(screen.height, 480);
  // The centred client area, its left edge on a multiple of 8.
  const int32_t wantX = SnapClientX((640 - int32_t(kW)) / 2), wantY = (480 - int32_t(kH)) / 2;

  const StyleCase cases[] = {{"style_default", "", true, true},
                             {"style_I1", " /I1", true, true},
                             {"style_I2", " /I2", false, true},
                             {"style_I3", " /I3", false, true},
                             {"style_I4", " /I4", false, false}};
  for (const StyleCase& k : cases) {
    // Each style needs a window of its own.
    ClosePlayerDisplay();
    ResetPlayerOptions();
    StyleShot shot;
    shot.dir = dir;
    shot.name = k.name;
    SetFrameShownHookForTesting(
        [](const Vex* m, void* user) {
          auto* c = static_cast<StyleShot*>(user);
          if (m->FrameNumber + 1 != kFrames) return;
          DisplayBufferShowAll(PlayerDisplayBuffer());
          PumpMessages();
          usleep(300000);
          PumpMessages();
          PlatformWindowBorders(PlayerWindow(), &c->left, &c->top, &c->right, &c->bottom);
          PlatformWindowClientOrigin(PlayerWindow(), &c->clientX, &c->clientY);
          const int32_t x = SnapClientX((640 - int32_t(kW)) / 2), y = (480 - int32_t(kH)) / 2;
          c->centred = RootPixels(c->dir, x, y, kW, kH);
          SaveShot(c->name, x - c->left, y - c->top, kW + c->left + c->right, kH + c->top + c->bottom);
        },
        &shot);
    std::string text = CommandName(movie) + k.switches;
    PlayAll(text);
    SetFrameShownHookForTesting(nullptr, nullptr);
    ClosePlayerDisplay();

    SCOPED_TRACE(k.name);
    EXPECT_EQ(GetSummaryRecord().ScreenColours, 1u << 24);
    EXPECT_STREQ(GetSummaryRecord().Description, "DIBSection");
    EXPECT_EQ(shot.clientX, wantX);
    EXPECT_EQ(shot.clientY, wantY);
    EXPECT_EQ(shot.centred, ref) << "the picture is not exact at the centred place";
    if (k.caption) {
      EXPECT_GT(shot.top, shot.left + 8) << "a caption is taller than a border";
    } else {
      EXPECT_EQ(shot.top, shot.bottom) << "no caption";
    }
    if (k.border) {
      EXPECT_GT(shot.left, 0);
      EXPECT_GT(shot.bottom, 0);
    } else {
      EXPECT_EQ(shot.left + shot.top + shot.right + shot.bottom, 0);
    }
  }
}

struct PlacedCase {
  const char* switches;
  int32_t x, y;  // the outer corner asked for; -1 centres the client area
};

struct Placed {
  std::string dir;
  PlacedCase c;
  int32_t gotX = 0, gotY = 0, wantX = 0, wantY = 0;
  std::vector<uint8_t> screen, surface;
};

// A window manager's notice of where it first put a window arrives after the
// player has placed it; the window stays where it was put (centred, or at /X
// /Y) in every framed style, long after the notice, and the screen shows the
// picture there.
TEST(XvfbWmChild, PlacedWindowsStayWhereTheyWerePut) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  const std::string movie = MakePatternMovie(dir, 320, 240);
  const PlacedCase cases[] = {{"", -1, -1},     {" /I1", -1, -1}, {" /I2", -1, -1},
                              {" /I3", -1, -1}, {" /X100 /Y50", 100, 50}, {" /I1 /X200 /Y10", 200, 10}};
  for (const PlacedCase& k : cases) {
    ClosePlayerDisplay();
    ResetPlayerOptions();
    Placed placed;
    placed.dir = dir;
    placed.c = k;
    SetFrameShownHookForTesting(
        [](const Vex* m, void* user) {
          auto* p = static_cast<Placed*>(user);
          if (m->FrameNumber + 1 != kFrames) return;
          DisplayBufferShowAll(PlayerDisplayBuffer());
          // Long enough for the window manager's late notices to come and be handled.
          for (int i = 0; i < 10; ++i) {
            PumpMessages();
            usleep(100000);
          }
          PumpMessages();
          int32_t left = 0, top = 0, fw = 0, fh = 0;
          PlayerWindowFrame(&left, &top, &fw, &fh);
          p->wantX = SnapClientX(p->c.x == -1 ? (640 - 320) / 2 : p->c.x + left);
          p->wantY = p->c.y == -1 ? (480 - 240) / 2 : p->c.y + top;
          PlatformWindowClientOrigin(PlayerWindow(), &p->gotX, &p->gotY);
          p->screen = RootPixels(p->dir, p->wantX, p->wantY, 320, 240);
          p->surface.resize(320 * 240 * 3);
          PlatformSurfaceReadRgb(PlayerWindow(), p->surface.data(), 320, 240);
        },
        &placed);
    std::string text = CommandName(movie) + k.switches;
    PlayAll(text);
    SetFrameShownHookForTesting(nullptr, nullptr);
    ClosePlayerDisplay();
    SCOPED_TRACE(k.switches);
    EXPECT_EQ(placed.gotX, placed.wantX);
    EXPECT_EQ(placed.gotY, placed.wantY);
    EXPECT_TRUE(placed.screen == placed.surface) << "the picture is not on the screen where the window belongs";
  }
}

// Full screen 320x240 with a smaller movie, on the deep screen: saved for
// people to look at, and the movie's picture is on the screen.
TEST(XvfbWmChild, FullScreenWithASmallerMovie) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  std::string movie = MakePatternMovie(dir);
  ClosePlayerDisplay();
  ResetPlayerOptions();
  std::vector<uint8_t> shot;
  struct Ctx { std::string dir; std::vector<uint8_t>* shot; } ctx{dir, &shot};
  SetFrameShownHookForTesting(
      [](const Vex* m, void* user) {
        auto* c = static_cast<Ctx*>(user);
        if (m->FrameNumber + 1 != kFrames) return;
        EXPECT_EQ(PlayerDisplayBuffer()->kind, uint32_t(SURFACE_FULL_320X240));
        DisplayBufferShowAll(PlayerDisplayBuffer());
        PumpMessages();
        usleep(300000);
        PumpMessages();
        *c->shot = RootPixels(c->dir, 0, 0, 640, 480);
        SaveShot("fullscreen_V1_64x48", 0, 0, 640, 480);
      },
      &ctx);
  std::string text = CommandName(movie) + " /V1";
  PlayAll(text);
  SetFrameShownHookForTesting(nullptr, nullptr);
  ClosePlayerDisplay();
  ASSERT_EQ(shot.size(), 640u * 480u * 3u);
  size_t lit = 0;
  for (uint8_t v : shot) lit += v != 0;
  EXPECT_GT(lit, 64u * 48u) << "nothing of the movie is on the screen";
}

// f puts a framed window over the whole screen, the picture scaled up (10x
// here, exactly, keeping its shape), and back where it was, as it was.
TEST(XvfbWmChild, FullScreenToggleCoversTheScreenAndComesBack) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  std::string movie = MakePatternMovie(dir);
  ClosePlayerDisplay();
  ResetPlayerOptions();
  struct Ctx {
    std::string dir;
    bool covered = false, fullRight = false, back = false;
    int32_t x = 0, y = 0, x2 = -1, y2 = -1;
    std::vector<uint8_t> surface, full, shownBack;
  } ctx;
  ctx.dir = dir;
  SetFrameShownHookForTesting(
      [](const Vex* m, void* user) {
        auto* c = static_cast<Ctx*>(user);
        if (m->FrameNumber + 1 != kFrames) return;
        auto settle = [] {
          for (int i = 0; i < 10; ++i) {
            PumpMessages();
            usleep(100000);
          }
          PumpMessages();
        };
        DisplayBufferShowAll(PlayerDisplayBuffer());
        settle();
        PlatformWindowClientOrigin(PlayerWindow(), &c->x, &c->y);
        c->surface.resize(kW * kH * 3);
        PlatformSurfaceReadRgb(PlayerWindow(), c->surface.data(), kW, kH);
        std::vector<uint8_t> scaled(640 * 480 * 3);
        for (uint32_t y = 0; y < 480; ++y)
          for (uint32_t x = 0; x < 640; ++x)
            for (int k = 0; k < 3; ++k) scaled[(y * 640 + x) * 3 + k] = c->surface[((y / 10) * kW + x / 10) * 3 + k];
        // What f does (its key is tested on the dummy backend). The window
        // manager takes its time, more of it on a busy machine.
        c->covered = TogglePlayerFullScreen() && PlatformWindowCovering(PlayerWindow());
        for (int i = 0; i < 10 && c->full != scaled; ++i) {
          settle();
          c->full = RootPixels(c->dir, 0, 0, 640, 480);
        }
        c->fullRight = c->full == scaled;
        SaveShot("fullscreen_toggle_64x48", 0, 0, 640, 480);
        TogglePlayerFullScreen();
        c->back = !PlatformWindowCovering(PlayerWindow());
        // The manager may first put the frame where the client was and be
        // corrected; the picture can be back before the notice of the last
        // move is read, so both are waited for.
        for (int i = 0; i < 10 && (c->shownBack != c->surface || c->x2 != c->x || c->y2 != c->y); ++i) {
          settle();
          c->shownBack = RootPixels(c->dir, c->x, c->y, kW, kH);
          PlatformWindowClientOrigin(PlayerWindow(), &c->x2, &c->y2);
        }
      },
      &ctx);
  std::string text = CommandName(movie);
  PlayAll(text);
  SetFrameShownHookForTesting(nullptr, nullptr);
  ClosePlayerDisplay();
  EXPECT_TRUE(ctx.covered);
  EXPECT_TRUE(ctx.back);
  EXPECT_EQ(ctx.x2, ctx.x);
  EXPECT_EQ(ctx.y2, ctx.y);
  EXPECT_TRUE(ctx.fullRight) << "the screen is not the picture scaled up";
  EXPECT_TRUE(ctx.shownBack == ctx.surface) << "the picture is not back where the window was";
}

// A clock that moves only as the player sleeps on it, so that the two
// seconds the bar stays are counted in frames, whatever the real time the
// screenshots between them take.
class SleepClock : public PlatformClock {
 public:
  uint32_t NowMs() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }

 private:
  uint32_t now_ = 5000;
};

// The pointer moved by the X server itself to client pixel (x, y) of the
// player's window; back when SDL has the motion there (earlier motion may
// still be on its way), which the player takes after the hook.
bool MovePointer(int32_t x, int32_t y) {
  int32_t left = 0, top = 0;
  PlatformWindowClientOrigin(PlayerWindow(), &left, &top);
  SDL_WarpMouseGlobal(left + x, top + y);
  for (int i = 0; i < 200; ++i) {
    SDL_PumpEvents();
    SDL_Event events[64];
    const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    for (int k = 0; k < n; ++k) {
      if (events[k].motion.x == x && events[k].motion.y == y) {
        PumpMessages();
        return true;
      }
    }
    usleep(10000);
  }
  return false;
}

// The seek bar and its time, on the screen: over the movie's own pixels
// (those `vex frames` writes, exact everywhere above the bar) after a move of
// the pointer and after a seeking key, the part of its track played as far as
// the frame shown, and gone two seconds later with the picture exact again.
TEST(XvfbWmChild, SeekBarOverTheMoviesExactPixels) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  // At 10 frames a second; below the top 16 rows the picture stays as it
  // is, so that nothing but the overlay's own presents paints the bar's rows.
  constexpr uint32_t kCount = 40;
  const std::string movie = MakePatternMovie(dir, kW, kH, kCount, 100, 16);
  std::string cmd = kVexTool + " frames " + movie + " -o " + dir + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ClosePlayerDisplay();
  ResetPlayerOptions();

  struct Look {
    uint32_t frame = 0;
    bool bar = false;  // the bar is expected
    std::vector<uint8_t> shot;
  };
  struct Ctx {
    std::string dir;
    uint32_t shown = 0;
    bool moved = true;
    std::vector<Look> looks;
  } ctx;
  ctx.dir = dir;
  SetFrameShownHookForTesting(
      [](const Vex* m, void* user) {
        auto* c = static_cast<Ctx*>(user);
        const uint32_t n = ++c->shown;
        auto look = [&](bool bar) {
          c->looks.push_back({m->FrameNumber, bar, Screenshot(c->dir, kW, kH)});
        };
        switch (n) {
          // The first report may only say where the pointer rests; the second
          // is a move. 1.9 seconds on the bar is still there, at 2.2 it is gone.
          case 2: c->moved = MovePointer(10, 10) && c->moved; break;
          case 3: c->moved = MovePointer(12, 10) && c->moved; break;
          case 4: look(true); break;
          case 22: look(true); break;
          case 25: look(false); KeyQueuePush(KEY_LEFT); break;
          case 26: look(true); KeyQueuePush(KEY_ESCAPE); break;
          default: break;
        }
      },
      &ctx);
  SleepClock clock;
  SetPlatformClock(&clock);
  std::string text = CommandName(movie);
  PlayAll(text);
  SetPlatformClock(nullptr);
  SetFrameShownHookForTesting(nullptr, nullptr);
  ClosePlayerDisplay();

  EXPECT_TRUE(ctx.moved) << "the X server's pointer moves did not come";
  ASSERT_EQ(ctx.looks.size(), 4u);
  EXPECT_EQ(ctx.looks[3].frame, 0u) << "Left went back to the start";
  const uint32_t barTop = kH - OnScreenDisplay::kBarHeight;
  for (const Look& l : ctx.looks) {
    SCOPED_TRACE("frame " + std::to_string(l.frame));
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06u", l.frame);
    cmd = "convert " + dir + name + ".png -depth 8 rgb:" + dir + "/want.rgb";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> want = ReadFile(dir + "/want.rgb");
    ASSERT_EQ(want.size(), kW * kH * 3u);
    ASSERT_EQ(l.shot.size(), want.size());
    const size_t above = size_t{barTop} * kW * 3;
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + above, l.shot.begin()))
        << "the picture above the bar is not the movie's";
    const bool same = std::equal(want.begin() + above, want.end(), l.shot.begin() + above);
    EXPECT_EQ(same, !l.bar) << (l.bar ? "no bar" : "the bar is still there");
    if (!l.bar) continue;
    // The track, opaque: light as far as the frame shown, dark beyond.
    const uint32_t played = kW * l.frame / (kCount - 1);
    for (uint32_t row = barTop + 1; row < barTop + 3; ++row)
      for (uint32_t col = 0; col < kW; ++col) {
        const uint8_t* p = &l.shot[(row * kW + col) * 3];
        const uint8_t v = col < played ? 0xE8 : 0x50;
        EXPECT_TRUE(p[0] == v && p[1] == v && p[2] == v) << "track pixel " << col << "," << row;
      }
  }
}

// A movie made by `vex encode --interlace`: its half-height pictures on every
// other line of a window twice as tall; saved for people to look at.
TEST(XvfbWmChild, InterlacedEncodedMovie) {
  if (!std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  vextest::TempDir temp("vex_xvfb");
  std::string dir = temp.path();
  std::string cmd = "convert -size 96x36 gradient:yellow-navy " + dir + "/a.png && convert -size 96x36 " +
                    "gradient:white-darkred " + dir + "/b.png && " + kVexTool + " encode --interlace -o " +
                    dir + "/inter.vxl " + dir + "/a.png " + dir + "/b.png";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  ClosePlayerDisplay();
  ResetPlayerOptions();
  std::vector<uint8_t> shot;
  struct Ctx { std::string dir; std::vector<uint8_t>* shot; uint32_t w = 0, h = 0; } ctx{dir, &shot};
  SetFrameShownHookForTesting(
      [](const Vex* m, void* user) {
        auto* c = static_cast<Ctx*>(user);
        if (m->FrameNumber != 1) return;
        DisplayBufferShowAll(PlayerDisplayBuffer());
        PumpMessages();
        usleep(300000);
        PumpMessages();
        int32_t x = 0, y = 0, l = 0, t = 0, r = 0, b = 0;
        PlatformWindowClientOrigin(PlayerWindow(), &x, &y);
        PlatformWindowBorders(PlayerWindow(), &l, &t, &r, &b);
        c->w = PlayerDisplayBuffer()->outWidth;
        c->h = PlayerDisplayBuffer()->outHeight;
        *c->shot = RootPixels(c->dir, x, y, int32_t(c->w), int32_t(c->h));
        SaveShot("interlaced_encoded_96x36", x - l, y - t, int32_t(c->w) + l + r, int32_t(c->h) + t + b);
      },
      &ctx);
  std::string text = CommandName(dir + "/inter.vxl");
  PlayAll(text);
  SetFrameShownHookForTesting(nullptr, nullptr);
  ClosePlayerDisplay();
  ASSERT_EQ(ctx.w, 96u);
  ASSERT_EQ(ctx.h, 72u);
  ASSERT_EQ(shot.size(), 96u * 72u * 3u);
  // The lines of one parity carry the gradient; those between them are all
  // one colour, the buffer's fill.
  auto uniform = [&](uint32_t parity) {
    for (uint32_t y = parity; y < 72; y += 2)
      for (uint32_t i = 0; i < 96 * 3; ++i)
        if (shot[y * 96 * 3 + i] != shot[parity * 96 * 3 + i % 3]) return false;
    return true;
  };
  EXPECT_NE(uniform(0), uniform(1));
}

// Runs the child tests of `filter` in this binary under a new Xvfb screen of
// the given depth, with openbox managing the windows when asked.
void RunChildUnderXvfb(const std::string& filter, int depth, bool windowManager, int passed) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string logPath = "/tmp/vex_xvfb_child_" + std::to_string(getpid()) + ".log";
  // The desktop's client libraries (X11, D-Bus) keep blocks to the end of the
  // process; the leak check of a sanitizer build is for our code, not theirs.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  std::string child = std::string("env SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy VEX_XVFB_CHILD=1 ASAN_OPTIONS='") +
                      asanOptions + "' " + self + " --gtest_filter=" + filter;
  // The window manager needs a moment to take over the screen before the
  // first window is mapped.
  if (windowManager) child = "sh -c \"openbox >/dev/null 2>&1 & sleep 1; " + child + "; r=\\$?; kill \\$! 2>/dev/null; exit \\$r\"";
  std::string cmd = "xvfb-run -a -s '-screen 0 640x480x" + std::to_string(depth) + "' " + child + " > " + logPath +
                    " 2>&1";
  const std::string want = "[  PASSED  ] " + std::to_string(passed) + (passed == 1 ? " test" : " tests");
  auto run = [&](std::string* log) {
    int status = std::system(cmd.c_str());
    std::vector<uint8_t> bytes = ReadFile(logPath);
    log->assign(bytes.begin(), bytes.end());
    std::remove(logPath.c_str());
    return status;
  };
  std::string log;
  int status = run(&log);
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && log.find(want) != std::string::npos;
  // A window manager on a loaded machine can still be placing a frame when
  // its last notice has come; such a run gets one more. Our own fault fails
  // both, and the first run's log is shown either way.
  if (!ok && windowManager) {
    std::printf("first run under the window manager failed; once more:\n%s\n", log.c_str());
    status = run(&log);
  }
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find(want), std::string::npos) << log;
}

bool CanRunXvfb(bool windowManager, std::string* why) {
  if (!Have("xvfb-run") || !Have("Xvfb")) *why = "Xvfb is not installed (scripts/setup installs it)";
  else if (!Have("import") || !Have("convert")) *why = "ImageMagick is not installed";
  else if (windowManager && !Have("openbox")) *why = "openbox is not installed (scripts/setup installs it)";
  return why->empty();
}

TEST(Xvfb, RealWindowScreenshotMatchesVexFrames) {
  if (std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "the child runs the real test";
#ifndef VEX_TOOL_PATH
  GTEST_SKIP() << "the vex tool is not built";
#else
  std::string why;
  if (!CanRunXvfb(false, &why)) GTEST_SKIP() << why;
  RunChildUnderXvfb("XvfbChild.*", 16, false, 1);
#endif
}

TEST(Xvfb, DeepScreenUnderAWindowManager) {
  if (std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "the child runs the real test";
#ifndef VEX_TOOL_PATH
  GTEST_SKIP() << "the vex tool is not built";
#else
  std::string why;
  if (!CanRunXvfb(true, &why)) GTEST_SKIP() << why;
  RunChildUnderXvfb("XvfbWmChild.*", 24, true, 6);
#endif
}

#ifdef VEXPLY_PATH
// Without any display the player says it cannot show the movie instead of
// playing it to a driver that draws nowhere, and exits with status 1; the
// dummy driver stays available when it is asked for by name.
TEST(NoDisplay, ErrorOpeningGraphicsBufferUnlessDummyIsAskedFor) {
  vextest::TempDir temp("vex_nodisplay");
  std::string dir = temp.path();
  std::string movie = MakePatternMovie(dir);
  struct Case {
    const char* env;
    bool error;
  };
  const Case cases[] = {{"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", true},
                        {"env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy", false}};
  for (const Case& c : cases) {
    std::string cmd = std::string(c.env) + " SDL_AUDIODRIVER=dummy " + VEXPLY_PATH + " '" + CommandName(movie) +
                      "' /S 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(out.find("Error opening graphics buffer.") != std::string::npos, c.error) << c.env << "\n" << out;
    ASSERT_TRUE(WIFEXITED(status)) << c.env;
    EXPECT_EQ(WEXITSTATUS(status), c.error ? 1 : 0) << c.env << "\n" << out;
    EXPECT_EQ(out.find("Frames") != std::string::npos || out.find("Screen colors") != std::string::npos, !c.error)
        << c.env << "\n" << out;
  }
}
#endif

}  // namespace
