/*
 * Opens the place a program's output goes and, for regular files, keeps a half-written file from
 * ever replacing the target. OpenOutput refuses any output that is one of the inputs. It hands
 * back named descriptors as they are and opens FIFOs, devices and sockets directly. Otherwise it
 * creates a hidden temporary file beside the target and records its name in a fixed table, which
 * the signal handler installed by InstallOutputCleanup uses to unlink it. CommitOutput syncs,
 * closes and renames that file over the target, while AbandonOutput closes and deletes it.
 */
#include "media/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vexmedia {

namespace {

// Temporary names the signal handler removes. Fixed storage: the handler may
// only touch what needs no allocation or lock.
constexpr int kSlots = 64;
char g_tempNames[kSlots][PATH_MAX];
std::atomic<bool> g_slotUsed[kSlots];
mode_t g_createMode = 0644;

// Claims the first free slot with a compare-exchange so two threads cannot take the same one. It
// returns -1 for a path too long to store or when all 64 slots are taken; that temporary file is
// still used, but a signal will not remove it.
int RegisterTemp(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slotUsed[i].load() && g_slotUsed[i].compare_exchange_strong(expected, true)) {
      // Mark the name empty while it is being written, so a signal never sees half of it.
      g_tempNames[i][0] = '\0';
      std::memcpy(g_tempNames[i], path.c_str(), path.size() + 1);
      return i;
    }
  }
  return -1;
}

void ReleaseTemp(int slot) {
  if (slot < 0) return;
  g_tempNames[slot][0] = '\0';
  g_slotUsed[slot].store(false);
}

// After unlinking every registered name, it restores the default action and raises the signal
// again, so the process still ends by that signal.
void RemoveTempsAndDie(int sig) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_slotUsed[i].load() && g_tempNames[i][0]) ::unlink(g_tempNames[i]);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string Errno() { return std::strerror(errno); }

// "/dev/stdout", "/dev/fd/N", "/proc/self/fd/N": the descriptor they stand for, else -1.
int NamedDescriptor(const std::string& path) {
  if (path == "-" || path == "/dev/stdout") return 1;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) == 0 && path.size() > n) {
      char* end = nullptr;
      // For example "/dev/fd/3" gives 3, while "/dev/fd/3x" or "/dev/fd/-1" fall through to -1.
      long fd = std::strtol(path.c_str() + n, &end, 10);
      if (*end == '\0' && fd >= 0 && fd < INT_MAX) return static_cast<int>(fd);
    }
  }
  return -1;
}

}  // namespace

void InstallOutputCleanup() {
  // The umask can only be read by setting it, so it is set to 0 and put back at once; a mask of
  // 022 gives a creation mode of 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  g_createMode = 0666 & ~mask;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = RemoveTempsAndDie;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool OpenOutput(const std::string& path, const std::vector<std::string>& inputs, bool force, OutputFile* out,
                std::string* error) {
  *out = OutputFile{};
  if (path.empty()) {
    *error = "no output name";
    return false;
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    for (const std::string& in : inputs) {
      struct stat si;
      // Device and inode are compared rather than names, so another path or a hard link to an
      // input is also caught.
      if (::stat(in.c_str(), &si) == 0 && si.st_dev == st.st_dev && si.st_ino == st.st_ino) {
        *error = "is also an input; refusing to write over it";
        return false;
      }
    }
  }
  const int named = NamedDescriptor(path);
  if (named >= 0) {
    struct stat sn;
    if (::fstat(named, &sn) != 0) {
      *error = Errno();
      return false;
    }
    for (const std::string& in : inputs) {
      struct stat si;
      // Only a regular file behind the descriptor can be an input, so pipes and terminals skip
      // this check.
      if (S_ISREG(sn.st_mode) && ::stat(in.c_str(), &si) == 0 && si.st_dev == sn.st_dev && si.st_ino == sn.st_ino) {
        *error = "is also an input; refusing to write over it";
        return false;
      }
    }
    // ownsFd is not set here, so CommitOutput and AbandonOutput leave this descriptor open.
    out->fd = named;
    return true;
  }
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
    // Special files are written in place, with no temporary file and no rename.
    out->fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out->fd < 0) {
      *error = Errno();
      return false;
    }
    out->ownsFd = true;
    return true;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    *error = "is a folder";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    *error = "is not a regular file";
    return false;
  }
  if (exists && !force) {
    *error = "already exists (use --force to replace it)";
    return false;
  }
  // A symlink stays: its target is what gets replaced.
  std::string target = path;
  if (exists) {
    char resolved[PATH_MAX];
    // Resolving the path places the temporary file beside a symlink's target, so the rename
    // replaces the target and keeps the link; if resolving fails, the path is used as given.
    if (::realpath(path.c_str(), resolved)) target = resolved;
  }
  const size_t slash = target.find_last_of('/');
  // "a/b.mkv" gives "a/.b.mkv.XXXXXX" and "/b.mkv" gives "//.b.mkv.XXXXXX"; staying in the same
  // folder keeps the later rename on one filesystem.
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // Blocked while the name is created and registered, so a signal can never
  // strike between the two and leave the file behind.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  int slot = -1;
  if (fd >= 0) slot = RegisterTemp(name.data());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    *error = Errno();
    return false;
  }
  ::fchmod(fd, exists ? (st.st_mode & 07777) : g_createMode);
  out->fd = fd;
  out->ownsFd = true;
  out->seekable = true;
  out->finalPath = target;
  out->tempPath = name.data();
  out->slot = slot;
  return true;
}

bool CommitOutput(OutputFile* out, std::string* error) {
  bool ok = true;
  if (out->ownsFd && out->fd >= 0) {
    // EINVAL is tolerated, since some files cannot be synced; any other failure unlinks the
    // temporary file and leaves the target untouched.
    if (!out->tempPath.empty() && ::fsync(out->fd) != 0 && errno != EINVAL) ok = false;
    if (::close(out->fd) != 0) ok = false;
    if (!ok) *error = Errno();
  }
  out->fd = -1;
  if (!out->tempPath.empty()) {
    if (ok && ::rename(out->tempPath.c_str(), out->finalPath.c_str()) != 0) {
      *error = Errno();
      ok = false;
    }
    if (!ok) ::unlink(out->tempPath.c_str());
    ReleaseTemp(out->slot);
    out->slot = -1;
    out->tempPath.clear();
  }
  return ok;
}

void AbandonOutput(OutputFile* out) {
  if (out->ownsFd && out->fd >= 0) ::close(out->fd);
  out->fd = -1;
  if (!out->tempPath.empty()) {
    ::unlink(out->tempPath.c_str());
    ReleaseTemp(out->slot);
    out->slot = -1;
    out->tempPath.clear();
  }
}

}  // namespace vexmedia
