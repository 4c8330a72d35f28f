// Stop requests on Windows come as console control events: Ctrl+C and
// Ctrl+Break, and the console's close, log-off and shut-down. They arrive on a
// thread of the system's; the playback loop sees the request, closes the
// sound devices, the window and the display mode it set, and the process
// then ends with the status an interrupted console program has.
#include "platform/stop_signals.h"

#include <csignal>
#include <cstdio>

#include "platform/win32/desktop/win32_internal.h"

namespace {

volatile LONG g_pending = 0;
volatile LONG g_modal = 0;
HANDLE g_finished = nullptr;  // set once the loop has cleaned up

// The status of a console program ended by Ctrl+C.
constexpr UINT kInterruptedStatus = 0xC000013A;

BOOL WINAPI OnConsoleControl(DWORD type) {
  const LONG sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  // While a box is up nothing looks at the request: end now, as a second
  // request does.
  if (g_modal || InterlockedCompareExchange(&g_pending, sig, 0) != 0) ExitProcess(kInterruptedStatus);
  PlatformWakeFromSignal();
  // The console's close, log-off and shut-down end the process as soon as
  // this returns: give the loop a moment to close what it opened first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    if (g_finished) WaitForSingleObject(g_finished, 4000);
  }
  return TRUE;
}

// A desktop program has no console of its own: started from one, it takes
// that console, so that Ctrl+C there reaches it and its texts appear there
// (unless they already go to a file or pipe).
void AttachParentConsole() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const bool redirected = err != nullptr && err != INVALID_HANDLE_VALUE;
  if (GetConsoleWindow() || !AttachConsole(ATTACH_PARENT_PROCESS) || redirected) return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

namespace win32backend {
HANDLE WakeEvent() {
  static HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return wake;
}
}  // namespace win32backend

void StopSignalsInstall() {
  AttachParentConsole();
  win32backend::WakeEvent();
  if (!g_finished) g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

int StopSignalPending() { return static_cast<int>(g_pending); }

void StopSignalsModal(bool on) { InterlockedExchange(&g_modal, on ? 1 : 0); }

void StopSignalsFinish() {
  if (!g_pending) return;
  if (g_finished) SetEvent(g_finished);
  ExitProcess(kInterruptedStatus);
}
