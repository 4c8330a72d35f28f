// What the SDL backend's files share: the window record, the video state and
// the helpers one file gives the others. Only the files of this folder
// include it.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/posix/desktop/overlay.h"
#include "platform/posix/desktop/system_palette.h"
#include "platform/window.h"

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
  OverlayImage overlay;  // blended into the texture, never into pixels
  // Over the whole screen by PlatformWindowSetCovering; back to (backX, backY).
  bool covering = false;
  int32_t backX = 0, backY = 0;
  // After covering ends, the window manager may put the window back where it
  // remembers it a moment after we placed it (by its frame, not its client
  // area); moves until this time are taken back to (backX, backY), a few times.
  uint32_t returnUntil = 0;
  int returnTries = 0;
};

namespace sdlbackend {

// video.cpp: the video subsystem and the requested display mode.
extern bool g_videoStarted;
extern std::string g_driver;
// The drivers that draw nowhere (dummy, offscreen): no window manager, no focus of their own.
bool NoWindowManager();
// The mode PlatformSetDisplayMode chose for full-screen windows; false for the desktop's own.
bool RequestedDisplayMode(SDL_DisplayMode* mode);

// window.cpp: the open windows.
extern std::vector<PlatformWindow*> g_windows;
PlatformWindow* FromSdl(uint32_t windowId);
// Puts the rectangle of the client surface on the screen and presents the window.
void Present(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height);
// Remembers where the client area is (the X server's word where there is one).
void NoteOrigin(PlatformWindow* w, int32_t x, int32_t y);

// events.cpp: the records waiting for PlatformPollEvent.
extern std::deque<WindowEvent> g_pending;
void Queue(WindowEventType type, PlatformWindow* w);

// palette.cpp: the emulated system palette of an 8-bit screen.
// The system palette as the 32-bit colours a texture shows (blue, green, red, 0).

// x11.cpp: what SDL cannot ask of an X window manager (no-ops elsewhere).
void ApplyFrameStyle(SDL_Window* sdl, uint32_t style);
bool ServerOrigin(SDL_Window* sdl, int32_t* x, int32_t* y);
void WaitForFrame(SDL_Window* sdl, uint32_t style);

}  // namespace sdlbackend
