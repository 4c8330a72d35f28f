// The dummy backend's process part on Windows, where posix/desktop cannot
// build: the wait's wake is an event, stop requests come as console control
// events, and there is no file chooser. The suites that play on the dummy
// backend then run under Windows as they do on Linux.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <string>

#include "platform/message.h"
#include "platform/posix/desktop/backend_hooks.h"
#include "platform/posix/desktop/wake.h"
#include "platform/stop_signals.h"
#include "platform/window.h"

namespace {

std::atomic<bool> g_woken{false};
std::atomic<int> g_pending{0};

HANDLE WakeEvent() {
  static HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return wake;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  const int sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  int none = 0;
  // A second request while the first is still open ends the process at once.
  if (!g_pending.compare_exchange_strong(none, sig)) ExitProcess(0xC000013A);
  PlatformWakeFromSignal();
  return TRUE;
}

}  // namespace

bool WakePending() { return g_woken.load(); }

bool WakeWaitMs(uint32_t ms) {
  HANDLE wake = WakeEvent();
  if (!wake) return false;
  if (!g_woken.load()) WaitForSingleObject(wake, ms);
  return true;
}

void WakeTake() {
  g_woken.store(false);
  if (HANDLE wake = WakeEvent()) ResetEvent(wake);
}

void PlatformWakeFromSignal() {
  g_woken.store(true);
  if (HANDLE wake = WakeEvent()) SetEvent(wake);
}

void StopSignalsInstall() {
  BackendKeepSignals();
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

int StopSignalPending() { return g_pending.load(); }

void StopSignalsModal(bool) {}

void StopSignalsFinish() {
  if (!g_pending.load()) return;
  BackendShutdown();
  ExitProcess(0xC000013A);
}

std::string ChooseMovieFile(const char*) { return std::string(); }
