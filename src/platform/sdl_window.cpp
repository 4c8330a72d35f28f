// Windows, events and client surfaces over SDL2 (see sdl_window.h).
#include "platform/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if VEX_HAVE_X11
#include <X11/Xlib.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"

struct PlatformWindow {
  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  uint32_t style = 0;
  int32_t width = 0, height = 0;  // client surface size
  uint32_t format = SURFACE_FORMAT_565;
  uint32_t bytesPerPixel = 2;
  int32_t pitch = 0;
  std::vector<uint8_t> pixels;
  uint8_t colours[1024] = {};  // full-screen windows: their own 8-bit colours (B, G, R, 0)
  bool visible = false;
  bool live = false;
  uint32_t lastPresent = 0;
  // Where the client area is, as the window system last said (see ServerOrigin).
  bool originKnown = false;
  int32_t originX = 0, originY = 0;
};

namespace {

bool g_videoStarted = false;
bool g_videoFailed = false;
std::string g_driver;
std::vector<PlatformWindow*> g_windows;
std::deque<WindowEvent> g_pending;

PlatformWindow* g_emulatedFocus = nullptr;  // drivers without a window manager
PlatformWindow* g_focusOverride = nullptr;
bool g_focusOverridden = false;

bool g_screenKnown = false;
ScreenInfo g_screen{};
uint8_t g_systemPalette[768];
bool g_systemPaletteReady = false;

SDL_DisplayMode g_requestedMode{};
bool g_modeRequested = false;

// The static colours of a 256-colour screen: ten at each end.
const uint8_t kStaticLow[10][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},
                                   {128, 128, 0},   {0, 0, 128},     {128, 0, 128},
                                   {0, 128, 128},   {192, 192, 192}, {192, 220, 192},
                                   {166, 202, 240}};
const uint8_t kStaticHigh[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128},
                                    {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                    {0, 0, 255},     {255, 0, 255},   {0, 255, 255},
                                    {255, 255, 255}};

void InitSystemPalette() {
  if (g_systemPaletteReady) return;
  std::memset(g_systemPalette, 0, sizeof g_systemPalette);
  for (int i = 0; i < 10; ++i) {
    std::memcpy(g_systemPalette + i * 3, kStaticLow[i], 3);
    std::memcpy(g_systemPalette + (246 + i) * 3, kStaticHigh[i], 3);
  }
  g_systemPaletteReady = true;
}

bool NoWindowManager() { return g_driver == "dummy" || g_driver == "offscreen"; }

PlatformWindow* FromSdl(uint32_t windowId) {
  for (PlatformWindow* w : g_windows)
    if (w->sdl && SDL_GetWindowID(w->sdl) == windowId) return w;
  return nullptr;
}

// SDL knows only framed and borderless windows. Under X the frame is asked
// of the window manager piece by piece, so that a border can come without a
// title bar: a caption brings the title with its menu and minimise box, the
// border comes with any of the frame styles. A thick frame is a border too:
// asking for the resize handle that would make it thicker makes window
// managers add the title bar back. The window moves, minimises and closes,
// but is never resized or maximised.
void ApplyFrameStyle(SDL_Window* sdl, uint32_t style) {
#if VEX_HAVE_X11
  if (!(style & (WINDOW_CAPTION | WINDOW_THIN_BORDER | WINDOW_THICK_FRAME)) || (style & WINDOW_FULLSCREEN)) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  constexpr unsigned long kHintFunctions = 1, kHintDecorations = 2;
  constexpr unsigned long kFuncMove = 4, kFuncMinimise = 8, kFuncClose = 32;
  constexpr unsigned long kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16, kDecorMinimise = 32;
  struct {
    unsigned long flags, functions, decorations;
    long inputMode;
    unsigned long status;
  } hints = {kHintFunctions | kHintDecorations, kFuncMove | kFuncMinimise | kFuncClose, kDecorBorder, 0, 0};
  if (style & WINDOW_CAPTION) hints.decorations |= kDecorTitle | kDecorMenu | kDecorMinimise;
  Display* display = info.info.x11.display;
  Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  if (atom == None) return;
  XChangeProperty(display, info.info.x11.window, atom, atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&hints), 5);
  XFlush(display);
