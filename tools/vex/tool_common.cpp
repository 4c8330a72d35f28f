#include "vex/tool_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// ---- command line -------------------------------------------------------------------

namespace {

// CLI11's help, with a flag's optional value shown as --flag[=VALUE] rather
// than its internal default-value marker.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(opt, positional);
    const size_t brace = name.find('{');
    if (brace != std::string::npos) name = name.substr(0, brace) + "[=VALUE]";
    return name;
  }
};

}  // namespace

bool ParseCommandLine(CLI::App& app, int argc, char** argv, int* status) {
  app.formatter(std::make_shared<HelpFormatter>());
  try {
    app.parse(argc, argv);
    return true;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    *status = 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    *status = 0;
  } catch (const CLI::ParseError& e) {
    std::string usage;
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter())) {
      usage = formatter->make_usage(&app, app.get_name());
    }
    std::fprintf(stderr, "%s: %s\n%sRun '%s --help' for more.\n", app.get_name().c_str(), e.what(), usage.c_str(),
                 app.get_name().c_str());
    *status = 2;
  }
  return false;
}

CLI::Validator CountValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint32_t value = 0;
        return ParseCount(text.c_str(), &value) ? "" : "must be a whole number from 1 to 1000000";
      },
      "COUNT");
}

// ---- errors ----------------------------------------------------------------------------

int ToolError(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), reason.c_str());
  return 1;
}

std::string FileProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

bool InputSeekable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;  // opening it will say what is wrong
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

Vex* OpenMovieWithReason(const char* path, uint32_t openFlags, std::string* why) {
  Vex* vex = VexOpen(path, openFlags, -1);
  if (!vex) {
    const char* text = VexLastError();
    std::string reason = text && *text ? text : "";
    // The library's reason for a failed open is a generic one; the file
    // system knows whether the file is missing, a folder or unreadable.
    const std::string problem = FileProblem(path);
    if (reason.empty() || reason == "Couldn't open the Vexilo file" || problem == "is a folder") {
      if (!problem.empty()) reason = problem;
    }
    *why = reason.empty() ? "Couldn't open the Vexilo file" : reason;
  }
  return vex;
}

Vex* OpenMovieForTool(const char* path, uint32_t openFlags) {
  std::string why;
  Vex* vex = OpenMovieWithReason(path, openFlags, &why);
  if (!vex) ToolError(path, why);
  return vex;
}

void WarnIfDamaged(const Vex* vex, const char* path, uint32_t frameNumber, uint32_t moreDamage) {
  if (vex && (vex->FrameDamage | moreDamage)) {
    std::fprintf(stderr, "vex: %s: warning: frame %u is damaged; what it holds is shown as far as it goes\n", path,
                 frameNumber);
  }
}

// ---- outputs ---------------------------------------------------------------------------

namespace {

// Set once a failure of standard output has been reported, so it is reported once.
bool g_stdoutReported = false;

// The temporary files in flight, for the signal handler: it may only use
// what is async-signal-safe, so the names live in fixed storage.
constexpr int kTempSlots = 4;
char g_tempNames[kTempSlots][PATH_MAX];
volatile sig_atomic_t g_tempUsed[kTempSlots];

void RemoveTempsAndDie(int sig) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i]) ::unlink(g_tempNames[i]);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // keep nohup's choice
    struct sigaction action{};
    action.sa_handler = RemoveTempsAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

int TakeSlot(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_tempUsed[i]) {
      std::memcpy(g_tempNames[i], name.c_str(), name.size() + 1);
      g_tempUsed[i] = 1;
      return i;
    }
  }
  return -1;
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
    if (n < 0) return false;
    std::string next(link.data(), static_cast<size_t>(n));
    at = next[0] == '/' ? next : Folder(at) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

