#include "vex/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vex/output_file_parts.h"
#include "vex/tool_common.h"

namespace {

using outputparts::g_stdoutReported;
using outputparts::IsStandardInput;
using outputparts::Named;
using outputparts::Reason;

// The temporary files in flight, for the signal handler: it may only use what
// is async-signal-safe, so the names live in fixed storage. Enough for the
// most jobs `vex export` runs at once.
constexpr int kTempSlots = 64;
char g_tempNames[kTempSlots][PATH_MAX];
std::atomic<bool> g_tempUsed[kTempSlots];

void RemoveTemps() {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i].load() && g_tempNames[i][0]) ::unlink(g_tempNames[i]);
  }
}

// Ends the program as the signal would have, after the temporary files.
void RemoveTempsAndDie(int sig) {
  RemoveTemps();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// An abort or a crash leaves no temporary file either. Whoever handled the
// signal before (the default core dump, a sanitizer's report) still does:
// a fault the processor raised strikes again on return, a sent one is raised.
constexpr int kFaults[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_beforeFault[sizeof kFaults / sizeof kFaults[0]];

void RemoveTempsAndPassOn(int sig, siginfo_t* info, void*) {
  RemoveTemps();
  for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
    if (kFaults[i] == sig) ::sigaction(sig, &g_beforeFault[i], nullptr);
  }
  if (sig != SIGABRT && info && info->si_code > 0) return;
  ::raise(sig);
}

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old{};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // keep nohup's choice
      struct sigaction action{};
      action.sa_handler = RemoveTempsAndDie;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
    for (size_t i = 0; i < sizeof kFaults / sizeof kFaults[0]; ++i) {
      struct sigaction& old = g_beforeFault[i];
      if (::sigaction(kFaults[i], nullptr, &old) != 0 || (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN))
        continue;
      struct sigaction action{};
      action.sa_sigaction = RemoveTempsAndPassOn;
      action.sa_flags = SA_SIGINFO | SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      ::sigaction(kFaults[i], &action, nullptr);
    }
  });
}

int TakeSlot(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    bool expected = false;
    if (!g_tempUsed[i].load() && g_tempUsed[i].compare_exchange_strong(expected, true)) {
      // Empty while it is being written, so a signal never sees half a name.
      g_tempNames[i][0] = '\0';
      std::memcpy(g_tempNames[i] + 1, name.c_str() + 1, name.size());
      std::atomic_signal_fence(std::memory_order_seq_cst);
      g_tempNames[i][0] = name[0];
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  g_tempNames[slot][0] = '\0';
  g_tempUsed[slot].store(false);
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from `path` to the name that is finally written (it
// need not exist yet). False on a loop of links.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = at;
      return true;
    }
    std::vector<char> link(PATH_MAX + 1);
    const ssize_t n = ::readlink(at.c_str(), link.data(), PATH_MAX);
    if (n <= 0) return false;
    std::string next(link.data(), static_cast<size_t>(n));
    at = next[0] == '/' ? next : Folder(at) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

// "/dev/stdout", "/dev/fd/N", "/proc/self/fd/N": the descriptor they stand for, else -1.
int NamedDescriptor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.size() > n && path.compare(0, n, prefix) == 0) {
      char* end = nullptr;
      errno = 0;
      const long fd = std::strtol(path.c_str() + n, &end, 10);
      if (*end == '\0' && errno == 0 && fd >= 0 && fd < INT_MAX) return static_cast<int>(fd);
    }
  }
  return -1;
}

// An input's file: "-" and the names of a descriptor are what that descriptor
// has open (standard input read from a file is that file, whatever the command
// did with it since), anything else the file the name leads to.
bool StatInput(const std::string& input, struct stat* st) {
  const int fd = IsStandardInput(input) ? 0 : NamedDescriptor(input);
  return fd >= 0 ? ::fstat(fd, st) == 0 : ::stat(input.c_str(), st) == 0;
}

bool SameAs(const std::string& input, const struct stat& sb) {
  struct stat sa;
  return StatInput(input, &sa) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Which input the file `st` is, named for a message ("standard input" for that
// one); empty when it is none of them. Standard input read from a file is an
// input whether or not the command names it: a command may have copied it
// elsewhere and read the copy.
std::string InputItIs(const struct stat& st, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    if (SameAs(input, st)) return IsStandardInput(input) ? "standard input" : input;
  }
  struct stat in;
  if (::fstat(0, &in) == 0 && S_ISREG(in.st_mode) && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
    return "standard input";
  }
  return "";
}

// How a file system (or a sandbox's filter) says it cannot do a way of renaming.
// EMLINK too: file systems without hard links say so (the WebAssembly build's
// among them), as does one whose link count is full.
bool CannotDoThat(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM ||
         error == EMLINK;
}

}  // namespace

int RenameWithoutReplacing(const std::string& from, const std::string& to, int firstWay) {
  if (firstWay <= 0) {
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!CannotDoThat(errno)) return errno;
#endif
  }
  if (firstWay <= 1) {
    // A second name for the file, made only where none is; then the first goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    if (!CannotDoThat(errno)) return errno;
  }
  // Neither can be done here: the name is looked at just before, which leaves
  // a moment in which another program's new file could still be replaced.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void ReportBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sb;
  return StatInput(b, &sb) && SameAs(a, sb);
}