#else
  (void)sdl;
  (void)style;
#endif
}

// Where the client area is on the screen now, asked of the X server. A window
// manager's notice of a move can arrive after the window has been moved
// again (the one it sends when it first frames the window comes after the
// player has centred it), and SDL then takes the old place for the current
// one; the server knows where the window is.
bool ServerOrigin(SDL_Window* sdl, int32_t* x, int32_t* y) {
#if VEX_HAVE_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, info.info.x11.window, DefaultRootWindow(display), 0, 0, &rx, &ry, &child))
    return false;
  *x = rx;
  *y = ry;
  return true;
#else
  (void)sdl;
  (void)x;
  (void)y;
  return false;
#endif
}

// Remembers where the client area is: the server's word where there is one,
// else the given place.
void NoteOrigin(PlatformWindow* w, int32_t x, int32_t y) {
  int32_t sx = 0, sy = 0;
  if (ServerOrigin(w->sdl, &sx, &sy)) {
    x = sx;
    y = sy;
  }
  w->originX = x;
  w->originY = y;
  w->originKnown = true;
}

// A window manager frames a window some time after it is mapped. Until it
// has said how wide the frame is, SDL places windows as if they had none, and
// a client area placed then lands a caption's height too low. A framed window
// therefore waits, briefly, for the frame to be known.
void WaitForFrame(SDL_Window* sdl, uint32_t style) {
#if VEX_HAVE_X11
  if (!(style & (WINDOW_CAPTION | WINDOW_THIN_BORDER | WINDOW_THICK_FRAME)) || (style & WINDOW_FULLSCREEN)) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  // Without a window manager there is no frame to wait for.
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool managed = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                    &type, &format, &items, &after, &data) == Success && items > 0;
  if (data) XFree(data);
  if (!managed) return;
  const uint32_t start = SDL_GetTicks();
  while (SDL_GetTicks() - start < 500) {
    SDL_PumpEvents();  // SDL reads the frame from its events; the events stay queued for us
    int t = 0, l = 0, b = 0, r = 0;
    if (SDL_GetWindowBordersSize(sdl, &t, &l, &b, &r) == 0 && (t | l | b | r)) return;
    SDL_Delay(5);
  }
#else
  (void)sdl;
  (void)style;
#endif
}

uint32_t TextureFormat(uint32_t surfaceFormat) {
  switch (surfaceFormat) {
    case SURFACE_FORMAT_555: return SDL_PIXELFORMAT_RGB555;
    case SURFACE_FORMAT_565: return SDL_PIXELFORMAT_RGB565;
    default: return SDL_PIXELFORMAT_RGB888;  // 8-bit surfaces are shown through their colours
  }
}

// (Re)makes the client surface and its texture for the current size.
bool MakeSurface(PlatformWindow* w, int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (w->texture && width == w->width && height == w->height) return true;
  if (w->texture) SDL_DestroyTexture(w->texture);
  w->texture = SDL_CreateTexture(w->renderer, TextureFormat(w->format),
                                 SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!w->texture) return false;
  w->width = width;
  w->height = height;
  w->pitch = width * static_cast<int32_t>(w->bytesPerPixel);
  w->pixels.assign(static_cast<size_t>(w->pitch) * height, 0);
  if (w->style & WINDOW_FULLSCREEN) SDL_RenderSetLogicalSize(w->renderer, width, height);
  return true;
}

