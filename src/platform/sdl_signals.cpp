#include "platform/stop_signals.h"
#include "platform/sdl_window.h"

#include <SDL.h>

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_modal = 0;

void EndNow(int sig) {
  std::signal(sig, SIG_DFL);
  // Delivered when the handler returns (the signal is blocked inside it).
  std::raise(sig);
}

void OnStopSignal(int sig) {
  if (g_modal || g_pending) {
    EndNow(sig);
    return;
  }
  g_pending = sig;
  PlatformWakeFromSignal();  // the playback loop's wait ends to see it
}

void Install(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void StopSignalsInstall() {
  // SDL's own handlers turn both signals into a quit event, which a loop that
  // does not ask for it never sees; ours are in place before any SDL start.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Install(SIGINT);
  Install(SIGTERM);
}

int StopSignalPending() { return g_pending; }

void StopSignalsModal(bool on) { g_modal = on ? 1 : 0; }

void StopSignalsFinish() {
  int sig = g_pending;
  if (!sig) return;
  SDL_Quit();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  // Not reached for SIGINT and SIGTERM under their default action.
  std::_Exit(128 + sig);
}

void StopSignalsResetForTesting() { g_pending = 0; }