bool OutputFile::Open(const std::string& path, const OutputRules& rules, std::string* error) {
  Reason reason(error);
  std::string* const said = reason.get();
  Abandon();
  path_ = path;
  target_.clear();
  durable_ = rules.durable;
  replace_ = rules.force;
  if (path.empty()) return Fail(said, Named("output", "the output name is empty"));
  if (path == "-" && !rules.allowStdout) {
    return Fail(said, Named(path, "this output cannot go to standard output; give a file name"));
  }
  const int named = path == "-" ? 1 : NamedDescriptor(path);
  if (named >= 0) {
    struct stat sn;
    if (::fstat(named, &sn) != 0) return Fail(said, Named(path, std::strerror(errno)));
    if (S_ISREG(sn.st_mode)) {
      const std::string input = InputItIs(sn, rules.inputs);
      if (!input.empty()) return Fail(said, Named(input, "the output is this input; choose another output"));
    }
    if (named == 1) {
      file_ = stdout;
      isStdout_ = true;
      return true;
    }
    const int copy = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    file_ = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
    if (!file_) {
      const int why = errno;
      if (copy >= 0) ::close(copy);
      return Fail(said, Named(path, std::strerror(why)));
    }
    return true;
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    const std::string input = InputItIs(st, rules.inputs);
    if (!input.empty()) {
      return Fail(said, Named(path, input == "standard input" ? "is one of the inputs (standard input); choose another output"
                                                         : "is one of the inputs; choose another output"));
    }
    if (S_ISDIR(st.st_mode)) return Fail(said, Named(path, "is a folder"));
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      // Pipes and devices are written to, not replaced.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
      if (!file_) {
        const int why = errno;
        if (fd >= 0) ::close(fd);
        return Fail(said, Named(path, std::strerror(why)));
      }
      return true;
    }
    if (!S_ISREG(st.st_mode)) return Fail(said, Named(path, "is not a regular file, a pipe or a device"));
    if (!rules.force) return Fail(said, Named(path, "already exists (--force replaces it)"));
  }
  // A symbolic link keeps pointing where it did: its target is replaced.
  if (!FollowLinks(path, &target_)) return Fail(said, Named(path, std::strerror(errno)));
  std::string pattern = Folder(target_) + "/." + BaseName(target_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  InstallSignalHandlers();
  // Blocked while the name is made and registered, so a signal cannot strike
  // between the two and leave the file behind.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  for (int sig : kFaults) sigaddset(&block, sig);  // a sent abort is cleaned up too
  pthread_sigmask(SIG_BLOCK, &block, &old);
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int why = errno;
  if (fd >= 0) {
    temp_ = name.data();
    slot_ = TakeSlot(temp_);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) return Fail(said, Named(path, std::strerror(why)));
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it; done once, before any thread of ours runs.
    static const mode_t mask = [] {
      const mode_t m = ::umask(0);
      ::umask(m);
      return m;
    }();
    mode = static_cast<mode_t>(rules.newMode) & ~mask;
  }
  ::fchmod(fd, mode);
  file_ = ::fdopen(fd, "w+b");  // readable too: `vex encode` reads its movie back
  if (!file_) {
    const int e = errno;
    ::close(fd);
    Abandon();
    return Fail(said, Named(path, std::strerror(e)));
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!file_) return false;
  const bool toStdout = isStdout_;
  int e = writeError_;
  if (std::fflush(file_) != 0 && !e) e = errno;
  if (!e && std::ferror(file_)) e = EIO;
  if (!e && !temp_.empty() && durable_ && ::fsync(::fileno(file_)) != 0) e = errno;
  if (!isStdout_) {
    if (std::fclose(file_) != 0 && !e) e = errno;
  }
  file_ = nullptr;
  if (!e && !temp_.empty()) {
    // Without leave to replace, a file that took the name while this one was
    // being written is kept: two commands writing one new name never both win.
    if (replace_) {
      if (std::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
    } else {
      e = RenameWithoutReplacing(temp_, target_);
    }
  }
  if (e) {
    Reason reason(error);
    std::string* const said = reason.get();
    Abandon();
    if (toStdout) g_stdoutReported = true;
    if (e == EEXIST && !replace_) return Fail(said, Named(path_, "already exists (--force replaces it)"));
    return Fail(said, Named(toStdout ? "standard output" : path_, std::strerror(e)));
  }
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
  isStdout_ = false;
  return true;
}

void OutputFile::Abandon() {
  writeError_ = 0;
  if (file_ && !isStdout_) std::fclose(file_);
  file_ = nullptr;
  isStdout_ = false;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
}

bool StdoutIsNotAnInput(const std::vector<std::string>& inputs) {
  struct stat st;
  if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const std::string input = InputItIs(st, inputs);
  if (input.empty()) return true;
  ToolError(input, "the standard output is this input; choose another output");
  return false;
}