// Converts rows of the client surface into texture memory.
void ConvertRows(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint8_t* dest, int dpitch) {
  const uint8_t* colours = nullptr;
  uint8_t paletteQuads[1024];
  if (w->format == SURFACE_FORMAT_8) {
    if (w->style & WINDOW_FULLSCREEN) {
      colours = w->colours;
    } else {
      InitSystemPalette();
      for (int i = 0; i < 256; ++i) {
        paletteQuads[i * 4 + 0] = g_systemPalette[i * 3 + 2];
        paletteQuads[i * 4 + 1] = g_systemPalette[i * 3 + 1];
        paletteQuads[i * 4 + 2] = g_systemPalette[i * 3 + 0];
        paletteQuads[i * 4 + 3] = 0;
      }
      colours = paletteQuads;
    }
  }
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* src = w->pixels.data() + static_cast<size_t>(y + r) * w->pitch +
                         static_cast<size_t>(x) * w->bytesPerPixel;
    uint8_t* d = dest + static_cast<size_t>(r) * dpitch;
    if (colours) {
      uint32_t* d32 = reinterpret_cast<uint32_t*>(d);
      for (int32_t k = 0; k < width; ++k) {
        const uint8_t* c = colours + src[k] * 4;
        d32[k] = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
      }
    } else {
      std::memcpy(d, src, static_cast<size_t>(width) * w->bytesPerPixel);
    }
  }
}

void Present(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w->texture) return;
  int32_t x2 = std::min(x + width, w->width), y2 = std::min(y + height, w->height);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x2 > x && y2 > y) {
    SDL_Rect rect{x, y, x2 - x, y2 - y};
    void* tp = nullptr;
    int tpitch = 0;
    if (SDL_LockTexture(w->texture, &rect, &tp, &tpitch) == 0) {
      ConvertRows(w, x, y, rect.w, rect.h, static_cast<uint8_t*>(tp), tpitch);
      SDL_UnlockTexture(w->texture);
    }
  }
  // Without a logical size the texture covers the whole window and hides
  // whatever a clear would leave (a frame's worth of writes on a software
  // renderer); with one, the clear paints the bars around the picture.
  if (w->style & WINDOW_FULLSCREEN) {
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
  }
  SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
  w->lastPresent = SDL_GetTicks();
}

void Queue(WindowEventType type, PlatformWindow* w) {
  WindowEvent e{};
  e.type = type;
  e.window = w;
  g_pending.push_back(e);
}

uint32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<uint32_t>(key - SDLK_a + 'A');
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<uint32_t>(key);
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<uint32_t>(112 + (key - SDLK_F1));
  switch (key) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    default: return 0;
  }
}

