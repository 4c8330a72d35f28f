// Windows, events, screen facts and display modes of the dummy backend: a
// 16-bit 5-6-5 screen (or the depth VEX_SCREEN_BITS asks for) that shows
// nothing; every present is recorded as a picture.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/dummy/control.h"
#include "platform/dummy/dummy_internal.h"
#include "platform/platform.h"
#include "platform/posix/desktop/backend_hooks.h"
#include "platform/posix/desktop/overlay.h"
#include "platform/posix/desktop/system_palette.h"
#include "platform/posix/desktop/wake.h"
#include "platform/window.h"

// A window keeps its client area as packed rows of width times bytesPerPixel bytes, with no
// padding between rows; format and bytesPerPixel are fixed at creation and only the size changes
// afterwards.
struct PlatformWindow {
  uint32_t style = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint32_t format = SURFACE_FORMAT_565;
  uint32_t bytesPerPixel = 2;
  std::vector<uint8_t> pixels;
  // The window's own palette: 256 entries of four bytes each, blue, green, red and one unused
  // byte, as PlatformSurfaceSetColours copies them. Only full-screen 8-bit windows are read
  // through it.
  uint8_t colours[1024] = {};
  bool visible = false, minimised = false;
  bool covering = false;  // x, y stay where it goes back to
  OverlayImage overlay;
};

namespace {

std::vector<PlatformWindow*> g_windows;
// Events are served first in, first out by PlatformPollEvent; destroying a window drops the events
// still queued for it.
std::deque<WindowEvent> g_pending;
PlatformWindow* g_focus = nullptr;
// The screen is measured once and kept in g_screen until ForgetScreen or Reset clears this flag.
bool g_screenKnown = false;
ScreenInfo g_screen{};
std::vector<dummyplatform::Picture> g_pictures;

void Queue(WindowEventType type, PlatformWindow* w) {
  WindowEvent e{};
  e.type = type;
  e.window = w;
  g_pending.push_back(e);
}

// The size is clamped to at least 1x1, so pixels is never empty and Record's read always succeeds.
// For example, placing a 0x0 client on a 565 window leaves a 1x1 surface of 2 bytes. An unchanged
// size keeps the existing pixels; any other size reallocates them zeroed.
void MakeSurface(PlatformWindow* w, int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (!w->pixels.empty() && width == w->width && height == w->height) return;
  w->width = width;
  w->height = height;
  w->pixels.assign(static_cast<size_t>(width) * height * w->bytesPerPixel, 0);
}

// The whole window is recorded at its current size, converted to RGB with the overlay drawn over
// it.
void Record(PlatformWindow* w) {
  dummyplatform::Picture p{w, w->width, w->height, {}};
  p.rgb.resize(static_cast<size_t>(w->width) * w->height * 3);
  PlatformSurfaceReadRgb(w, p.rgb.data(), w->width, w->height);
  g_pictures.push_back(std::move(p));
}

}  // namespace

namespace dummyplatform {

const std::vector<Picture>& Pictures() { return g_pictures; }

void SetFocus(PlatformWindow* window) { g_focus = window; }

void QueueEvent(const WindowEvent& event) { g_pending.push_back(event); }

void ForgetScreen() {
  g_screenKnown = false;
  ForgetSystemPalette();
}

// Open windows and events already queued survive a Reset.
void Reset() {
  g_pictures.clear();
  g_screenKnown = false;
  ForgetSystemPalette();
  g_focus = nullptr;
  ResetMessages();
  ResetSound();
  ResetClock();
}

}  // namespace dummyplatform

bool PlatformVideoInit() { return true; }
const char* PlatformVideoDriver() { return "dummy"; }

// Defaults to 640x480 at 16 bits in 565. VEX_SCREEN_BITS=8 gives an 8-bit palette screen with 20
// reserved colours. 15 switches to 555 but keeps bitsPerPixel at 16. 24 and 32 both give 32 bits.
// Any other value keeps the default.
bool PlatformScreenInfo(ScreenInfo* info) {
  if (!g_screenKnown) {
    ScreenInfo s{};
    s.width = 640;
    s.height = 480;
    s.workRight = 640;
    s.workBottom = 480;
    s.planes = 1;
    s.bitsPerPixel = 16;
    s.format = SURFACE_FORMAT_565;
    if (const char* bits = std::getenv("VEX_SCREEN_BITS")) {
      const int b = std::atoi(bits);
      if (b == 8) { s.bitsPerPixel = 8; s.format = SURFACE_FORMAT_8; s.reservedColours = 20; }
      else if (b == 15) s.format = SURFACE_FORMAT_555;
      else if (b == 24 || b == 32) { s.bitsPerPixel = 32; s.format = SURFACE_FORMAT_32; }
    }
    s.fullScreenService = true;
    g_screen = s;
    g_screenKnown = true;
  }
  *info = g_screen;
  return true;
}

