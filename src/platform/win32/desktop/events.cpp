// Events of the Win32 backend: the window procedure turns window messages
// into plain records; the poll pumps the thread's messages and the wait
// sleeps until a message, a wake or the time comes.
#include "platform/win32/desktop/win32_internal.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/wide.h"

using namespace win32backend;

namespace win32backend {
std::deque<WindowEvent> g_pending;
}  // namespace win32backend

namespace {

constexpr UINT kVkF1 = VK_F1, kVkF10 = VK_F10;

void Queue(WindowEventType type, PlatformWindow* w) {
  WindowEvent e{};
  e.type = type;
  e.window = w;
  g_pending.push_back(e);
}

bool Held(int vk) { return GetKeyState(vk) < 0; }

// Keys that the playback loop takes from key-down messages; the others come
// back as characters through the default handling.
bool QueuedKeyDown(UINT vk) {
  return (vk >= kVkF1 && vk <= kVkF10) || (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT ||
         vk == VK_DELETE;
}

void QueueKey(PlatformWindow* w, UINT vk, bool alt) {
  WindowEvent e{};
  e.type = WINDOW_EVENT_KEY_DOWN;
  e.window = w;
  e.virtualKey = vk;
  e.shift = Held(VK_SHIFT);
  e.ctrl = Held(VK_CONTROL);
  e.alt = alt;
  g_pending.push_back(e);
}

void QueueMouse(PlatformWindow* w, WindowEventType type, int32_t x, int32_t y, bool gained, int32_t clicks) {
  WindowEvent e{};
  e.type = type;
  e.window = w;
  e.x = x;
  e.y = y;
  ClientToSurface(w, &e.x, &e.y);
  e.gained = gained;
  e.clicks = clicks;
  g_pending.push_back(e);
}

void QueueDrops(PlatformWindow* w, HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    if (DragQueryFileW(drop, i, &path[0], length + 1) != length) continue;
    path.resize(length);
    WindowEvent e{};
    e.type = WINDOW_EVENT_DROP;
    e.window = w;
    e.text = Utf8FromWide(path.c_str());
    if (!e.text.empty()) g_pending.push_back(std::move(e));
  }
  DragFinish(drop);
}

}  // namespace

