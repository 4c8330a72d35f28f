// The X11 pieces of the SDL backend: frames without a title bar, where the
// client area really is, and the wait for a window manager's frame.
#include "platform/sdl/sdl_internal.h"

#include <SDL_syswm.h>
#if VEX_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace sdlbackend {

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

}  // namespace sdlbackend
