// What the Win32 desktop files share: the window record, the event queue and
// the helpers one file gives the others. Only the files of this folder
// include it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/posix/desktop/overlay.h"
#include "platform/window.h"

struct PlatformWindow {
  HWND hwnd = nullptr;
  uint32_t style = 0;
  DWORD winStyle = 0, winExStyle = 0;
  // The client surface: top-down rows in the screen's format, shown through
  // a device-independent bitmap header of the same layout.
  int32_t width = 0, height = 0;
  uint32_t format = SURFACE_FORMAT_32;
  uint32_t bytesPerPixel = 4;
  int32_t pitch = 0;
  std::vector<uint8_t> pixels;
  uint8_t colours[1024] = {};  // full-screen windows: their own 8-bit colours (B, G, R, 0)
  bool visible = false;
  bool minimised = false;
  bool live = false;
  uint32_t lastPresent = 0;
  OverlayImage overlay;  // blended in when presenting, never into pixels
  int32_t wheelRest = 0;  // wheel movement short of a whole step
  // Over the whole screen by PlatformWindowSetCovering; back to (backX, backY).
  bool covering = false;
  int32_t backX = 0, backY = 0;
};

namespace win32backend {

// video.cpp: the screen the surfaces are made for.
const ScreenInfo& Screen();

// window.cpp: the open windows and the drawing of their surfaces.
extern std::vector<PlatformWindow*> g_windows;
PlatformWindow* FromHwnd(HWND hwnd);
HINSTANCE Instance();
// Puts the rectangle of the client surface on the window (all of it with a
// zero size), drawing into dc or the window's own context when dc is null.
void Present(PlatformWindow* w, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height);
// The surface pixel a client-area point shows (full-screen windows scale).
void ClientToSurface(const PlatformWindow* w, int32_t* x, int32_t* y);
// The window for the sound device's cooperative level: the first of ours, or
// whatever is active.
HWND AnyWindow();

// events.cpp: the records waiting for PlatformPollEvent, filled by the window procedure.
extern std::deque<WindowEvent> g_pending;
LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// caller_window.cpp: the window that started the player, while it is kept
// (the owner of our windows and, without a player window, of the boxes).
HWND CallerOwner();

// stop_signals.cpp: the wait's wake event, shared with the console handler.
HANDLE WakeEvent();

}  // namespace win32backend
