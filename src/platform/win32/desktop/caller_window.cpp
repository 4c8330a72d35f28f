// The window that started the player ("/#"): greeted at the start, sent the
// end report at the end. A caller that stopped answering must not hold the
// player, so every message to it gives up after a while.
#include "platform/caller_window.h"

#include <cstring>

#include "platform/win32/desktop/win32_internal.h"

namespace {

HWND g_caller = nullptr;

constexpr UINT kGreeting = 0x2723;
constexpr LRESULT kDeclined = 0x2323;
constexpr UINT kCallerTimeoutMs = 10000;
constexpr char kCallerTitle[] = "Vexilo for Windows";

HWND ToHwnd(int32_t window) { return reinterpret_cast<HWND>(static_cast<intptr_t>(window)); }

}  // namespace

namespace win32backend {
// A handle that names no window would make every window it owns fail to open.
HWND CallerOwner() { return g_caller && IsWindow(g_caller) ? g_caller : nullptr; }
}  // namespace win32backend

int32_t CallerWindowGreet(int32_t window) {
  g_caller = nullptr;
  if (window == 0) return 0;
  HWND hwnd = ToHwnd(window);
  char title[31] = {};
  GetWindowTextA(hwnd, title, sizeof title);
  if (std::strncmp(title, kCallerTitle, sizeof kCallerTitle - 1) == 0) {
    DWORD_PTR reply = 0;
    if (SendMessageTimeoutA(hwnd, kGreeting, 0, 0, SMTO_ABORTIFHUNG, kCallerTimeoutMs, &reply) &&
        static_cast<LRESULT>(reply) == kDeclined)
      return 0;
  }
  g_caller = hwnd;
  return window;
}

void CallerWindowReport(int32_t window, uint32_t tag, const void* data, uint32_t length) {
  HWND hwnd = ToHwnd(window);
  if (window == 0 || !IsWindow(hwnd)) return;
  COPYDATASTRUCT copy{};
  copy.dwData = tag;
  copy.cbData = length;
  copy.lpData = const_cast<void*>(data);
  DWORD_PTR reply = 0;
  SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_ABORTIFHUNG,
                      kCallerTimeoutMs, &reply);
}
