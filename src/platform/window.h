// The desktop services the player's window and display buffer stand on: one
// window per handle, its events turned into plain records, the client area's
// pixels, the screen's facts, display modes and the full-screen display window.
// A backend (sdl/ over SDL2, dummy/ for no screen at all, chosen by the CMake
// option VEX_PLATFORM) implements it; nothing here names a backend's types.
//
// A window's client area is backed by a "client surface": pixel memory of the
// client's size in the screen's format (8-bit indices through the system
// palette, 16-bit 5-5-5 or 5-6-5, or 32-bit XRGB). Callers write into it
// between PlatformSurfaceLock and PlatformSurfaceUnlock; the unlock puts the
// written rectangle on the screen and presents the window. This is
// the same memory for the bitmap copies and for the direct copies through a
// Blitter, so both land where the window shows them.
//
// Nothing here knows about movies or display buffers; all calls are for the
// user-interface thread.
#pragma once

#include <cstdint>
#include <string>

struct PlatformWindow;

// ---- Video subsystem --------------------------------------------------------------
// Starts the video subsystem once; false when there is no video at all. A
// driver that shows nothing (dummy, offscreen) counts as no video unless
// SDL_VIDEODRIVER names it.
bool PlatformVideoInit();
// The video driver in use ("x11", "wayland", "dummy", ...), or "" before init.
const char* PlatformVideoDriver();

// ---- Screen facts -----------------------------------------------------------------
constexpr uint32_t SURFACE_FORMAT_8 = 8;      // palette indices through the system palette
constexpr uint32_t SURFACE_FORMAT_555 = 15;   // 16-bit 5-5-5
constexpr uint32_t SURFACE_FORMAT_565 = 16;   // 16-bit 5-6-5
constexpr uint32_t SURFACE_FORMAT_32 = 32;    // 32-bit X, R, G, B

struct ScreenInfo {
  int32_t width, height;                 // the desktop in pixels
  int32_t workLeft, workTop, workRight, workBottom;  // the usable area
  uint32_t planes;                       // colour planes (always 1)
  uint32_t bitsPerPixel;                 // 8, 16 or 32
  uint32_t format;                       // SURFACE_FORMAT_*
  uint32_t reservedColours;              // 8-bit screens: static colours of the system palette
  bool fullScreenService;                // a full-screen window can be made
};
// The screen the player draws to: a real screen's own depth (deeper than 16
// bits becomes the 32-bit format, 15 bits 5-5-5, else 5-6-5); the drivers
// without a screen (dummy, offscreen) present through 5-6-5. VEX_SCREEN_BITS
// overrides either with 8 (a 256-colour screen with 20 static colours), 15,
// 16 or 32; the depth decides the display buffer's palette rules, so it can
// be chosen to exercise each of them.
bool PlatformScreenInfo(ScreenInfo* info);
// The 256 entries of the system palette (red, green, blue), 8-bit screens only.
void PlatformGetSystemPalette(uint8_t rgb[768]);
// Sets entries first..first+count-1 of the system palette (8-bit screens);
// returns how many entries changed. The windows are repainted at their next present.
uint32_t PlatformSetSystemPalette(const uint8_t* rgb, uint32_t first, uint32_t count);
// True while the system palette has been taken over entirely (no static colours).
bool PlatformSystemPaletteNoStatic();

// ---- Windows ---------------------------------------------------------------------
constexpr uint32_t WINDOW_CAPTION = 1;       // a title bar (and a border)
constexpr uint32_t WINDOW_THIN_BORDER = 2;   // a border without the thick frame
constexpr uint32_t WINDOW_THICK_FRAME = 4;   // the dialog-style frame
constexpr uint32_t WINDOW_TOPMOST = 8;       // always on top
constexpr uint32_t WINDOW_FULLSCREEN = 16;   // covers the screen; see logical size

// Creates a hidden window whose client area is clientWidth x clientHeight at
// client position (x, y). A full-screen window presents its client surface
// scaled to the screen, keeping the logical size's shape.
PlatformWindow* PlatformWindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, uint32_t style);
void PlatformWindowDestroy(PlatformWindow* window);
void PlatformWindowSetTitle(PlatformWindow* window, const char* title);
// Offsets of the client area inside the outer frame (0 without a window manager).
void PlatformWindowBorders(PlatformWindow* window, int32_t* left, int32_t* top, int32_t* right,
                           int32_t* bottom);
// Moves the client area to (x, y) and sizes it; the client surface follows the
// size (cleared to black when it changes).
void PlatformWindowPlace(PlatformWindow* window, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight);
void PlatformWindowClientOrigin(PlatformWindow* window, int32_t* x, int32_t* y);
void PlatformWindowClientSize(PlatformWindow* window, int32_t* width, int32_t* height);
void PlatformWindowShow(PlatformWindow* window);
void PlatformWindowHide(PlatformWindow* window);
void PlatformWindowMinimise(PlatformWindow* window);
// Raises the window, makes it the active one and gives it the keyboard focus.
void PlatformWindowActivate(PlatformWindow* window);
bool PlatformWindowVisible(PlatformWindow* window);
// Asks for a repaint: an exposed event for the window follows.
void PlatformWindowInvalidate(PlatformWindow* window);
// Shows the window over the whole screen (cover) or back where and as it
// was. Its client surface keeps its size throughout and is presented scaled
// to the screen, keeping its shape, with black around it; pointer positions
// still come in surface pixels. A placement asked for meanwhile is where the
// window goes back to. False where the screen cannot be covered.
bool PlatformWindowSetCovering(PlatformWindow* window, bool cover);
bool PlatformWindowCovering(PlatformWindow* window);
// The window that has the keyboard focus, or null.
PlatformWindow* PlatformFocusWindow();