namespace win32backend {

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  PlatformWindow* w = FromHwnd(hwnd);
  if (!w) return DefWindowProcA(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_CLOSE:
      Queue(WINDOW_EVENT_CLOSE, w);
      return 0;
    case WM_QUERYENDSESSION:
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Present(w, dc, 0, 0, 0, 0);
      EndPaint(hwnd, &ps);
      Queue(WINDOW_EVENT_EXPOSED, w);
      return 0;
    }
    case WM_MOVE: {
      if ((w->style & WINDOW_FULLSCREEN) || w->covering) break;
      POINT origin{0, 0};
      ClientToScreen(hwnd, &origin);
      WindowEvent e{};
      e.type = WINDOW_EVENT_MOVED;
      e.window = w;
      e.x = origin.x;
      e.y = origin.y;
      g_pending.push_back(e);
      break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      WindowEvent e{};
      e.type = WINDOW_EVENT_FOCUS;
      e.window = w;
      e.gained = msg == WM_SETFOCUS;
      g_pending.push_back(e);
      break;
    }
    case WM_KEYDOWN: {
      const UINT vk = static_cast<UINT>(wp);
      QueueKey(w, vk, false);
      if (QueuedKeyDown(vk)) return 0;
      break;
    }
    case WM_SYSKEYDOWN: {
      // F10 is a system key even without Alt; Alt+F4 must not become a close
      // request here, since the loop already takes it as one.
      const UINT vk = static_cast<UINT>(wp);
      if ((vk >= kVkF1 && vk <= kVkF10) || vk == VK_RETURN) {
        QueueKey(w, vk, (lp & (1 << 29)) != 0);
        return 0;
      }
      break;
    }
    case WM_SYSCHAR:
      // Alt+Enter is the player's (full screen), not a reason to beep.
      if (wp == VK_RETURN) return 0;
      break;
    case WM_DROPFILES:
      QueueDrops(w, reinterpret_cast<HDROP>(wp));
      return 0;
    case WM_MOUSEMOVE:
      QueueMouse(w, WINDOW_EVENT_MOUSE_MOVE, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), (wp & MK_LBUTTON) != 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // A drag on the bar goes on outside the window.
      SetCapture(hwnd);
      QueueMouse(w, WINDOW_EVENT_MOUSE_BUTTON, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), true,
                 msg == WM_LBUTTONDBLCLK ? 2 : 1);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      QueueMouse(w, WINDOW_EVENT_MOUSE_BUTTON, GET_X_LPARAM(lp), GET_Y_LPARAM(lp), false, 1);
      return 0;
    case WM_MOUSEWHEEL: {
      // High-resolution wheels send parts of a step: they add up.
      w->wheelRest += GET_WHEEL_DELTA_WPARAM(wp);
      const int32_t steps = w->wheelRest / WHEEL_DELTA;
      w->wheelRest -= steps * WHEEL_DELTA;
      if (!steps) return 0;
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};  // the screen's
      ScreenToClient(hwnd, &p);
      WindowEvent e{};
      e.type = WINDOW_EVENT_WHEEL;
      e.window = w;
      e.x = p.x;
      e.y = p.y;
      ClientToSurface(w, &e.x, &e.y);
      e.wheel = steps;
      g_pending.push_back(e);
      return 0;
    }
    case WM_CHAR: {
      WindowEvent e{};
      e.type = WINDOW_EVENT_CHAR;
      e.window = w;
      e.character = static_cast<uint32_t>(wp) & 0xFF;
      e.shift = Held(VK_SHIFT);
      e.ctrl = Held(VK_CONTROL);
      g_pending.push_back(e);
      return 0;
    }
    case WM_SYSCOMMAND: {
      HMENU menu = GetSystemMenu(hwnd, FALSE);
      const WPARAM command = wp & 0xFFF0;
      if (menu && command == SC_MINIMIZE) {
        EnableMenuItem(menu, 0, MF_BYPOSITION | MF_ENABLED);
        EnableMenuItem(menu, 3, MF_BYPOSITION | MF_GRAYED);
      } else if (menu && command == SC_RESTORE) {
        EnableMenuItem(menu, 0, MF_BYPOSITION | MF_GRAYED);
        EnableMenuItem(menu, 3, MF_BYPOSITION | MF_ENABLED);
      }
      break;
    }
    case WM_SIZE:
      if (wp == SIZE_MINIMIZED && !w->minimised) {
        w->minimised = true;
        Queue(WINDOW_EVENT_MINIMISED, w);
      } else if (wp == SIZE_RESTORED && w->minimised) {
        w->minimised = false;
        Queue(WINDOW_EVENT_RESTORED, w);
      }
      break;
    case WM_NCHITTEST:
      // A full-screen picture cannot be dragged about.
      if ((w->style & WINDOW_FULLSCREEN) || w->covering) return HTCLIENT;
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace win32backend

// ---- Events ----------------------------------------------------------------------
bool PlatformPollEvent(WindowEvent* event) {
  for (PlatformWindow* w : g_windows)
    if (w->live && ClockMs() - w->lastPresent >= 10) Present(w, nullptr, 0, 0, 0, 0);
  MSG msg;
  while (g_pending.empty() && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_pending.empty()) return false;
  *event = g_pending.front();
  g_pending.pop_front();
  return true;
}

void PlatformWake() { SetEvent(WakeEvent()); }

void PlatformWakeFromSignal() { SetEvent(WakeEvent()); }

void PlatformWaitEventMs(uint32_t ms) {
  // A live surface is refreshed by the event polls: wake for its next refresh.
  for (PlatformWindow* w : g_windows) {
    if (!w->live) continue;
    const uint32_t since = ClockMs() - w->lastPresent;
    ms = std::min(ms, since >= 10 ? 0u : 10 - since);
  }
  if (ms == 0 || !g_pending.empty()) return;
  if (!ClockIsRealTime()) {
    SleepMs(ms);
    return;
  }
  // Messages already waiting end the wait at once, as do new ones, the wake
  // event (auto-reset: taken by this wait) and the time.
  HANDLE wake = WakeEvent();
  MsgWaitForMultipleObjectsEx(1, &wake, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}
