/*
 * Wakes the playback loop's wait from a signal handler through an atomic flag and a non-blocking
 * self-pipe. WakeWaitMs opens the pipe on first use and polls its read end. PlatformWakeFromSignal
 * sets the flag and writes one byte. WakeTake clears the flag and drains the pipe.
 */
#include "platform/posix/desktop/wake.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

#include "platform/window.h"

namespace {

std::atomic<bool> g_woken{false};
std::atomic<int> g_wakeWrite{-1};
int g_wakeRead = -1;

void OpenWakePipe() {
  if (g_wakeRead >= 0) return;
  int fds[2];
  if (pipe(fds) != 0) return;
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  g_wakeRead = fds[0];
  g_wakeWrite.store(fds[1]);
}

}  // namespace

bool WakePending() { return g_woken.load(); }

bool WakeWaitMs(uint32_t ms) {
  OpenWakePipe();
  if (g_wakeRead < 0) return false;
  // A wake that is already flagged skips the poll, so a signal before the wait does not cost a
  // full timeout.
  if (!g_woken.load()) {
    pollfd p{g_wakeRead, POLLIN, 0};
    // A signal ends the wait too (EINTR): the caller looks for a stop request.
    poll(&p, 1, static_cast<int>(ms));
  }
  return true;
}

void WakeTake() {
  g_woken.store(false);
  if (g_wakeRead < 0) return;
  char sink[64];
  while (read(g_wakeRead, sink, sizeof sink) > 0) {
  }
}

void PlatformWakeFromSignal() {
  g_woken.store(true);
  const int fd = g_wakeWrite.load();
  if (fd >= 0) {
    const char b = 1;
    const ssize_t n = write(fd, &b, 1);  // a full pipe is awake already
    (void)n;
  }
}
