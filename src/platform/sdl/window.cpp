// Windows and their client surfaces over SDL2 (see platform/window.h).
#include "platform/sdl/sdl_internal.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

using namespace sdlbackend;

namespace sdlbackend {
// Registry of every window that PlatformWindowCreate made and PlatformWindowDestroy has not yet
// removed; FromSdl searches it to map SDL window IDs back to windows.
std::vector<PlatformWindow*> g_windows;
}  // namespace sdlbackend

namespace {

// Set by Show and Activate only when NoWindowManager() is true; cleared by Hide, Minimise and
// Destroy; PlatformFocusWindow returns it in place of SDL's keyboard focus.
PlatformWindow* g_emulatedFocus = nullptr;  // drivers without a window manager

// Both 8-bit and 32-bit surfaces get an RGB888 texture; 8-bit indices are expanded to 32-bit
// colours by ConvertRows.
uint32_t TextureFormat(uint32_t surfaceFormat) {
  switch (surfaceFormat) {
    case SURFACE_FORMAT_555: return SDL_PIXELFORMAT_RGB555;
    case SURFACE_FORMAT_565: return SDL_PIXELFORMAT_RGB565;
    default: return SDL_PIXELFORMAT_RGB888;  // 8-bit surfaces are shown through their colours
  }
}

// (Re)makes the client surface and its texture for the current size.
bool MakeSurface(PlatformWindow* w, int32_t width, int32_t height) {
  // Zero or negative sizes still get a 1x1 surface and texture.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // Asking again for the current size keeps the texture and leaves the pixels untouched; any real
  // size change zeroes the surface.
  if (w->texture && width == w->width && height == w->height) return true;
  if (w->texture) SDL_DestroyTexture(w->texture);
  w->texture = SDL_CreateTexture(w->renderer, TextureFormat(w->format),
                                 SDL_TEXTUREACCESS_STREAMING, width, height);
  // On failure the old texture is already gone and texture is null, so Present does nothing;
  // width, height and pixels keep their old values.
  if (!w->texture) return false;
  w->width = width;
  w->height = height;
  // Rows are tightly packed: for 640 pixels at 2 bytes, the pitch is 1280.
  w->pitch = width * static_cast<int32_t>(w->bytesPerPixel);
  w->pixels.assign(static_cast<size_t>(w->pitch) * height, 0);
  // A logical size makes the renderer scale the texture into the window with black bars. It is
  // only set for full-screen or covering windows.
  if ((w->style & WINDOW_FULLSCREEN) || w->covering) SDL_RenderSetLogicalSize(w->renderer, width, height);
  return true;
}

// Converts rows of the client surface into texture memory.

}  // namespace

namespace sdlbackend {

// Linear search by SDL window ID; returns null for IDs of windows not in the registry.
PlatformWindow* FromSdl(uint32_t windowId) {
  for (PlatformWindow* w : g_windows)
    if (w->sdl && SDL_GetWindowID(w->sdl) == windowId) return w;
  return nullptr;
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
  // Once set, PlatformWindowClientOrigin returns this stored origin instead of asking SDL.
  w->originKnown = true;
}

// The caller must keep the rectangle inside the surface. 8-bit pixels are looked up in a 256-entry
// table of 4-byte B,G,R,0 colours and written as 0x00RRGGBB. Other formats match their texture
// format and are copied byte for byte.
void ConvertRows(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint8_t* dest, int dpitch) {
  const uint8_t* colours = nullptr;
  uint8_t paletteQuads[1024];
  if (w->format == SURFACE_FORMAT_8) {
    // Full-screen windows use their own colours from PlatformSurfaceSetColours; windowed 8-bit
    // surfaces use the system palette.
    if (w->style & WINDOW_FULLSCREEN) {
      colours = w->colours;
    } else {
      SystemPaletteQuads(paletteQuads);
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
        // For a table entry holding B=0x10, G=0x20, R=0x30, the texel becomes 0x302010.
        d32[k] = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
      }
    } else {
      std::memcpy(d, src, static_cast<size_t>(width) * w->bytesPerPixel);
    }
  }
}