void Translate(const SDL_Event& ev) {
  switch (ev.type) {
    case SDL_KEYDOWN: {
      PlatformWindow* w = FromSdl(ev.key.windowID);
      uint32_t vk = VirtualKey(ev.key.keysym.sym);
      if (!vk) return;
      WindowEvent e{};
      e.type = WINDOW_EVENT_KEY_DOWN;
      e.window = w;
      e.virtualKey = vk;
      e.shift = (ev.key.keysym.mod & KMOD_SHIFT) != 0;
      e.ctrl = (ev.key.keysym.mod & KMOD_CTRL) != 0;
      e.alt = (ev.key.keysym.mod & KMOD_ALT) != 0;
      g_pending.push_back(e);
      // The keys whose characters the text events never carry: what the
      // desktop's key translation would make of them.
      if (e.alt) return;
      uint32_t ch = 0;
      if (vk == 8 || vk == 9 || vk == 13 || vk == 27) ch = vk;
      else if (e.ctrl && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
      if (ch) {
        WindowEvent c = e;
        c.type = WINDOW_EVENT_CHAR;
        c.character = ch;
        g_pending.push_back(c);
      }
      return;
    }
    case SDL_TEXTINPUT: {
      if (SDL_GetModState() & (KMOD_ALT | KMOD_CTRL)) return;
      PlatformWindow* w = FromSdl(ev.text.windowID);
      const unsigned char* t = reinterpret_cast<const unsigned char*>(ev.text.text);
      for (size_t i = 0; t[i];) {
        uint32_t cp;
        size_t n;
        if (t[i] < 0x80) { cp = t[i]; n = 1; }
        else if ((t[i] & 0xE0) == 0xC0 && t[i + 1]) { cp = (t[i] & 0x1Fu) << 6 | (t[i + 1] & 0x3Fu); n = 2; }
        else { cp = 0x100; n = 1; while (t[i + n] && (t[i + n] & 0xC0) == 0x80) ++n; }
        i += n;
        if (cp >= 0x100) continue;
        WindowEvent e{};
        e.type = WINDOW_EVENT_CHAR;
        e.window = w;
        e.character = cp;
        g_pending.push_back(e);
      }
      return;
    }
    case SDL_WINDOWEVENT: {
      PlatformWindow* w = FromSdl(ev.window.windowID);
      if (!w) return;
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Queue(WINDOW_EVENT_CLOSE, w); break;
        case SDL_WINDOWEVENT_MOVED: {
          NoteOrigin(w, ev.window.data1, ev.window.data2);
          WindowEvent e{};
          e.type = WINDOW_EVENT_MOVED;
          e.window = w;
          e.x = w->originX;
          e.y = w->originY;
          g_pending.push_back(e);
          break;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST: {
          WindowEvent e{};
          e.type = WINDOW_EVENT_FOCUS;
          e.window = w;
          e.gained = ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
          g_pending.push_back(e);
          break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
          PlatformSurfaceRefresh(w);
          Queue(WINDOW_EVENT_EXPOSED, w);
          break;
        case SDL_WINDOWEVENT_MINIMIZED: Queue(WINDOW_EVENT_MINIMISED, w); break;
        case SDL_WINDOWEVENT_RESTORED: Queue(WINDOW_EVENT_RESTORED, w); break;
        default: break;
      }
      return;
    }
    default: return;
  }
}

}  // namespace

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

void PlatformGetSystemPalette(uint8_t rgb[768]) {
  InitSystemPalette();
  std::memcpy(rgb, g_systemPalette, 768);
}

uint32_t PlatformSetSystemPalette(const uint8_t* rgb, uint32_t first, uint32_t count) {
  InitSystemPalette();
  if (first >= 256) return 0;
  count = std::min(count, 256 - first);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* d = g_systemPalette + (first + i) * 3;
    if (std::memcmp(d, rgb + i * 3, 3) != 0) {
      std::memcpy(d, rgb + i * 3, 3);
      ++changed;
    }
  }
  return changed;
}

bool PlatformSystemPaletteNoStatic() { return false; }

void PlatformForgetScreenForTesting() {
  g_screenKnown = false;
  g_systemPaletteReady = false;
}

