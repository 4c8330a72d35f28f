// The file chooser on Linux: zenity, where it is installed and a display is
// there to show it on.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/message.h"

// Handed to posix_spawn so that zenity gets the player's environment, DISPLAY and WAYLAND_DISPLAY
// included.
extern char** environ;

namespace {

// Tries each colon-separated folder of PATH in order and returns the first executable match. An
// empty entry, as in "a::b" or a trailing colon, stands for the current folder. Returns empty when
// PATH is unset or nothing matches.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  const std::string folders = path;
  size_t start = 0;
  // The <= lets a trailing colon give one last empty entry; start passes the size only after the
  // final entry.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string ChooseMovieFile(const char* title) {
  // Without a display zenity has nowhere to draw, so nothing is spawned.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return {};
  const std::string zenity = OnPath("zenity");
  if (zenity.empty()) return {};
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end, which carries the chosen path.
  // Both original pipe ends are then closed there, and zenity's own messages go to /dev/null.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string titleArg = std::string("--title=") + (title ? title : "Open");
  const char* argv[] = {"zenity", "--file-selection", titleArg.c_str(),
                        "--file-filter=Vexilo movies | *.vxl *.VXL *.Vxl", "--file-filter=All files | *", nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, zenity.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string chosen;
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Reading goes on past 64 KiB so that zenity never blocks on a full pipe, but anything
      // beyond that is dropped.
      if (chosen.size() < 65536) chosen.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  int status = 0;
  // The child is reaped only after the pipe has been drained, so zenity cannot stall while writing
  // a long path.
  if (spawned != 0) return {};
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Cancelled (status 1) or gone wrong: no file.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
  // One file only: a name holding a line break is none the player can take.
  if (chosen.find('\n') != std::string::npos) return {};
  return chosen;
}
