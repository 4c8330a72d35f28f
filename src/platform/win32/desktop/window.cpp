// Windows and their client surfaces over the desktop's own window classes and
// device-independent bitmaps (see platform/window.h).
#include "platform/win32/desktop/win32_internal.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/desktop/system_palette.h"

using namespace win32backend;

namespace win32backend {
// Every open window, in creation order. FromHwnd searches this list, and AnyWindow and
// PlatformWindowCreate take the first suitable entry.
std::vector<PlatformWindow*> g_windows;
}  // namespace win32backend

namespace {

// Holds five letters, four more and the terminating zero.
char g_className[10] = {};
bool g_classRegistered = false;
HICON g_icon = nullptr;

// "QORDW" and four letters from the low 16 bits of the instance handle, so
// that two copies of the player never share one class.
bool RegisterWindowClass() {
  // Registration happens once per run of windows: UnregisterWindowClass clears the flag when the
  // last window goes, and the next create registers the class again.
  if (g_classRegistered) return true;
  HINSTANCE instance = Instance();
  const uintptr_t h = reinterpret_cast<uintptr_t>(instance);
  std::memcpy(g_className, "QORDW", 5);
  // Bits 12..15 come first, down to bits 0..3, each nibble mapped to 'A'..'P'. For example, low
  // bits 0x1234 give "BCDE", so the name is "QORDWBCDE".
  for (int i = 0; i < 4; ++i) g_className[5 + i] = static_cast<char>('A' + ((h >> (12 - 4 * i)) & 15));
  g_className[9] = 0;
  // The icon is kept for the class's lifetime and destroyed when the class is unregistered.
  if (!g_icon) g_icon = LoadIconA(instance, MAKEINTRESOURCEA(101));
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = g_icon;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hbrBackground = nullptr;
  wc.lpszClassName = g_className;
  if (!RegisterClassA(&wc)) return false;
  g_classRegistered = true;
  return true;
}

// Called only when g_windows has just become empty, so no window of the class is left.
void UnregisterWindowClass() {
  if (!g_classRegistered) return;
  UnregisterClassA(g_className, Instance());
  g_classRegistered = false;
  if (g_icon) DestroyIcon(g_icon);
  g_icon = nullptr;
}

// (Re)makes the client surface for the current size, cleared to black.
void MakeSurface(PlatformWindow* w, int32_t width, int32_t height) {
  // A zero or negative size still gets a one-pixel surface, so pixels is never empty after this.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // The same size keeps the existing pixels. Any other size clears them, and the vector may move,
  // so pointers from PlatformSurfaceLock go stale.
  if (!w->pixels.empty() && width == w->width && height == w->height) return;
  w->width = width;
  w->height = height;
  // Rows of a device-independent bitmap start on four-byte boundaries.
  w->pitch = (width * static_cast<int32_t>(w->bytesPerPixel) + 3) & ~3;
  // Example: width 101 at 1 byte per pixel gives (101 + 3) & ~3 = 104 bytes per row; at 2 bytes,
  // (202 + 3) & ~3 = 204.
  w->pixels.assign(static_cast<size_t>(w->pitch) * height, 0);
}

// The outer rectangle of a window whose client area is at (x, y), w x h.
RECT OuterRect(const PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Uses the same one-pixel floor as MakeSurface, so the frame always encloses a non-empty client
  // area.
  RECT r{x, y, x + std::max(width, 1), y + std::max(height, 1)};
  AdjustWindowRectEx(&r, w->winStyle, FALSE, w->winExStyle);
  return r;
}

// A header followed by room for 256 colours. The 16-bit layouts use only its first three entries,
// as masks.
struct BitmapInfo256 {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// The header of a bitmap of `rows` rows of the surface; the colour part holds
// the 8-bit surface's colours, or the masks of the 16-bit layouts.
void FillBitmapInfo(const PlatformWindow* w, int32_t rows, BitmapInfo256* bi) {
  std::memset(bi, 0, sizeof *bi);
  bi->header.biSize = sizeof(BITMAPINFOHEADER);
  // The bitmap width is the padded row length in pixels, so each bitmap row lines up with pitch.
  // Example: pitch 204 at 2 bytes gives 102.
  bi->header.biWidth = w->pitch / static_cast<int32_t>(w->bytesPerPixel);
  bi->header.biHeight = -rows;  // top-down
  bi->header.biPlanes = 1;
  bi->header.biBitCount = static_cast<WORD>(w->bytesPerPixel * 8);
  bi->header.biCompression = BI_RGB;
  if (w->format == SURFACE_FORMAT_8) {
    // Full-screen windows show the colours set by PlatformSurfaceSetColours; others show the
    // shared system palette.
    uint8_t quads[1024];
    if (w->style & WINDOW_FULLSCREEN) std::memcpy(quads, w->colours, sizeof quads);
    else SystemPaletteQuads(quads);
    std::memcpy(bi->colours, quads, sizeof quads);
    bi->header.biClrUsed = 256;
  } else if (w->format == SURFACE_FORMAT_565 || w->format == SURFACE_FORMAT_555) {
    bi->header.biCompression = BI_BITFIELDS;
    DWORD* masks = reinterpret_cast<DWORD*>(bi->colours);
    const bool six = w->format == SURFACE_FORMAT_565;
    // The masks pick red, green and blue out of each little-endian 16-bit pixel. They match the
    // shifts PixelRgb uses to read the same layouts.
    masks[0] = six ? 0xF800 : 0x7C00;
    masks[1] = six ? 0x07E0 : 0x03E0;
    masks[2] = 0x001F;
  }
}

// The rectangle a full-screen window's picture fills: the screen, keeping the
// surface's shape, centred.
RECT FullScreenPicture(const PlatformWindow* w) {
  RECT client{};
  GetClientRect(w->hwnd, &client);
  // The arithmetic is 64-bit so that products of screen and surface sizes cannot overflow.
  const int64_t cw = client.right, ch = client.bottom;
  int64_t dw = cw, dh = ch;
  // The side with the smaller scale is kept full. Example: a 1024x768 client with a 320x200
  // surface gives 204800 <= 245760, so dh = 640 and the picture spans rows 64..704.
  if (cw * w->height > ch * w->width) dw = ch * w->width / w->height;
  else dh = cw * w->height / w->width;
  RECT r;
  r.left = static_cast<LONG>((cw - dw) / 2);
  r.top = static_cast<LONG>((ch - dh) / 2);
  r.right = r.left + static_cast<LONG>(dw);
  r.bottom = r.top + static_cast<LONG>(dh);
  return r;
}

// Surface pixel (x, y) as 8-bit red, green, blue.
void PixelRgb(const PlatformWindow* w, const uint8_t* quads, const uint8_t* row, int32_t x, uint32_t* r,
              uint32_t* g, uint32_t* b) {
  if (w->format == SURFACE_FORMAT_8) {
    // Each palette entry is four bytes in blue, green, red, reserved order.
    const uint8_t* q = quads + row[x] * 4;
    *r = q[2]; *g = q[1]; *b = q[0];
  } else if (w->format == SURFACE_FORMAT_32) {
    *r = row[x * 4 + 2]; *g = row[x * 4 + 1]; *b = row[x * 4];
  } else {
    // A 16-bit pixel is read low byte first.
    const uint32_t p = row[x * 2] | row[x * 2 + 1] << 8;
    // Top bits are replicated into the low bits, so full intensity stays full. Example: 5-bit 31
    // becomes 248 | 7 = 255, and 6-bit 63 becomes 252 | 3 = 255.
    if (w->format == SURFACE_FORMAT_565) {
      *r = p >> 11 & 31; *g = p >> 5 & 63; *b = p & 31;
      *r = *r << 3 | *r >> 2; *g = *g << 2 | *g >> 4; *b = *b << 3 | *b >> 2;
    } else {
      *r = p >> 10 & 31; *g = p >> 5 & 31; *b = p & 31;
      *r = *r << 3 | *r >> 2; *g = *g << 3 | *g >> 2; *b = *b << 3 | *b >> 2;
    }
  }
}

// Picks the same colour source as FillBitmapInfo, so reading back matches what is shown.
void SurfaceQuads(const PlatformWindow* w, uint8_t quads[1024]) {
  if (w->style & WINDOW_FULLSCREEN) std::memcpy(quads, w->colours, 1024);
  else SystemPaletteQuads(quads);
}

// Tests whether surface rows [y, y2) overlap the overlay's rows; an empty argb means no overlay is
// up.
bool OverlayMeets(const PlatformWindow* w, int32_t y, int32_t y2) {
  const OverlayImage& o = w->overlay;
  return !o.argb.empty() && o.y < y2 && o.y + o.height > y;
}

// Rows y..y2 of the surface as 32-bit X, R, G, B with the overlay blended in:
// what the screen shows while an overlay is up, made aside so that the
// surface itself keeps what was drawn.
void ShownRows(const PlatformWindow* w, int32_t y, int32_t y2, std::vector<uint8_t>* out) {
  uint8_t quads[1024];
  SurfaceQuads(w, quads);
  // The scratch rows are tightly packed at four bytes per pixel, which is already a multiple of
  // four, so FillBitmapInfo32 can use the plain width.
  const size_t pitch = static_cast<size_t>(w->width) * 4;
  out->assign(pitch * (y2 - y), 0);
  for (int32_t r = y; r < y2; ++r) {
    const uint8_t* src = w->pixels.data() + static_cast<size_t>(r) * w->pitch;
    uint8_t* d = out->data() + (r - y) * pitch;
    for (int32_t x = 0; x < w->width; ++x) {
      uint32_t cr, cg, cb;
      PixelRgb(w, quads, src, x, &cr, &cg, &cb);
      d[x * 4] = static_cast<uint8_t>(cb);
      d[x * 4 + 1] = static_cast<uint8_t>(cg);
      d[x * 4 + 2] = static_cast<uint8_t>(cr);
    }
  }
  // The overlay is blended into the scratch rows only; w->pixels is left untouched.
  OverlayOnPixels(w->overlay, out->data(), static_cast<int32_t>(pitch), SURFACE_FORMAT_32, 0, y, w->width, y2 - y);
}

// Describes the 32-bit scratch rows made by ShownRows, whatever the surface's own format.
void FillBitmapInfo32(int32_t width, int32_t rows, BitmapInfo256* bi) {
  std::memset(bi, 0, sizeof *bi);
  bi->header.biSize = sizeof(BITMAPINFOHEADER);
  bi->header.biWidth = width;
  bi->header.biHeight = -rows;
  bi->header.biPlanes = 1;
  bi->header.biBitCount = 32;
  bi->header.biCompression = BI_RGB;
}

}  // namespace

namespace win32backend {

void ClientToSurface(const PlatformWindow* w, int32_t* x, int32_t* y) {
  // Windowed mode maps client points one to one onto surface pixels.
  if (!(w->style & WINDOW_FULLSCREEN) && !w->covering) return;
  const RECT pic = FullScreenPicture(w);
  // The picture size is floored at 1 so that a zero-size client cannot divide by zero.
  const int64_t pw = std::max<LONG>(pic.right - pic.left, 1), ph = std::max<LONG>(pic.bottom - pic.top, 1);
  *x = static_cast<int32_t>((static_cast<int64_t>(*x) - pic.left) * w->width / pw);
  *y = static_cast<int32_t>((static_cast<int64_t>(*y) - pic.top) * w->height / ph);
}

// Returns the module handle of the executable, which the class and every window are registered
// under.
HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Returns null for windows that are not ours, and for a record whose hwnd was cleared by
// PlatformWindowDestroy. WindowProc then falls back to the default handling.
PlatformWindow* FromHwnd(HWND hwnd) {
  for (PlatformWindow* w : g_windows)
    if (w->hwnd == hwnd) return w;
  return nullptr;
}

// Full-screen windows are skipped. With none of ours usable, the active window is tried, then the
// desktop.
HWND AnyWindow() {
  for (PlatformWindow* w : g_windows)
    if (!(w->style & WINDOW_FULLSCREEN)) return w->hwnd;
  if (HWND active = GetActiveWindow()) return active;
  return GetDesktopWindow();
}

void Present(PlatformWindow* w, HDC dc, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!w || !w->hwnd || w->pixels.empty()) return;
  // A zero or negative size means the whole surface; this is how WM_PAINT and the live refresh
  // call it.
  if (width <= 0 || height <= 0) {
    x = y = 0;
    width = w->width;
    height = w->height;
  }
  // Clips the rectangle to the surface; nothing is drawn if the result is empty.
  const int32_t x2 = std::min(x + width, w->width), y2 = std::min(y + height, w->height);
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x2 <= x || y2 <= y) return;
  // A device context fetched here is released at the end. A context passed in belongs to the
  // caller, such as BeginPaint's in WM_PAINT.
  HDC own = dc ? nullptr : GetDC(w->hwnd);
  HDC target = dc ? dc : own;
  if (!target) return;
  SetStretchBltMode(target, COLORONCOLOR);
  BitmapInfo256 bi;
  // The scaled path always draws the whole surface, whatever rectangle was asked for.
  if ((w->style & WINDOW_FULLSCREEN) || w->covering) {
    // The whole picture, scaled, and black around it.
    FillBitmapInfo(w, w->height, &bi);
    const RECT pic = FullScreenPicture(w);
    RECT client{};
    GetClientRect(w->hwnd, &client);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    // These are the strips above, below, left and right of the picture; empty strips are skipped.
    RECT bars[4] = {{0, 0, client.right, pic.top}, {0, pic.bottom, client.right, client.bottom},
                    {0, pic.top, pic.left, pic.bottom}, {pic.right, pic.top, client.right, pic.bottom}};
    for (const RECT& b : bars)
      if (b.right > b.left && b.bottom > b.top) FillRect(target, &b, black);
    // While an overlay is up, the whole blended picture is shown through a 32-bit header instead
    // of the surface's own.
    if (OverlayMeets(w, 0, w->height)) {
      std::vector<uint8_t> shown;
      ShownRows(w, 0, w->height, &shown);
      FillBitmapInfo32(w->width, w->height, &bi);
      StretchDIBits(target, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, 0, 0, w->width,
                    w->height, shown.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, SRCCOPY);
    } else {
      StretchDIBits(target, pic.left, pic.top, pic.right - pic.left, pic.bottom - pic.top, 0, 0,
                    w->width, w->height, w->pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi),
                    DIB_RGB_COLORS, SRCCOPY);
    }
  } else if (OverlayMeets(w, y, y2)) {
    std::vector<uint8_t> shown;
    // Scratch rows start at surface row y, so they go out from their first row, like the plain
    // path below.
    ShownRows(w, y, y2, &shown);
    FillBitmapInfo32(w->width, y2 - y, &bi);
    SetDIBitsToDevice(target, x, y, static_cast<DWORD>(x2 - x), static_cast<DWORD>(y2 - y), x, 0, 0,
                      static_cast<UINT>(y2 - y), shown.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
  } else {
    // A bitmap of just the rows asked for, so that its first row is the
    // rectangle's top whichever way the system counts rows.
    FillBitmapInfo(w, y2 - y, &bi);
    SetDIBitsToDevice(target, x, y, static_cast<DWORD>(x2 - x), static_cast<DWORD>(y2 - y), x, 0, 0,
                      static_cast<UINT>(y2 - y), w->pixels.data() + static_cast<size_t>(y) * w->pitch,
                      reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
  }
  if (own) ReleaseDC(w->hwnd, own);
  // PlatformPollEvent and PlatformWaitEventMs read this to refresh live surfaces every 10 ms.
  w->lastPresent = ClockMs();
}

}  // namespace win32backend

