// The Windows form of output_file.h: the same rules over the system's own
// calls. A file is known by its volume and file index (there are no device
// and inode numbers), the no-replace rename is MoveFileExW without leave to
// replace, and the temporary file is removed on Ctrl+C, a termination or an
// abort.
#include "vex/output_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "vex/output_file_parts.h"
#include "vex/tool_common.h"
#include "vex/win32/system_names.h"

namespace {

using outputparts::g_stdoutReported;
using outputparts::IsStandardInput;
using outputparts::Named;
using outputparts::Reason;

// The temporary files in flight, for the signal handler.
constexpr int kTempSlots = 64;
// Guards the slot table: TakeSlot and ReleaseSlot lock it, while the signal path only tries to.
std::mutex g_tempLock;
std::wstring g_tempNames[kTempSlots];
// A slot is in use while its name belongs to a live temporary file; with all 64 taken, a new file
// goes untracked with slot -1.
bool g_tempUsed[kTempSlots];

void RemoveTemps() {
  // A handler may run while the lock is held by the thread it interrupted: it
  // then removes nothing rather than wait for ever.
  if (!g_tempLock.try_lock()) return;
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_tempUsed[i]) DeleteFileW(g_tempNames[i].c_str());
  }
  g_tempLock.unlock();
}

void RemoveTempsAndDie(int sig) {
  RemoveTemps();
  // Restoring the default handler before raising again ends the process as the signal would have.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGABRT}) std::signal(sig, RemoveTempsAndDie);
  });
}

int TakeSlot(const std::wstring& name) {
  std::lock_guard<std::mutex> guard(g_tempLock);
  for (int i = 0; i < kTempSlots; ++i) {
    if (!g_tempUsed[i]) {
      g_tempNames[i] = name;
      g_tempUsed[i] = true;
      return i;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> guard(g_tempLock);
  g_tempUsed[slot] = false;
  g_tempNames[slot].clear();
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string Folder(const std::string& path) {
  const size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  // A separator at position 0 keeps the root: "\out.png" gives "\" rather than an empty name,
  // while "a\b.png" gives "a".
  return path.substr(0, slash + 1 == 1 ? 1 : slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Which file a handle has open: its volume and its index there.
struct FileId {
  // Volume serial plus the file index in two halves; equal only when all three match.
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && high == o.high && low == o.low; }
};

bool IdOfHandle(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  // Only disk files have an identity here; consoles, pipes and bad handles give false, so they
  // never match an input.
  if (h == INVALID_HANDLE_VALUE || !h || GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info)) {
    return false;
  }
  id->volume = info.dwVolumeSerialNumber;
  id->high = info.nFileIndexHigh;
  id->low = info.nFileIndexLow;
  return true;
}

bool IdOfPath(const std::string& path, FileId* id) {
  // Zero access with backup semantics lets a folder be opened as well, and the wide share mode
  // lets the open succeed while others hold the file.
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = IdOfHandle(h, id);
  CloseHandle(h);
  return ok;
}

bool IdOfDescriptor(int fd, FileId* id) {
  return IdOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), id);
}

bool IdOfInput(const std::string& input, FileId* id) {
  return IsStandardInput(input) ? IdOfDescriptor(0, id) : IdOfPath(input, id);
}

std::string InputItIs(const FileId& file, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    FileId in;
    // Named "standard input" when given as "-" or /dev/stdin, otherwise by the name the user gave.
    if (IdOfInput(input, &in) && in == file) return IsStandardInput(input) ? "standard input" : input;
  }
  FileId in;
  // Standard input is checked even when it is not among the listed inputs.
  if (IdOfDescriptor(0, &in) && in == file) return "standard input";
  return "";
}

int Move(const std::string& from, const std::string& to, bool replace) {
  // Write-through makes the move return once it is on disk; without replace, an existing target
  // makes it fail.
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), flags)) return 0;
  return ErrnoOf(GetLastError());
}

}  // namespace

int RenameWithoutReplacing(const std::string& from, const std::string& to, int) { return Move(from, to, false); }

// Writing to a closed pipe is an error here already, never a signal.
void ReportBrokenPipes() {}

bool SameFile(const std::string& a, const std::string& b) {
  FileId ia, ib;
  return IdOfInput(a, &ia) && IdOfInput(b, &ib) && ia == ib;
}