// ---- Windows ---------------------------------------------------------------------
PlatformWindow* PlatformWindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, uint32_t style) {
  ScreenInfo screen;
  if (!PlatformScreenInfo(&screen)) return nullptr;
  uint32_t flags = SDL_WINDOW_HIDDEN;
  if (!(style & (WINDOW_CAPTION | WINDOW_THIN_BORDER | WINDOW_THICK_FRAME))) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WINDOW_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (style & WINDOW_FULLSCREEN) flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
  if ((style & WINDOW_FULLSCREEN) && g_modeRequested) flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN;
  auto* w = new PlatformWindow;
  w->style = style;
  w->format = (style & WINDOW_FULLSCREEN) ? SURFACE_FORMAT_8 : screen.format;
  w->bytesPerPixel = w->format == SURFACE_FORMAT_8 ? 1 : w->format == SURFACE_FORMAT_32 ? 4 : 2;
  // A full-screen window is made at the screen's size from the start, so that
  // no later resize has to reach its renderer; its surface keeps the mode's size.
  int32_t windowW = std::max(clientWidth, 1), windowH = std::max(clientHeight, 1);
  if (style & WINDOW_FULLSCREEN) {
    x = y = 0;
    windowW = g_modeRequested ? g_requestedMode.w : std::max(screen.width, 1);
    windowH = g_modeRequested ? g_requestedMode.h : std::max(screen.height, 1);
  }
  w->sdl = SDL_CreateWindow(title ? title : "", x, y, windowW, windowH, flags);
  if (w->sdl && (style & WINDOW_FULLSCREEN) && g_modeRequested)
    SDL_SetWindowDisplayMode(w->sdl, &g_requestedMode);
  if (w->sdl && g_driver == "x11") ApplyFrameStyle(w->sdl, style);
  if (w->sdl) {
    w->renderer = SDL_CreateRenderer(w->sdl, -1, 0);
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!w->sdl || !w->renderer || !MakeSurface(w, clientWidth, clientHeight)) {
    if (w->renderer) SDL_DestroyRenderer(w->renderer);
    if (w->sdl) SDL_DestroyWindow(w->sdl);
    delete w;
    return nullptr;
  }
  g_windows.push_back(w);
  return w;
}

void PlatformWindowDestroy(PlatformWindow* w) {
  if (!w) return;
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
  for (auto it = g_pending.begin(); it != g_pending.end();)
    it = it->window == w ? g_pending.erase(it) : it + 1;
  if (g_emulatedFocus == w) g_emulatedFocus = nullptr;
  if (g_focusOverride == w) g_focusOverride = nullptr;
  if (w->texture) SDL_DestroyTexture(w->texture);
  if (w->renderer) SDL_DestroyRenderer(w->renderer);
  if (w->sdl) SDL_DestroyWindow(w->sdl);
  delete w;
}

void PlatformWindowSetTitle(PlatformWindow* w, const char* title) {
  if (w) SDL_SetWindowTitle(w->sdl, title ? title : "");
}

void PlatformWindowBorders(PlatformWindow* w, int32_t* left, int32_t* top, int32_t* right,
                           int32_t* bottom) {
  int t = 0, l = 0, b = 0, r = 0;
  if (w && SDL_GetWindowBordersSize(w->sdl, &t, &l, &b, &r) != 0) t = l = b = r = 0;
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
}

void PlatformWindowPlace(PlatformWindow* w, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight) {
  if (!w) return;
  SDL_SetWindowSize(w->sdl, std::max(clientWidth, 1), std::max(clientHeight, 1));
  SDL_SetWindowPosition(w->sdl, x, y);
  if (g_driver == "x11") ApplyFrameStyle(w->sdl, w->style);
  MakeSurface(w, clientWidth, clientHeight);
  // SDL has waited for the window manager to carry out the move, briefly; a
  // manager that takes longer reports the move with its notice.
  int32_t px = x, py = y;
  SDL_GetWindowPosition(w->sdl, &px, &py);
  NoteOrigin(w, px, py);
}

void PlatformWindowClientOrigin(PlatformWindow* w, int32_t* x, int32_t* y) {
  int px = 0, py = 0;
  if (w && w->originKnown) {
    px = w->originX;
    py = w->originY;
  } else if (w) {
    SDL_GetWindowPosition(w->sdl, &px, &py);
  }
  *x = px;
  *y = py;
}

void PlatformWindowClientSize(PlatformWindow* w, int32_t* width, int32_t* height) {
  *width = w ? w->width : 0;
  *height = w ? w->height : 0;
}

void PlatformWindowShow(PlatformWindow* w) {
  if (!w) return;
  // SDL rewrites the frame request of its own on the way; ours goes last.
  if (g_driver == "x11") ApplyFrameStyle(w->sdl, w->style);
  SDL_ShowWindow(w->sdl);
  if (g_driver == "x11") WaitForFrame(w->sdl, w->style);
  w->visible = true;
  if (NoWindowManager()) g_emulatedFocus = w;
}

