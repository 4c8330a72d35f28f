#include "platform/stop_signals.h"

#include "platform/posix/desktop/backend_hooks.h"
#include "platform/window.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <atomic>
#include <new>
#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t g_pending = 0;
volatile std::sig_atomic_t g_modal = 0;

// A box may be drawn by a process of its own (SDL forks one under X11), which
// would stay on the screen after the player ended. A process forked while a
// box is up dies with the player: the kernel kills it when the player goes,
// and the stop signal's path kills it at once. Its number is written by the
// child into a page shared with the player, as the fork's result stays in SDL.
pid_t g_forkParent = 0;
std::atomic<pid_t>* g_boxProcess = nullptr;

void BeforeFork() { g_forkParent = getpid(); }

void InForkedChild() {
  if (!g_modal) return;
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The player may have gone before the line above.
  if (getppid() != g_forkParent) _exit(1);
#endif
  if (g_boxProcess) g_boxProcess->store(getpid());
}

void KillBoxProcess() {
  if (!g_boxProcess) return;
  const pid_t box = g_boxProcess->load();
  if (box > 0 && box != getpid()) kill(box, SIGKILL);
}

void EndNow(int sig) {
  KillBoxProcess();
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
  BackendKeepSignals();
  Install(SIGINT);
  Install(SIGTERM);
  static bool forkWatched = false;
  if (!forkWatched) {
    forkWatched = true;
    void* page = mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) g_boxProcess = new (page) std::atomic<pid_t>(0);
    pthread_atfork(&BeforeFork, nullptr, &InForkedChild);
  }
}

int StopSignalPending() { return g_pending; }

void StopSignalsModal(bool on) {
  // The box's own process has ended (and been waited for) when it closes.
  if (!on && g_boxProcess) g_boxProcess->store(0);
  g_modal = on ? 1 : 0;
}

void StopSignalsFinish() {
  int sig = g_pending;
  if (!sig) return;
  BackendShutdown();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  // Not reached for SIGINT and SIGTERM under their default action.
  std::_Exit(128 + sig);
}