bool SameFile(const std::string& a, const struct stat& sb) {
  struct stat sa;
  return ::stat(a.c_str(), &sa) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool OutputFile::Open(const std::string& path, const OutputRules& rules) {
  Abandon();
  path_ = path;
  target_.clear();
  if (path.empty()) {
    ToolError("output", "the output name is empty");
    return false;
  }
  if (path == "-" && !rules.allowStdout) {
    // A file called "-" is almost never what was meant.
    ToolError(path, "this output cannot go to standard output; give a file name");
    return false;
  }
  if (path == "-") {
    if (!StdoutIsNotAnInput(rules.inputs)) return false;
    file_ = stdout;
    isStdout_ = true;
    return true;
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) {
    for (const std::string& input : rules.inputs) {
      if (SameFile(input, st)) {
        ToolError(path, "is one of the inputs; choose another output");
        return false;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      ToolError(path, "is a folder");
      return false;
    }
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      // Pipes and devices are written to, not replaced.
      file_ = std::fopen(path.c_str(), "wb");
      if (!file_) {
        ToolError(path, std::strerror(errno));
        return false;
      }
      return true;
    }
    if (!S_ISREG(st.st_mode)) {
      ToolError(path, "is not a regular file, a pipe or a device");
      return false;
    }
    if (rules.refuseExisting) {
      ToolError(path, "already exists");
      return false;
    }
  }
  // A symbolic link keeps pointing where it did: its target is replaced.
  if (!FollowLinks(path, &target_)) {
    ToolError(path, std::strerror(errno));
    return false;
  }
  std::string pattern = Folder(target_) + "/." + BaseName(target_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  InstallSignalHandlers();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    ToolError(path, std::strerror(errno));
    return false;
  }
  temp_ = name.data();
  slot_ = TakeSlot(temp_);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<mode_t>(rules.newMode) & ~mask;
  }
  ::fchmod(fd, mode);
  file_ = ::fdopen(fd, "w+b");  // readable too: `vex encode` reads its movie back
  if (!file_) {
    const int error = errno;
    ::close(fd);
    Abandon();
    ToolError(path, std::strerror(error));
    return false;
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t bytes) {
  if (!file_ || writeError_) return false;
  if (bytes == 0 || std::fwrite(data, 1, bytes, file_) == bytes) return true;
  NoteWriteError(errno);
  return false;
}

bool OutputFile::Commit() {
  if (!file_) return false;
  const bool toStdout = isStdout_;
  int error = writeError_;
  if (std::fflush(file_) != 0 && !error) error = errno;
  if (!error && std::ferror(file_)) error = EIO;
  if (!isStdout_) {
    if (std::fclose(file_) != 0 && !error) error = errno;
    file_ = nullptr;
  }
  if (!error && !temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
  if (error) {
    file_ = nullptr;
    Abandon();
    if (toStdout) g_stdoutReported = true;
    ToolError(toStdout ? "standard output" : path_, std::strerror(error));
    return false;
  }
  if (slot_ >= 0) g_tempUsed[slot_] = 0;
  slot_ = -1;
  temp_.clear();
  file_ = nullptr;
  isStdout_ = false;
  return true;
}

void OutputFile::Abandon() {
  writeError_ = 0;
  if (file_ && !isStdout_) std::fclose(file_);
  file_ = nullptr;
  isStdout_ = false;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (slot_ >= 0) g_tempUsed[slot_] = 0;
  slot_ = -1;
  temp_.clear();
}

bool StdoutIsNotAnInput(const std::vector<std::string>& inputs) {
  struct stat st;
  if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  for (const std::string& input : inputs) {
    if (SameFile(input, st)) {
      ToolError(input, "the standard output is this input; choose another output");
      return false;
    }
  }
  return true;
}

int FinishStandardOutput(int status) {
  int error = 0;
  if (std::fflush(stdout) != 0) error = errno;
  if (!error && std::ferror(stdout)) error = EIO;
  if (std::fclose(stdout) != 0 && !error) error = errno;
  if (error || g_stdoutReported) {
    if (!g_stdoutReported) std::fprintf(stderr, "vex: standard output: %s\n", std::strerror(error));
    return 1;
  }
  return status;
}

// ---- pictures --------------------------------------------------------------------------

int WalkPictures(const char* path, uint32_t passes, const std::function<bool(const ShownFrame&)>& shown,
                 const std::function<bool()>& ready) {
  WalkOptions options;
  options.ready = ready;
  return WalkPictures(path, passes, options, shown);
}

int WalkPictures(const char* path, uint32_t passes, const WalkOptions& options,
                 const std::function<bool(const ShownFrame&)>& shown) {
  auto fail = [&](const std::string& reason) {
    if (!options.error) return ToolError(path, reason);
    *options.error = reason;
    return 1;
  };
  std::string why;
  Vex* vex = OpenMovieWithReason(path, OPEN_NO_LATE_SKIP | options.openFlags, &why);
  if (!vex) return fail(why);
  uint64_t pixels = static_cast<uint64_t>(vex->Width) * vex->Height;
  if (pixels > kVexMaxPixels) {
    VexClose(vex);
    return fail("picture too large");
  }
  if (options.ready && !options.ready()) {
    VexClose(vex);
    return 1;
  }
  uint32_t width = vex->Width, height = vex->Height;
  std::vector<uint8_t> picture(static_cast<size_t>(pixels), 0);
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), picture.data(), TARGET_8BIT);
  uint64_t total = static_cast<uint64_t>(passes) * vex->FrameCount;
  int status = 0;
  for (uint64_t index = 0; index < total; ++index) {
    if (vex->ReadFailed) {
      status = fail("The Vexilo file is cut short");
      break;
    }
    uint32_t number = vex->FrameNumber;
    VexDecodeFrame(vex);
    WarnIfDamaged(vex, path, number);
    while (VexNextChangedRect(vex, 1)) {
    }
    const uint8_t* pal = vex->Palette;
    for (size_t i = 0; i < picture.size(); ++i) {
      const uint8_t* c = pal + 3 * picture[i];
      rgb[3 * i] = c[0];
      rgb[3 * i + 1] = c[1];
      rgb[3 * i + 2] = c[2];
    }
    ShownFrame frame{number, static_cast<uint32_t>(index), width, height, rgb.data(), vex};
    if (!shown(frame)) {
      status = 1;
      break;
    }
    if (options.progress) Progress(path, index + 1, total);
    VexAdvanceFrame(vex);
  }
  if (options.progress) Progress(path, 0, 0);
  VexClose(vex);
  return status;
}

void Progress(const char* what, uint64_t done, uint64_t total) {
  static bool terminal = ::isatty(2) != 0;
  static bool open = false;
  if (!terminal) return;
  if (total == 0) {
    if (open) std::fputc('\n', stderr);
    open = false;
    return;
  }
  if (done != total && done % 16 != 0) return;
  std::fprintf(stderr, "\r%s: %llu/%llu", what, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
  std::fflush(stderr);
  open = true;
}

bool ParseCount(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (*end || n == 0 || n > 1000000) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}