PlatformWindow* PlatformWindowCreate(const char*, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, uint32_t style) {
  ScreenInfo screen;
  PlatformScreenInfo(&screen);
  auto* w = new PlatformWindow;
  w->style = style;
  // Full-screen windows are always 8-bit at 0,0, whatever depth the screen has. Other windows take
  // the screen's format, at 4 bytes per pixel for 32-bit and 2 for 555 or 565.
  w->format = (style & WINDOW_FULLSCREEN) ? SURFACE_FORMAT_8 : screen.format;
  w->bytesPerPixel = w->format == SURFACE_FORMAT_8 ? 1 : w->format == SURFACE_FORMAT_32 ? 4 : 2;
  w->x = (style & WINDOW_FULLSCREEN) ? 0 : x;
  w->y = (style & WINDOW_FULLSCREEN) ? 0 : y;
  MakeSurface(w, clientWidth, clientHeight);
  g_windows.push_back(w);
  return w;
}

void PlatformWindowDestroy(PlatformWindow* w) {
  if (!w) return;
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
  // erase returns the next element, so the iterator is advanced only when nothing was removed.
  for (auto it = g_pending.begin(); it != g_pending.end();) it = it->window == w ? g_pending.erase(it) : it + 1;
  // Pictures outlive their window; their pointer is nulled so that it never dangles.
  for (auto& p : g_pictures)
    if (p.window == w) p.window = nullptr;
  if (g_focus == w) g_focus = nullptr;
  delete w;
}

void PlatformWindowSetTitle(PlatformWindow*, const char*) {}

void PlatformWindowBorders(PlatformWindow*, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  *left = *top = *right = *bottom = 0;
}

void PlatformWindowPlace(PlatformWindow* w, int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight) {
  if (!w) return;
  w->x = x;
  w->y = y;
  MakeSurface(w, clientWidth, clientHeight);
}

void PlatformWindowClientOrigin(PlatformWindow* w, int32_t* x, int32_t* y) {
  // A covering window, or a null one, reports its origin as 0,0 while its stored x and y are kept.
  const bool placed = w && !w->covering;
  *x = placed ? w->x : 0;
  *y = placed ? w->y : 0;
}

// The screen is covered from its corner; nothing else changes here.
bool PlatformWindowSetCovering(PlatformWindow* w, bool cover) {
  // Full-screen windows cannot cover. Only a real change of state records a picture.
  if (!w || (w->style & WINDOW_FULLSCREEN)) return false;
  if (w->covering != cover) {
    w->covering = cover;
    Record(w);
  }
  return true;
}

bool PlatformWindowCovering(PlatformWindow* w) { return w && w->covering; }

void PlatformWindowClientSize(PlatformWindow* w, int32_t* width, int32_t* height) {
  *width = w ? w->width : 0;
  *height = w ? w->height : 0;
}

// Showing a window also gives it the focus and undoes a minimise.
void PlatformWindowShow(PlatformWindow* w) {
  if (!w) return;
  w->visible = true;
  w->minimised = false;
  g_focus = w;
}

void PlatformWindowHide(PlatformWindow* w) {
  if (!w) return;
  w->visible = false;
  if (g_focus == w) g_focus = nullptr;
}

void PlatformWindowMinimise(PlatformWindow* w) {
  if (!w) return;
  w->minimised = true;
  if (g_focus == w) g_focus = nullptr;
  Queue(WINDOW_EVENT_MINIMISED, w);
}

void PlatformWindowActivate(PlatformWindow* w) {
  if (w) g_focus = w;
}

bool PlatformWindowVisible(PlatformWindow* w) { return w && w->visible && !w->minimised; }

void PlatformWindowInvalidate(PlatformWindow* w) {
  if (w) Queue(WINDOW_EVENT_EXPOSED, w);
}

PlatformWindow* PlatformFocusWindow() { return g_focus; }


bool PlatformPollEvent(WindowEvent* event) {
  if (g_pending.empty()) return false;
  *event = g_pending.front();
  g_pending.pop_front();
  return true;
}