// ---- Events ----------------------------------------------------------------------
enum WindowEventType : uint32_t {
  WINDOW_EVENT_NONE,
  WINDOW_EVENT_KEY_DOWN,      // virtualKey, shift, ctrl; alt held makes it a system key
  WINDOW_EVENT_CHAR,          // character
  WINDOW_EVENT_CLOSE,         // the user asked to close the window
  WINDOW_EVENT_MOVED,         // the client area is now at (x, y)
  WINDOW_EVENT_FOCUS,         // gained: focus came (true) or went (false)
  WINDOW_EVENT_EXPOSED,       // the client area needs painting
  WINDOW_EVENT_MINIMISED,
  WINDOW_EVENT_RESTORED,
  WINDOW_EVENT_DROP,          // a file or folder dropped on the window: text is its path
  WINDOW_EVENT_MOUSE_MOVE,    // the pointer is at client pixel (x, y); gained: the left button is held
  WINDOW_EVENT_MOUSE_BUTTON,  // the left button went down (gained) or up at (x, y); clicks: 2 for a double click
  WINDOW_EVENT_WHEEL,         // wheel steps at (x, y), away from the user positive
};

struct WindowEvent {
  WindowEventType type;
  PlatformWindow* window;
  uint32_t virtualKey;  // desktop virtual-key numbers: 13 Enter, 27 Escape, 33-40, 45, 46, 112-121 F1-F10
  uint32_t character;
  bool shift, ctrl, alt, gained;
  int32_t x, y;
  int32_t clicks;  // mouse button: 1, or 2 for the second press of a double click
  int32_t wheel;   // wheel steps
  std::string text;  // a dropped path
};

// Takes the next waiting event without blocking; false when there is none.
bool PlatformPollEvent(WindowEvent* event);
// Sleeps up to `ms` milliseconds, returning early when an event arrives (it
// stays queued for PlatformPollEvent), and no longer than until a live
// surface's next refresh, and at once on PlatformWake. Where the driver
// cannot wait for events without polling (the dummy driver) it waits on the
// wake alone; on a time base other than real time it is a plain sleep.
void PlatformWaitEventMs(uint32_t ms);
// Ends the wait that is in progress, or the next one if none is: for the
// sound device's thread when a buffer comes back to be refilled, so that the
// waiting loop need not wake on a schedule to find out. Any thread.
void PlatformWake();
// The same from a signal handler (it does only what is safe there).
void PlatformWakeFromSignal();

// ---- Client surface ----------------------------------------------------------------
struct SurfaceLock {
  uint8_t* pixels;
  int32_t pitch;          // bytes per row
  int32_t width, height;  // the client area
  uint32_t format;        // SURFACE_FORMAT_*
  uint32_t bytesPerPixel;
};
// Gives the client surface's memory; false when the window has none.
bool PlatformSurfaceLock(PlatformWindow* window, SurfaceLock* lock);
// Ends a lock. The rectangle (client pixels) is what was written: it goes to
// the screen now, and the window is presented. A zero-size rectangle presents
// nothing.
void PlatformSurfaceUnlock(PlatformWindow* window, int32_t x, int32_t y, int32_t width,
                           int32_t height);
// Presents the whole client surface again (after a palette change or an expose).
void PlatformSurfaceRefresh(PlatformWindow* window);
// A live surface is memory the screen shows by itself (like video memory):
// the event poll presents it again whenever 10 ms have passed.
void PlatformSurfaceSetLive(PlatformWindow* window, bool live);
// The colours a full-screen window's 8-bit client surface is shown with
// (blue, green, red, 0 per entry, 256 entries).
void PlatformSurfaceSetColours(PlatformWindow* window, const uint8_t* bgrx);
// Reads the client area as shown (with the overlay), as 8-bit red, green, blue (width x height x 3 bytes);
// false without a surface. For tests and screenshots of headless runs.
bool PlatformSurfaceReadRgb(PlatformWindow* window, uint8_t* rgb, int32_t width, int32_t height);

// Lays a picture over what the window shows, at client pixel (x, y): argb
// is width x height pixels 0xAARRGGBB (alpha 0 leaves the client area as it
// is, 255 covers it). It is blended in whenever the window presents, and
// never written into the client surface, so what was drawn there stays
// exactly as drawn. The covered area is presented at once. A null argb or
// an empty size takes the picture away.
void PlatformWindowSetOverlay(PlatformWindow* window, const uint32_t* argb, int32_t x, int32_t y,
                              int32_t width, int32_t height);

// ---- Display modes ----------------------------------------------------------------
// Switches the screen to width x height (0 x 0: back to the desktop's own mode).
// False where no mode can be set.
bool PlatformSetDisplayMode(int32_t width, int32_t height);