bool OutputFile::Open(const std::string& path, const OutputRules& rules, std::string* error) {
  Reason reason(error);
  std::string* const said = reason.get();
  // Any file this object still held is closed and its temporary removed before the new one starts.
  Abandon();
  path_ = path;
  target_.clear();
  durable_ = rules.durable;
  replace_ = rules.force;
  if (path.empty()) return Fail(said, Named("output", "the output name is empty"));
  if (path == "-" && !rules.allowStdout) {
    return Fail(said, Named(path, "this output cannot go to standard output; give a file name"));
  }
  if (path == "-") {
    FileId out;
    if (IdOfDescriptor(1, &out)) {
      const std::string input = InputItIs(out, rules.inputs);
      if (!input.empty()) return Fail(said, Named(input, "the output is this input; choose another output"));
    }
    file_ = stdout;
    isStdout_ = true;
    return true;
  }
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists) {
    FileId id;
    // An existing output that is one of the inputs is refused even with --force, before the folder
    // and force checks.
    if (IdOfPath(path, &id)) {
      const std::string input = InputItIs(id, rules.inputs);
      if (!input.empty()) {
        return Fail(said, Named(path, input == "standard input"
                                          ? "is one of the inputs (standard input); choose another output"
                                          : "is one of the inputs; choose another output"));
      }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(said, Named(path, "is a folder"));
    if (!rules.force) return Fail(said, Named(path, "already exists (--force replaces it)"));
  }
  target_ = path;
  InstallSignalHandlers();
  // A name of our own beside the target, made only where none is.
  static std::atomic<unsigned> counter{0};
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD why = ERROR_FILE_EXISTS;
  std::string temp;
  // Retries, up to 100 names, only while CreateFileW fails because the name exists; any other
  // error stops at once, and CREATE_NEW never opens a file already there.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE && why == ERROR_FILE_EXISTS; ++attempt) {
    char tag[40];
    std::snprintf(tag, sizeof tag, ".%lu.%u.%lu", GetCurrentProcessId(), counter++,
                  static_cast<unsigned long>(GetTickCount()));
    // For "out\pic.png" the temporary is "out\.pic.png" plus the process, counter and tick tag, in
    // the same folder as the target.
    temp = Folder(target_) + "\\." + BaseName(target_) + tag;
    h = CreateFileW(Wide(temp).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) why = GetLastError();
  }
  if (h == INVALID_HANDLE_VALUE) return Fail(said, Named(path, std::strerror(ErrnoOf(why))));
  temp_ = temp;
  // Registered right after creation, so a signal from here on removes the file.
  slot_ = TakeSlot(Wide(temp_));
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  file_ = fd >= 0 ? ::_fdopen(fd, "w+b") : nullptr;  // readable too, as on Linux
  if (!file_) {
    const int e = errno;
    // Once _open_osfhandle succeeds the descriptor owns the handle, so only one of the two is
    // closed.
    if (fd >= 0) {
      ::_close(fd);
    } else {
      CloseHandle(h);
    }
    Abandon();
    return Fail(said, Named(path, std::strerror(e)));
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (!file_) return false;
  const bool toStdout = isStdout_;
  // A write error noted earlier wins over later ones, so the first cause is reported.
  int e = writeError_;
  if (std::fflush(file_) != 0 && !e) e = errno;
  if (!e && std::ferror(file_)) e = EIO;
  // FlushFileBuffers runs only for a temporary file under durable rules, after the C buffers are
  // flushed.
  if (!e && !temp_.empty() && durable_ &&
      !FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_))))) {
    e = ErrnoOf(GetLastError());
  }
  if (!isStdout_) {
    if (std::fclose(file_) != 0 && !e) e = errno;
  }
  // Cleared before the move, so Abandon below does not close the file again.
  file_ = nullptr;
  // Without leave to replace, a file that took the name meanwhile is kept.
  if (!e && !temp_.empty()) e = Move(temp_, target_, replace_);
  if (e) {
    Reason reason(error);
    std::string* const said = reason.get();
    Abandon();
    // FinishStandardOutput will then return 1 without printing a second line.
    if (toStdout) g_stdoutReported = true;
    if (e == EEXIST && !replace_) return Fail(said, Named(path_, "already exists (--force replaces it)"));
    return Fail(said, Named(toStdout ? "standard output" : path_, std::strerror(e)));
  }
  // The temporary name is now the target, so it leaves the slot table and Abandon will not delete
  // it.
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
  isStdout_ = false;
  return true;
}

void OutputFile::Abandon() {
  writeError_ = 0;
  // Standard output is never closed here; FinishStandardOutput closes it.
  if (file_ && !isStdout_) std::fclose(file_);
  file_ = nullptr;
  isStdout_ = false;
  // Only the temporary is removed; the target changes only through the move in Commit.
  if (!temp_.empty()) DeleteFileW(Wide(temp_).c_str());
  ReleaseSlot(slot_);
  slot_ = -1;
  temp_.clear();
}

bool StdoutIsNotAnInput(const std::vector<std::string>& inputs) {
  FileId out;
  // An output that is no disk file cannot match an input, so it passes.
  if (!IdOfDescriptor(1, &out)) return true;
  const std::string input = InputItIs(out, inputs);
  if (input.empty()) return true;
  ToolError(input, "the standard output is this input; choose another output");
  return false;
}