// Returns at once for zero or when events are waiting. On the driven clock, or without a wake
// event, it sleeps instead, which on the driven clock lets sound play for that time. Otherwise it
// waits on the wake and then clears it.
void PlatformWaitEventMs(uint32_t ms) {
  if (ms == 0 || !g_pending.empty()) return;
  if (!ClockIsRealTime() || !WakeWaitMs(ms)) {
    SleepMs(ms);
    return;
  }
  WakeTake();
}

void PlatformWake() { PlatformWakeFromSignal(); }

bool PlatformSurfaceLock(PlatformWindow* w, SurfaceLock* lock) {
  if (!w || w->pixels.empty()) return false;
  lock->pixels = w->pixels.data();
  lock->pitch = w->width * static_cast<int32_t>(w->bytesPerPixel);
  lock->width = w->width;
  lock->height = w->height;
  lock->format = w->format;
  lock->bytesPerPixel = w->bytesPerPixel;
  return true;
}

// Only the area's size is checked; a non-empty area records the whole window.
void PlatformSurfaceUnlock(PlatformWindow* w, int32_t, int32_t, int32_t width, int32_t height) {
  if (w && width > 0 && height > 0) Record(w);
}

void PlatformSurfaceRefresh(PlatformWindow* w) {
  if (w) Record(w);
}

void PlatformSurfaceSetLive(PlatformWindow*, bool) {}

void PlatformSurfaceSetColours(PlatformWindow* w, const uint8_t* bgrx) {
  if (w) std::memcpy(w->colours, bgrx, sizeof w->colours);
}

// The requested size must match the window exactly. 16-bit channels are widened by repeating their
// top bits. For 565 the pixel 0xFFFF gives red 31<<3|31>>2 = 255 and green 63<<2|63>>4 = 255.
bool PlatformSurfaceReadRgb(PlatformWindow* w, uint8_t* rgb, int32_t width, int32_t height) {
  if (!w || w->pixels.empty() || width != w->width || height != w->height) return false;
  uint8_t systemPalette[768];
  PlatformGetSystemPalette(systemPalette);
  const size_t pitch = static_cast<size_t>(w->width) * w->bytesPerPixel;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = w->pixels.data() + y * pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* d = rgb + (static_cast<size_t>(y) * width + x) * 3;
      uint32_t r, g, b;
      if (w->format == SURFACE_FORMAT_8) {
        // Full-screen windows use their own palette in blue-green-red order; windowed 8-bit uses
        // the system palette's 768 bytes of red-green-blue.
        if (w->style & WINDOW_FULLSCREEN) {
          const uint8_t* c = w->colours + src[x] * 4;
          r = c[2]; g = c[1]; b = c[0];
        } else {
          const uint8_t* c = systemPalette + src[x] * 3;
          r = c[0]; g = c[1]; b = c[2];
        }
      } else if (w->format == SURFACE_FORMAT_32) {
        r = src[x * 4 + 2]; g = src[x * 4 + 1]; b = src[x * 4];
      } else {
        // Pixels are read low byte first.
        const uint32_t p = src[x * 2] | src[x * 2 + 1] << 8;
        if (w->format == SURFACE_FORMAT_565) {
          r = p >> 11 & 31; g = p >> 5 & 63; b = p & 31;
          r = r << 3 | r >> 2; g = g << 2 | g >> 4; b = b << 3 | b >> 2;
        } else {
          r = p >> 10 & 31; g = p >> 5 & 31; b = p & 31;
          r = r << 3 | r >> 2; g = g << 3 | g >> 2; b = b << 3 | b >> 2;
        }
      }
      d[0] = static_cast<uint8_t>(r);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(b);
    }
  }
  OverlayOnRgb(w->overlay, rgb, width, height);
  return true;
}

void PlatformWindowSetOverlay(PlatformWindow* w, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
  if (!w) return;
  const bool had = !w->overlay.argb.empty();
  OverlaySet(&w->overlay, argb, x, y, width, height);
  // A picture is recorded when an overlay was shown before or is shown now, so clearing an overlay
  // that was already empty records nothing.
  if (had || !w->overlay.argb.empty()) Record(w);
}

// Any size other than those listed is refused.
bool PlatformSetDisplayMode(int32_t width, int32_t height) {
  // The screen takes the common modes and its own.
  return (width == 0 && height == 0) || (width == 640 && height == 480) || (width == 320 && height == 240) ||
         (width == 800 && height == 600);
}

// This backend has no signals to keep and nothing to shut down.
void BackendKeepSignals() {}
void BackendShutdown() {}
