// A real window under Xvfb: the last frame of a writer-made movie, as the
// screen shows it, against the picture `vex frames` writes for that frame, at
// 1x and at 2x doubled, interlaced and smoothed. The test re-runs itself inside xvfb-run; it is
// skipped where Xvfb, ImageMagick or the tool are missing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/sdl_window.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player_test_util.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kW = 64, kH = 48, kFrames = 3;

bool Have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string MakePatternMovie(const std::string& dir) {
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
      for (uint32_t x = 0; x < kW; ++x) p.pixels[y * kW + x] = static_cast<uint8_t>((x * 5 + y * 3 + t * 40) & 0xFF);
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.frame_rate = 50;
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::string path = dir + "/pattern.vxl";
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
  char pattern[] = "/tmp/vex_xvfb_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string movie = MakePatternMovie(dir);
  std::string cmd = std::string(VEX_TOOL_PATH) + " frames " + movie + " -o " + dir + " && convert " + dir +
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

TEST(Xvfb, RealWindowScreenshotMatchesVexFrames) {
  if (std::getenv("VEX_XVFB_CHILD")) GTEST_SKIP() << "the child runs the real test";
#ifndef VEX_TOOL_PATH
  GTEST_SKIP() << "the vex tool is not built";
#else
  if (!Have("xvfb-run") || !Have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  if (!Have("import") || !Have("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string logPath = "/tmp/vex_xvfb_child_" + std::to_string(getpid()) + ".log";
  // The desktop's client libraries (X11, D-Bus) keep blocks to the end of the
  // process; the leak check of a sanitizer build is for our code, not theirs.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  std::string cmd = std::string("xvfb-run -a -s '-screen 0 640x480x24' env SDL_VIDEODRIVER=x11 "
                                "SDL_AUDIODRIVER=dummy VEX_XVFB_CHILD=1 ASAN_OPTIONS='") + asanOptions + "' " +
                    self + " --gtest_filter=XvfbChild.* > " + logPath + " 2>&1";
  int status = std::system(cmd.c_str());
  std::string log;
  {
    std::vector<uint8_t> bytes = ReadFile(logPath);
    log.assign(bytes.begin(), bytes.end());
    std::remove(logPath.c_str());
  }
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
#endif
}

}  // namespace