void Present(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w->texture) return;
  // Clips the rectangle to the surface. Example: x=-5, width=20 on a 10-wide surface gives
  // x2=min(15,10)=10 and x=0, so the update is 10 pixels wide.
  int32_t x2 = std::min(x + width, w->width), y2 = std::min(y + height, w->height);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x2 > x && y2 > y) {
    SDL_Rect rect{x, y, x2 - x, y2 - y};
    void* tp = nullptr;
    int tpitch = 0;
    // If the lock fails, the texture keeps its old contents but is still presented below.
    if (SDL_LockTexture(w->texture, &rect, &tp, &tpitch) == 0) {
      ConvertRows(w, x, y, rect.w, rect.h, static_cast<uint8_t*>(tp), tpitch);
      // 8-bit surfaces reach the texture as 32-bit colours.
      const uint32_t shown = w->format == SURFACE_FORMAT_8 ? SURFACE_FORMAT_32 : w->format;
      // The overlay is composited only into the texture, so the client surface in pixels never
      // holds it.
      OverlayOnPixels(w->overlay, static_cast<uint8_t*>(tp), tpitch, shown, x, y, rect.w, rect.h);
      SDL_UnlockTexture(w->texture);
    }
  }
  // Without a logical size the texture covers the whole window and hides
  // whatever a clear would leave (a frame's worth of writes on a software
  // renderer); with one, the clear paints the bars around the picture.
  if ((w->style & WINDOW_FULLSCREEN) || w->covering) {
    SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
    SDL_RenderClear(w->renderer);
  }
  // A null destination stretches the texture over the whole target, or over the logical size when
  // one is set.
  SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
  w->lastPresent = SDL_GetTicks();
}

}  // namespace sdlbackend

// ---- Windows ---------------------------------------------------------------------
PlatformWindow* PlatformWindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, uint32_t style) {
  ScreenInfo screen;
  // Screen info also starts the video subsystem; without it no window is made.
  if (!PlatformScreenInfo(&screen)) return nullptr;
  SDL_DisplayMode requestedMode{};
  const bool modeRequested = RequestedDisplayMode(&requestedMode);
  uint32_t flags = SDL_WINDOW_HIDDEN;
  // A window with none of the frame styles is borderless.
  if (!(style & (WINDOW_CAPTION | WINDOW_THIN_BORDER | WINDOW_THICK_FRAME))) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WINDOW_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  // Full screen replaces all other flags: desktop full screen normally, or a real mode change when
  // a display mode was requested.
  if (style & WINDOW_FULLSCREEN) flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
  if ((style & WINDOW_FULLSCREEN) && modeRequested) flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN;
  auto* w = new PlatformWindow;
  w->style = style;
  // Full-screen windows are always 8-bit and are shown through their own colour table.
  w->format = (style & WINDOW_FULLSCREEN) ? SURFACE_FORMAT_8 : screen.format;
  w->bytesPerPixel = w->format == SURFACE_FORMAT_8 ? 1 : w->format == SURFACE_FORMAT_32 ? 4 : 2;
  // A full-screen window is made at the screen's size from the start, so that
  // no later resize has to reach its renderer; its surface keeps the mode's size.
  int32_t windowW = std::max(clientWidth, 1), windowH = std::max(clientHeight, 1);
  if (style & WINDOW_FULLSCREEN) {
    x = y = 0;
    // The window takes the mode's or screen's size, while the surface below keeps clientWidth x
    // clientHeight; the logical size set by MakeSurface scales one to the other.
    windowW = modeRequested ? requestedMode.w : std::max(screen.width, 1);
    windowH = modeRequested ? requestedMode.h : std::max(screen.height, 1);
  }
  w->sdl = SDL_CreateWindow(title ? title : "", x, y, windowW, windowH, flags);
  if (w->sdl && (style & WINDOW_FULLSCREEN) && modeRequested)
    SDL_SetWindowDisplayMode(w->sdl, &requestedMode);
  if (w->sdl && g_driver == "x11") ApplyFrameStyle(w->sdl, style);
  if (w->sdl) {
    w->renderer = SDL_CreateRenderer(w->sdl, -1, 0);
    // Falls back to a software renderer when the default one cannot be made.
    if (!w->renderer) w->renderer = SDL_CreateRenderer(w->sdl, -1, SDL_RENDERER_SOFTWARE);
  }
  // Any failure unwinds what was made, renderer before window. A failed MakeSurface leaves no
  // texture to destroy.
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
  // The window is unregistered first so FromSdl can no longer return it.
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
  // Queued events naming this window are dropped, so no later poll hands out a pointer to the
  // deleted window.
  for (auto it = g_pending.begin(); it != g_pending.end();)
    it = it->window == w ? g_pending.erase(it) : it + 1;
  if (g_emulatedFocus == w) g_emulatedFocus = nullptr;
  // The texture belongs to the renderer and the renderer to the window, so they are destroyed in
  // that order.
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
  // A null window or a failed query reports zero borders on every side.
  if (w && SDL_GetWindowBordersSize(w->sdl, &t, &l, &b, &r) != 0) t = l = b = r = 0;
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
}