// ---- Windows ---------------------------------------------------------------------
PlatformWindow* PlatformWindowCreate(const char* title, int32_t x, int32_t y, int32_t clientWidth,
                                     int32_t clientHeight, uint32_t style) {
  const ScreenInfo& screen = Screen();
  if (!RegisterWindowClass()) return nullptr;
  auto* w = new PlatformWindow;
  w->style = style;
  // Full-screen windows draw 8-bit pixels through their own colours; other windows draw in the
  // screen's format so no conversion is needed.
  w->format = (style & WINDOW_FULLSCREEN) ? SURFACE_FORMAT_8 : screen.format;
  w->bytesPerPixel = w->format == SURFACE_FORMAT_8 ? 1 : w->format == SURFACE_FORMAT_32 ? 4 : 2;
  w->winStyle = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
  if (style & WINDOW_CAPTION) w->winStyle |= WS_CAPTION;
  if (style & WINDOW_THIN_BORDER) w->winStyle |= WS_BORDER;
  if (style & WINDOW_THICK_FRAME) w->winExStyle |= WS_EX_DLGMODALFRAME;
  if (style & WINDOW_TOPMOST) w->winExStyle |= WS_EX_TOPMOST;
  // The requested client rectangle is turned into the outer rectangle for the chosen frame styles.
  RECT r = OuterRect(w, x, y, clientWidth, clientHeight);
  if (style & WINDOW_FULLSCREEN) {
    w->winStyle = WS_POPUP;
    w->winExStyle = WS_EX_TOPMOST;
    // Full-screen windows drop the frame and cover the whole screen, whatever client size was
    // asked for.
    r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  // The surface keeps the requested client size even for full-screen windows; Present scales it to
  // the screen.
  MakeSurface(w, clientWidth, clientHeight);
  // The window that started the player owns ours, so that it stays above it.
  HWND owner = nullptr;
  if (!(style & WINDOW_FULLSCREEN)) {
    owner = CallerOwner();
  } else if (!g_windows.empty()) {
    // A full-screen window is owned by the first of our windows, if any.
    owner = g_windows.front()->hwnd;
  }
  g_windows.push_back(w);  // the creation messages find it
  w->hwnd = CreateWindowExA(w->winExStyle, g_className, title ? title : "", w->winStyle, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, owner, nullptr, Instance(), nullptr);
  if (!w->hwnd) {
    g_windows.pop_back();
    delete w;
    // The class is released on failure only when no other window still uses it.
    if (g_windows.empty()) UnregisterWindowClass();
    return nullptr;
  }
  // Restore, size and maximise mean nothing for a window of a fixed size.
  if (HMENU menu = GetSystemMenu(w->hwnd, FALSE)) {
    // The grayed and enabled items at positions 0 and 3 swap on minimise and restore in
    // WindowProc's WM_SYSCOMMAND handling.
    for (UINT i : {0u, 2u, 4u}) EnableMenuItem(menu, i, MF_BYPOSITION | MF_GRAYED);
    for (UINT i : {1u, 3u}) EnableMenuItem(menu, i, MF_BYPOSITION | MF_ENABLED);
  }
  // Dropped files arrive as WM_DROPFILES, which WindowProc turns into drop events.
  DragAcceptFiles(w->hwnd, TRUE);
  return w;
}

void PlatformWindowDestroy(PlatformWindow* w) {
  if (!w) return;
  // Queued events naming this window are purged both before and after DestroyWindow, so no record
  // left in g_pending points at the freed window.
  for (auto it = g_pending.begin(); it != g_pending.end();)
    it = it->window == w ? g_pending.erase(it) : it + 1;
  HWND hwnd = w->hwnd;
  // Clearing hwnd first makes Present, FromHwnd and the other calls ignore this record while the
  // window is being torn down.
  w->hwnd = nullptr;
  if (hwnd) DestroyWindow(hwnd);
  g_windows.erase(std::remove(g_windows.begin(), g_windows.end(), w), g_windows.end());
  // What the destruction queued about it goes too.
  for (auto it = g_pending.begin(); it != g_pending.end();)
    it = it->window == w ? g_pending.erase(it) : it + 1;
  delete w;
  if (g_windows.empty()) UnregisterWindowClass();
}

void PlatformWindowSetTitle(PlatformWindow* w, const char* title) {
  if (w && w->hwnd) SetWindowTextA(w->hwnd, title ? title : "");
}

// Reports the frame's thickness on each side as the distance between the outer rectangle and the
// client area on screen. Every value is 0 without a window.
void PlatformWindowBorders(PlatformWindow* w, int32_t* left, int32_t* top, int32_t* right,
                           int32_t* bottom) {
  *left = *top = *right = *bottom = 0;
  if (!w || !w->hwnd) return;
  RECT outer{}, client{};
  GetWindowRect(w->hwnd, &outer);
  GetClientRect(w->hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(w->hwnd, &origin);
  *left = origin.x - outer.left;
  *top = origin.y - outer.top;
  *right = outer.right - (origin.x + client.right);
  *bottom = outer.bottom - (origin.y + client.bottom);
}

void PlatformWindowPlace(PlatformWindow* w, int32_t x, int32_t y, int32_t clientWidth,
                         int32_t clientHeight) {
  if (!w || !w->hwnd) return;
  MakeSurface(w, clientWidth, clientHeight);
  // The surface is still resized above, and Present scales it.
  if (w->style & WINDOW_FULLSCREEN) return;  // it covers the screen whatever its picture's size
  if (w->covering) {
    // While covering, the position is only remembered for when covering ends. The window stays
    // over the screen and is just repainted at the new size.
    w->backX = x;
    w->backY = y;
    InvalidateRect(w->hwnd, nullptr, FALSE);
    return;
  }
  const RECT r = OuterRect(w, x, y, clientWidth, clientHeight);
  SetWindowPos(w->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns false for full-screen windows and missing windows. Asking for the current state succeeds
// and does nothing.
bool PlatformWindowSetCovering(PlatformWindow* w, bool cover) {
  if (!w || !w->hwnd || (w->style & WINDOW_FULLSCREEN)) return false;
  if (w->covering == cover) return true;
  if (cover) {
    // The client origin is saved so that ending the cover can put the client area back where it
    // was.
    PlatformWindowClientOrigin(w, &w->backX, &w->backY);
    w->covering = true;
    // Caption, border and modal frame are stripped so that the client area fills the screen.
    // SWP_FRAMECHANGED makes the new styles take effect.
    SetWindowLongPtrA(w->hwnd, GWL_STYLE, static_cast<LONG_PTR>((w->winStyle & ~(WS_CAPTION | WS_BORDER)) | WS_POPUP));
    SetWindowLongPtrA(w->hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(w->winExStyle & ~WS_EX_DLGMODALFRAME));
    SetWindowPos(w->hwnd, HWND_TOP, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  } else {
    w->covering = false;
    // Setting GWL_STYLE replaces every bit, so WS_VISIBLE is carried over to keep a shown window
    // shown.
    SetWindowLongPtrA(w->hwnd, GWL_STYLE, static_cast<LONG_PTR>(w->winStyle | (IsWindowVisible(w->hwnd) ? WS_VISIBLE : 0)));
    SetWindowLongPtrA(w->hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(w->winExStyle));
    // The frame is rebuilt around the remembered origin and the current surface size, which
    // PlatformWindowPlace may have changed while covering.
    const RECT r = OuterRect(w, w->backX, w->backY, w->width, w->height);
    SetWindowPos(w->hwnd, (w->winExStyle & WS_EX_TOPMOST) ? HWND_TOPMOST : HWND_NOTOPMOST, r.left, r.top,
                 r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
  }
  InvalidateRect(w->hwnd, nullptr, FALSE);
  return true;
}

bool PlatformWindowCovering(PlatformWindow* w) { return w && w->covering; }

void PlatformWindowClientOrigin(PlatformWindow* w, int32_t* x, int32_t* y) {
  // Without a window, the origin is reported as (0, 0).
  POINT origin{0, 0};
  if (w && w->hwnd) ClientToScreen(w->hwnd, &origin);
  *x = origin.x;
  *y = origin.y;
}

// Reports the surface size, which for full-screen or covering windows differs from the on-screen
// client area.
void PlatformWindowClientSize(PlatformWindow* w, int32_t* width, int32_t* height) {
  *width = w ? w->width : 0;
  *height = w ? w->height : 0;
}

void PlatformWindowShow(PlatformWindow* w) {
  if (!w || !w->hwnd) return;
  // A full-screen window is also forced topmost over the whole screen, in case the display mode
  // changed since creation.
  ShowWindow(w->hwnd, (w->style & WINDOW_FULLSCREEN) ? SW_SHOW : SW_SHOWNORMAL);
  if (w->style & WINDOW_FULLSCREEN)
    SetWindowPos(w->hwnd, HWND_TOPMOST, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                 SWP_SHOWWINDOW);
  // UpdateWindow paints at once, so the first WM_PAINT draws the surface before the call returns.
  UpdateWindow(w->hwnd);
  w->visible = true;
}

void PlatformWindowHide(PlatformWindow* w) {
  if (!w || !w->hwnd) return;
  ShowWindow(w->hwnd, SW_HIDE);
  w->visible = false;
}

void PlatformWindowMinimise(PlatformWindow* w) {
  if (w && w->hwnd) ShowWindow(w->hwnd, SW_MINIMIZE);
}

void PlatformWindowActivate(PlatformWindow* w) {
  if (!w || !w->hwnd) return;
  SetForegroundWindow(w->hwnd);
  SetActiveWindow(w->hwnd);
  SetFocus(w->hwnd);
}

bool PlatformWindowVisible(PlatformWindow* w) {
  // Our flag and the system's state must both agree; a minimised window counts as not visible.
  return w && w->hwnd && w->visible && IsWindowVisible(w->hwnd) && !IsIconic(w->hwnd);
}

void PlatformWindowInvalidate(PlatformWindow* w) {
  if (w && w->hwnd) InvalidateRect(w->hwnd, nullptr, FALSE);
}

// Returns null when the focus belongs to no window of ours.
PlatformWindow* PlatformFocusWindow() { return FromHwnd(GetFocus()); }

// ---- Client surface ----------------------------------------------------------------
bool PlatformSurfaceLock(PlatformWindow* w, SurfaceLock* lock) {
  if (!w || w->pixels.empty()) return false;
  // Hands out the surface memory itself. Unlock or Refresh must follow for changes to reach the
  // screen.
  lock->pixels = w->pixels.data();
  lock->pitch = w->pitch;
  lock->width = w->width;
  lock->height = w->height;
  lock->format = w->format;
  lock->bytesPerPixel = w->bytesPerPixel;
  return true;
}

void PlatformSurfaceUnlock(PlatformWindow* w, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Unlike Present, a zero size here means nothing changed, so nothing is drawn.
  if (!w || width <= 0 || height <= 0) return;
  Present(w, nullptr, x, y, width, height);
}

void PlatformSurfaceRefresh(PlatformWindow* w) {
  if (w) Present(w, nullptr, 0, 0, 0, 0);
}

void PlatformSurfaceSetLive(PlatformWindow* w, bool live) {
  // A live surface is redrawn by the event poll and the wait every 10 ms, without waiting for
  // unlocks.
  if (w) w->live = live;
}

void PlatformSurfaceSetColours(PlatformWindow* w, const uint8_t* bgrx) {
  // The caller must supply 256 blue, green, red, reserved quads (1024 bytes). Only full-screen
  // windows use them.
  if (w) std::memcpy(w->colours, bgrx, sizeof w->colours);
}

bool PlatformSurfaceReadRgb(PlatformWindow* w, uint8_t* rgb, int32_t width, int32_t height) {
  // The buffer must match the surface size exactly. It is filled with tightly packed 3-byte rows,
  // without the surface's row padding.
  if (!w || w->pixels.empty() || width != w->width || height != w->height) return false;
  uint8_t quads[1024];
  SurfaceQuads(w, quads);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = w->pixels.data() + static_cast<size_t>(y) * w->pitch;
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* d = rgb + (static_cast<size_t>(y) * width + x) * 3;
      uint32_t r, g, b;
      PixelRgb(w, quads, src, x, &r, &g, &b);
      d[0] = static_cast<uint8_t>(r);
      d[1] = static_cast<uint8_t>(g);
      d[2] = static_cast<uint8_t>(b);
    }
  }
  // The overlay is blended into the copy, so the result matches what the screen shows.
  OverlayOnRgb(w->overlay, rgb, width, height);
  return true;
}

void PlatformWindowSetOverlay(PlatformWindow* w, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                              int32_t height) {
  if (!w) return;
  // OverlayReplace reports the area that changed, covering the old and new overlay, and only that
  // area is redrawn.
  const OverlayArea damage = OverlayReplace(&w->overlay, argb, x, y, width, height);
  if (damage.width > 0 && damage.height > 0) Present(w, nullptr, damage.x, damage.y, damage.width, damage.height);
}