void PlatformWindowHide(PlatformWindow* w) {
  if (!w) return;
  SDL_HideWindow(w->sdl);
  w->visible = false;
  if (g_emulatedFocus == w) g_emulatedFocus = nullptr;
}

void PlatformWindowMinimise(PlatformWindow* w) {
  if (!w) return;
  SDL_MinimizeWindow(w->sdl);
  if (g_emulatedFocus == w) g_emulatedFocus = nullptr;
}

void PlatformWindowActivate(PlatformWindow* w) {
  if (!w) return;
  SDL_RaiseWindow(w->sdl);
  if (NoWindowManager()) {
    g_emulatedFocus = w;
  } else if (w->visible) {
    SDL_SetWindowInputFocus(w->sdl);
  }
}

bool PlatformWindowVisible(PlatformWindow* w) {
  if (!w) return false;
  uint32_t f = SDL_GetWindowFlags(w->sdl);
  return w->visible && (f & SDL_WINDOW_SHOWN) && !(f & SDL_WINDOW_MINIMIZED);
}

void PlatformWindowInvalidate(PlatformWindow* w) {
  if (w) Queue(WINDOW_EVENT_EXPOSED, w);
}

SDL_Window* PlatformWindowSdl(PlatformWindow* w) { return w ? w->sdl : nullptr; }

PlatformWindow* PlatformFocusWindow() {
  if (g_focusOverridden) return g_focusOverride;
  if (NoWindowManager()) return g_emulatedFocus;
  SDL_Window* k = SDL_GetKeyboardFocus();
  return k ? FromSdl(SDL_GetWindowID(k)) : nullptr;
}

void PlatformSetFocusForTesting(PlatformWindow* w, bool release) {
  g_focusOverridden = !release;
  g_focusOverride = release ? nullptr : w;
}

// ---- Events ----------------------------------------------------------------------
bool PlatformPollEvent(WindowEvent* event) {
  for (PlatformWindow* w : g_windows)
    if (w->live && SDL_GetTicks() - w->lastPresent >= 10) Present(w, 0, 0, w->width, w->height);
  if (g_pending.empty() && g_videoStarted) {
    SDL_Event ev;
    while (g_pending.empty() && SDL_PollEvent(&ev)) Translate(ev);
  }
  if (g_pending.empty()) return false;
  *event = g_pending.front();
  g_pending.pop_front();
  return true;
}

namespace {

// The wake: a flag for waits that have not begun, a pipe for the wait in
// poll (writable from a signal handler), an SDL event for the wait in SDL's
// event wait.
std::atomic<bool> g_woken{false};
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;
std::atomic<bool> g_inEventWait{false};
std::atomic<uint32_t> g_wakeEventType{0};

void OpenWakePipe() {
  if (g_wakeRead >= 0) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_wakeRead = fds[0];
  g_wakeWrite.store(fds[1]);
}

// Takes the wake that ended (or pre-empted) a wait.
void TakeWake() {
  g_woken.store(false);
  if (g_wakeRead < 0) return;
  char sink[64];
  while (read(g_wakeRead, sink, sizeof sink) > 0) {
  }
}

}  // namespace

void PlatformWakeFromSignal() {
  g_woken.store(true);
  const int fd = g_wakeWrite.load();
  if (fd >= 0) {
    const char b = 1;
    const ssize_t n = write(fd, &b, 1);  // a full pipe is awake already
    (void)n;
  }
}

void PlatformWake() {
  PlatformWakeFromSignal();
  if (g_inEventWait.load()) {
    SDL_Event e;
    SDL_zero(e);
    e.type = g_wakeEventType.load();
    SDL_PushEvent(&e);
  }
}