void PlatformWindowPlace(PlatformWindow* w, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight) {
  if (!w) return;
  // While covering, the real window stays full screen. Only the surface is resized and the
  // position is stored for when covering ends.
  if (w->covering) {
    MakeSurface(w, clientWidth, clientHeight);
    w->backX = x;
    w->backY = y;
    return;
  }
  SDL_SetWindowSize(w->sdl, std::max(clientWidth, 1), std::max(clientHeight, 1));
  SDL_SetWindowPosition(w->sdl, x, y);
  // The frame style is reapplied after the resize.
  if (g_driver == "x11") ApplyFrameStyle(w->sdl, w->style);
  MakeSurface(w, clientWidth, clientHeight);
  // SDL has waited for the window manager to carry out the move, briefly; a
  // manager that takes longer reports the move with its notice.
  int32_t px = x, py = y;
  // Reads back where SDL thinks the window went; NoteOrigin prefers the X server's answer when
  // there is one.
  SDL_GetWindowPosition(w->sdl, &px, &py);
  NoteOrigin(w, px, py);
}

bool PlatformWindowSetCovering(PlatformWindow* w, bool cover) {
  // Full-screen windows cannot cover; they and a null window return false.
  if (!w || (w->style & WINDOW_FULLSCREEN)) return false;
  // Asking for the current state succeeds without touching anything.
  if (w->covering == cover) return true;
  if (cover) {
    int32_t x = 0, y = 0;
    // The client origin is captured before going full screen so that uncovering can put the window
    // back there.
    PlatformWindowClientOrigin(w, &x, &y);
    // If SDL refuses, nothing has changed and false is returned.
    if (SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
    w->backX = x;
    w->backY = y;
    w->covering = true;
    SDL_RenderSetLogicalSize(w->renderer, w->width, w->height);
  } else {
    SDL_SetWindowFullscreen(w->sdl, 0);
    w->covering = false;
    // The renderer goes back to the window's own pixels, one for one.
    SDL_RenderSetLogicalSize(w->renderer, 0, 0);
    SDL_RenderSetScale(w->renderer, 1.0f, 1.0f);
    SDL_RenderSetViewport(w->renderer, nullptr);
    // covering is already false here, so Place takes its full path: it resizes, moves and re-notes
    // the origin.
    PlatformWindowPlace(w, w->backX, w->backY, w->width, w->height);
    // A busy window manager can take seconds to send its notice of where
    // it put the frame back.
    w->returnUntil = ClockMs() + 5000;
    w->returnTries = 4;
  }
  // The whole surface is presented so the picture shows at its new scale at once.
  Present(w, 0, 0, w->width, w->height);
  return true;
}

bool PlatformWindowCovering(PlatformWindow* w) { return w && w->covering; }

// Prefers the noted origin, falls back to SDL's position, and gives 0,0 for a null window.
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
  // The frame style is set, then the window is shown, then the code waits for the frame. Placing a
  // framed window before WaitForFrame returns would misplace its client area.
  SDL_ShowWindow(w->sdl);
  if (g_driver == "x11") WaitForFrame(w->sdl, w->style);
  w->visible = true;
  // Without a window manager, showing a window also gives it the emulated focus.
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
  // With a window manager, input focus is only requested for windows this code has shown.
  if (NoWindowManager()) {
    g_emulatedFocus = w;
  } else if (w->visible) {
    SDL_SetWindowInputFocus(w->sdl);
  }
}

