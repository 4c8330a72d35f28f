// The SDL backend's video subsystem, the screen's facts and display modes.
#include "platform/sdl/sdl_internal.h"

#include <cstdlib>

#include "platform/posix/desktop/backend_hooks.h"

using namespace sdlbackend;

namespace sdlbackend {
bool g_videoStarted = false;
std::string g_driver;
bool NoWindowManager() { return g_driver == "dummy" || g_driver == "offscreen"; }
}  // namespace sdlbackend

namespace {
bool g_videoFailed = false;
bool g_screenKnown = false;
ScreenInfo g_screen{};
SDL_DisplayMode g_requestedMode{};
bool g_modeRequested = false;
}  // namespace

namespace sdlbackend {
bool RequestedDisplayMode(SDL_DisplayMode* mode) {
  if (g_modeRequested) *mode = g_requestedMode;
  return g_modeRequested;
}
}  // namespace sdlbackend

// ---- Video subsystem --------------------------------------------------------------
bool PlatformVideoInit() {
  if (g_videoStarted) return true;
  if (g_videoFailed) return false;
  // Ctrl+C in the terminal ends the program as usual instead of becoming a
  // quit event that the disabled-controls switch could swallow.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_videoFailed = true;
    return false;
  }
  const char* d = SDL_GetCurrentVideoDriver();
  std::string driver = d ? d : "";
  // Without a display SDL settles for a driver that draws nowhere; a player
  // that "plays" invisibly and reports success is worse than saying it cannot
  // show anything. Such a driver is only taken when asked for by name.
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  bool offScreen = driver == "dummy" || driver == "offscreen";
  if (offScreen && !(asked && *asked)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_videoFailed = true;
    return false;
  }
  g_videoStarted = true;
  g_driver = driver;
  return true;
}

const char* PlatformVideoDriver() { return g_driver.c_str(); }

// ---- Screen facts -----------------------------------------------------------------
bool PlatformScreenInfo(ScreenInfo* info) {
  if (!g_screenKnown) {
    if (!PlatformVideoInit()) return false;
    ScreenInfo s{};
    SDL_DisplayMode mode{};
    mode.format = SDL_PIXELFORMAT_RGB565;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      s.width = mode.w;
      s.height = mode.h;
    } else {
      s.width = 640;
      s.height = 480;
    }
    SDL_Rect usable{0, 0, s.width, s.height};
    SDL_GetDisplayUsableBounds(0, &usable);
    s.workLeft = usable.x;
    s.workTop = usable.y;
    s.workRight = usable.x + usable.w;
    s.workBottom = usable.y + usable.h;
    s.planes = 1;
    s.bitsPerPixel = 16;
    s.format = SURFACE_FORMAT_565;
    // A real screen is taken as it is: deeper than 16 bits it shows the
    // palette's colours exactly. The drivers without a screen have no depth
    // of their own and stand for the common 16-bit desktop.
    if (!NoWindowManager()) {
      uint32_t depth = SDL_ISPIXELFORMAT_FOURCC(mode.format) ? 0 : SDL_BITSPERPIXEL(mode.format);
      if (depth > 16) { s.bitsPerPixel = 32; s.format = SURFACE_FORMAT_32; }
      else if (depth == 15) { s.format = SURFACE_FORMAT_555; }
    }
    if (const char* bits = std::getenv("VEX_SCREEN_BITS")) {
      int b = std::atoi(bits);
      if (b == 8) { s.bitsPerPixel = 8; s.format = SURFACE_FORMAT_8; s.reservedColours = 20; }
      else if (b == 15) { s.bitsPerPixel = 16; s.format = SURFACE_FORMAT_555; }
      else if (b == 16) { s.bitsPerPixel = 16; s.format = SURFACE_FORMAT_565; }
      else if (b == 24 || b == 32) { s.bitsPerPixel = 32; s.format = SURFACE_FORMAT_32; }
    }
    s.fullScreenService = true;
    g_screen = s;
    g_screenKnown = true;
  }
  *info = g_screen;
  return true;
}


// ---- Display modes ----------------------------------------------------------------
bool PlatformSetDisplayMode(int32_t width, int32_t height) {
  if (!PlatformVideoInit()) return false;
  if (width == 0 && height == 0) {
    g_modeRequested = false;
    return true;
  }
  int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(0, i, &m) == 0 && m.w == width && m.h == height) {
      g_requestedMode = m;
      g_modeRequested = true;
      return true;
    }
  }
  return false;
}

void BackendKeepSignals() {
  // SDL's own handlers turn both signals into a quit event, which a loop that
  // does not ask for it never sees.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

void BackendShutdown() { SDL_Quit(); }