void PlatformWaitEventMs(uint32_t ms) {
  // A live surface is refreshed by the event polls: wake for its next refresh.
  for (PlatformWindow* w : g_windows) {
    if (!w->live) continue;
    const uint32_t since = SDL_GetTicks() - w->lastPresent;
    ms = std::min(ms, since >= 10 ? 0u : 10 - since);
  }
  if (ms == 0 || !g_pending.empty()) return;
  if (ClockIsFakeForTesting()) {
    SleepMs(ms);
    return;
  }
  // SDL waits in the system only for these drivers; for the others its event
  // wait polls every millisecond, the very cost this wait is there to avoid.
  // Those have no input to wait for: the wake alone ends the sleep early.
  if (g_videoStarted && (g_driver == "x11" || g_driver == "wayland")) {
    if (g_wakeEventType.load() == 0) {
      const Uint32 type = SDL_RegisterEvents(1);
      g_wakeEventType.store(type == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : type);
    }
    g_inEventWait.store(true);
    // A wake before this point left the flag; one after it sends the event.
    if (!g_woken.load()) SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
    g_inEventWait.store(false);
    TakeWake();
    return;
  }
  OpenWakePipe();
  if (g_wakeRead < 0) {
    SleepMs(ms);
    return;
  }
  if (!g_woken.load()) {
    pollfd p{g_wakeRead, POLLIN, 0};
    // A signal ends the wait too (EINTR): the caller looks for a stop request.
    poll(&p, 1, static_cast<int>(ms));
  }
  TakeWake();
}

// ---- Client surface ----------------------------------------------------------------
bool PlatformSurfaceLock(PlatformWindow* w, SurfaceLock* lock) {
  if (!w || w->pixels.empty()) return false;
  lock->pixels = w->pixels.data();
  lock->pitch = w->pitch;
  lock->width = w->width;
  lock->height = w->height;
  lock->format = w->format;
  lock->bytesPerPixel = w->bytesPerPixel;
  return true;
}

void PlatformSurfaceUnlock(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w || width <= 0 || height <= 0) return;
  Present(w, x, y, width, height);
}

void PlatformSurfaceRefresh(PlatformWindow* w) {
  if (w) Present(w, 0, 0, w->width, w->height);
}

void PlatformSurfaceSetLive(PlatformWindow* w, bool live) {
  if (w) w->live = live;
}

void PlatformSurfaceSetColours(PlatformWindow* w, const uint8_t* bgrx) {
  if (w) std::memcpy(w->colours, bgrx, sizeof w->colours);
}

bool PlatformSurfaceReadRgb(PlatformWindow* w, uint8_t* rgb, int32_t width, int32_t height) {
  if (!w || w->pixels.empty() || width != w->width || height != w->height) return false;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
  for (int32_t y = 0; y < height; ++y) {
    ConvertRows(w, 0, y, width, 1, row.data(), width * 4);
    const uint8_t* src = w->pixels.data() + static_cast<size_t>(y) * w->pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* d = rgb + (static_cast<size_t>(y) * width + x) * 3;
      uint32_t r, g, b;
      if (w->format == SURFACE_FORMAT_565 || w->format == SURFACE_FORMAT_555) {
        uint32_t p = src[x * 2] | src[x * 2 + 1] << 8;
        if (w->format == SURFACE_FORMAT_565) {
          r = p >> 11 & 31; g = p >> 5 & 63; b = p & 31;
          r = r << 3 | r >> 2; g = g << 2 | g >> 4; b = b << 3 | b >> 2;
        } else {
          r = p >> 10 & 31; g = p >> 5 & 31; b = p & 31;
          r = r << 3 | r >> 2; g = g << 3 | g >> 2; b = b << 3 | b >> 2;
        }
      } else {
        uint32_t p;
        std::memcpy(&p, row.data() + x * 4, 4);
        r = p >> 16 & 255; g = p >> 8 & 255; b = p & 255;
      }
      d[0] = static_cast<uint8_t>(r);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(b);
    }
  }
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
