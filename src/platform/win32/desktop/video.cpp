// The Win32 backend's video subsystem, the screen's facts and display modes.
#include "platform/win32/desktop/win32_internal.h"

#include <cstdlib>

namespace {

bool g_screenKnown = false;
ScreenInfo g_screen{};

ScreenInfo Measure() {
  ScreenInfo s{};
  s.width = GetSystemMetrics(SM_CXSCREEN);
  s.height = GetSystemMetrics(SM_CYSCREEN);
  RECT work{0, 0, s.width, s.height};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
  s.workLeft = work.left;
  s.workTop = work.top;
  s.workRight = work.right;
  s.workBottom = work.bottom;
  s.planes = 1;
  HDC dc = GetDC(nullptr);
  const int depth = dc ? GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) : 32;
  const int reserved = dc ? GetDeviceCaps(dc, NUMRESERVED) : 20;
  if (dc) ReleaseDC(nullptr, dc);
  // A palettised screen is shown through the emulated system palette, whose
  // static colours are the screen's own twenty.
  if (depth <= 8) {
    s.bitsPerPixel = 8;
    s.format = SURFACE_FORMAT_8;
    s.reservedColours = reserved > 0 ? static_cast<uint32_t>(reserved) : 20;
  } else if (depth == 15) {
    s.bitsPerPixel = 16;
    s.format = SURFACE_FORMAT_555;
  } else if (depth == 16) {
    s.bitsPerPixel = 16;
    s.format = SURFACE_FORMAT_565;
  } else {
    s.bitsPerPixel = 32;
    s.format = SURFACE_FORMAT_32;
  }
  if (const char* bits = std::getenv("VEX_SCREEN_BITS")) {
    const int b = std::atoi(bits);
    if (b == 8) { s.bitsPerPixel = 8; s.format = SURFACE_FORMAT_8; s.reservedColours = 20; }
    else if (b == 15) { s.bitsPerPixel = 16; s.format = SURFACE_FORMAT_555; }
    else if (b == 16) { s.bitsPerPixel = 16; s.format = SURFACE_FORMAT_565; }
    else if (b == 24 || b == 32) { s.bitsPerPixel = 32; s.format = SURFACE_FORMAT_32; }
  }
  s.fullScreenService = true;
  return s;
}

}  // namespace

namespace win32backend {
const ScreenInfo& Screen() {
  if (!g_screenKnown) {
    g_screen = Measure();
    g_screenKnown = true;
  }
  return g_screen;
}
}  // namespace win32backend

// ---- Video subsystem --------------------------------------------------------------
// The desktop is always there for a program of the desktop.
bool PlatformVideoInit() { return true; }
const char* PlatformVideoDriver() { return "win32"; }

// ---- Screen facts -----------------------------------------------------------------
bool PlatformScreenInfo(ScreenInfo* info) {
  *info = win32backend::Screen();
  return true;
}

// ---- Display modes ----------------------------------------------------------------
bool PlatformSetDisplayMode(int32_t width, int32_t height) {
  using ChangeFn = LONG(WINAPI*)(DEVMODEA*, DWORD);
  static ChangeFn change = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    if (HMODULE user = GetModuleHandleA("user32.dll"))
      change = reinterpret_cast<ChangeFn>(reinterpret_cast<void*>(GetProcAddress(user, "ChangeDisplaySettingsA")));
  }
  if (!change) return false;
  // Back to the registry's mode, or a temporary mode that is never stored.
  if (width == 0 && height == 0) return change(nullptr, 0) == DISP_CHANGE_SUCCESSFUL;
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = static_cast<DWORD>(width);
  mode.dmPelsHeight = static_cast<DWORD>(height);
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  return change(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
}