bool PlatformWindowVisible(PlatformWindow* w) {
  if (!w) return false;
  uint32_t f = SDL_GetWindowFlags(w->sdl);
  // Needs this code's own visible flag as well as SDL showing the window unminimised.
  return w->visible && (f & SDL_WINDOW_SHOWN) && !(f & SDL_WINDOW_MINIMIZED);
}

void PlatformWindowInvalidate(PlatformWindow* w) {
  // Queues an expose event instead of painting now.
  if (w) Queue(WINDOW_EVENT_EXPOSED, w);
}

PlatformWindow* PlatformFocusWindow() {
  if (NoWindowManager()) return g_emulatedFocus;
  SDL_Window* k = SDL_GetKeyboardFocus();
  // Returns null when the keyboard focus is on a window outside the registry.
  return k ? FromSdl(SDL_GetWindowID(k)) : nullptr;
}


// ---- Client surface ----------------------------------------------------------------
bool PlatformSurfaceLock(PlatformWindow* w, SurfaceLock* lock) {
  // The lock hands out the backing vector directly. A later MakeSurface size change reassigns it,
  // so a held pointer must not outlive a resize.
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
  // Only the given rectangle is converted into the texture; an empty rectangle presents nothing.
  Present(w, x, y, width, height);
}

void PlatformSurfaceRefresh(PlatformWindow* w) {
  if (w) Present(w, 0, 0, w->width, w->height);
}

void PlatformSurfaceSetLive(PlatformWindow* w, bool live) {
  if (w) w->live = live;
}

void PlatformSurfaceSetColours(PlatformWindow* w, const uint8_t* bgrx) {
  // Copies all 1024 bytes, so bgrx must hold 256 four-byte B,G,R,0 entries.
  if (w) std::memcpy(w->colours, bgrx, sizeof w->colours);
}

bool PlatformSurfaceReadRgb(PlatformWindow* w, uint8_t* rgb, int32_t width, int32_t height) {
  // The caller's size must match the surface exactly; rgb receives width*height*3 bytes.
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
          // Widens each channel to 8 bits by repeating its top bits: red 31 gives 248|7=255, and
          // red 16 gives 128|4=132.
          r = r << 3 | r >> 2; g = g << 2 | g >> 4; b = b << 3 | b >> 2;
        } else {
          r = p >> 10 & 31; g = p >> 5 & 31; b = p & 31;
          r = r << 3 | r >> 2; g = g << 3 | g >> 2; b = b << 3 | b >> 2;
        }
      } else {
        uint32_t p;
        std::memcpy(&p, row.data() + x * 4, 4);
        // 8-bit and 32-bit surfaces are read back from the converted 0x00RRGGBB row.
        r = p >> 16 & 255; g = p >> 8 & 255; b = p & 255;
      }
      d[0] = static_cast<uint8_t>(r);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(b);
    }
  }
  // The overlay is drawn over the RGB copy too, to match what the window shows.
  OverlayOnRgb(w->overlay, rgb, width, height);
  return true;
}

void PlatformWindowSetOverlay(PlatformWindow* w, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
  if (!w) return;
  const OverlayArea damage = OverlayReplace(&w->overlay, argb, x, y, width, height);
  // Only the area OverlayReplace reports as changed is presented; an empty area presents nothing.
  if (damage.width > 0 && damage.height > 0) Present(w, damage.x, damage.y, damage.width, damage.height);
}
