/*
 * Implements the platform file calls over Win32 handles, where a PlatformFile is a HANDLE cast to
 * the opaque type and kNoFile means none. Names arrive as UTF-8 and are converted to UTF-16 before
 * each call; text that fails conversion becomes an empty name and is refused. Win32 error codes
 * are turned into errno values through ErrnoOf. FileOpenRead goes through FileResolveName first,
 * which refuses folders, while FileOpenExact opens the name as given; both open through
 * OpenShared, and their handles are released with FileClose.
 */
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace {

// The opaque PlatformFile holds the HANDLE itself, so this cast is the only conversion back.
HANDLE AsHandle(PlatformFile file) { return reinterpret_cast<HANDLE>(file); }

// Folds Win32 error codes into errno values; any code not listed here becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// 0 when the path names something other than a folder, else why not
// (EISDIR for a folder).
int Usable(const std::wstring& path) {
  // An empty wide name is also what a failed UTF-8 conversion yields, so invalid text is reported
  // as not found.
  if (path.empty()) return ENOENT;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : 0;
}

// Other programs may keep writing, renaming or deleting a movie while it
// plays, as they may on Linux.
HANDLE OpenShared(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

}  // namespace

// The file system is case-blind and takes both "/" and "\" as separators, so
// the lenient lookup of a case-sensitive system has nothing to add here: the
// name as written is the only candidate.
std::string FileResolveName(const char* name, bool lenient, int* error) {
  (void)lenient;
  // A null or empty name keeps ENOENT without touching the file system.
  int why = ENOENT;
  std::string found;
  if (name && *name) {
    why = Usable(WideFromUtf8(name));
    if (why == 0) found = name;
  }
  // On success the error is 0; found is non-empty only when Usable returned 0.
  if (error) *error = found.empty() ? why : 0;
  return found;
}

PlatformFile FileOpenRead(const char* name, bool lenient, int* error) {
  int why = ENOENT;
  // The name is checked first so that a folder fails with EISDIR before any handle is opened; a
  // failed open afterwards reports the mapped Win32 error instead.
  std::string path = FileResolveName(name, lenient, &why);
  if (path.empty()) {
    if (error) *error = why;
    return kNoFile;
  }
  HANDLE h = OpenShared(WideFromUtf8(path.c_str()), FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = ErrnoOf(GetLastError());
    return kNoFile;
  }
  return reinterpret_cast<PlatformFile>(h);
}

uint32_t FileRead(PlatformFile file, void* dest, uint32_t count) {
  if (file == kNoFile || !dest) return 0;
  auto* out = static_cast<unsigned char*>(dest);
  uint32_t done = 0;
  // ReadFile may return fewer bytes than asked, so this loops; a failure or a zero-byte read (end
  // of file) stops it and the bytes read so far are returned, so a short count means end or error.
  while (done < count) {
    DWORD n = 0;
    if (!ReadFile(AsHandle(file), out + done, count - done, &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

bool FileSeek(PlatformFile file, uint64_t position) {
  // SetFilePointerEx takes a signed offset, so positions above INT64_MAX are refused rather than
  // wrapped negative.
  if (file == kNoFile || position > static_cast<uint64_t>(INT64_MAX)) return false;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN) != 0;
}

int64_t FileSize(PlatformFile file) {
  // Only disk files have a size here; pipes and other handle types give -1.
  if (file == kNoFile || GetFileType(AsHandle(file)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(file), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int64_t FileTell(PlatformFile file) {
  if (file == kNoFile) return -1;
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  // Moving by zero from the current position reports the position without changing it.
  if (!SetFilePointerEx(AsHandle(file), zero, &at, FILE_CURRENT)) return -1;
  return static_cast<int64_t>(at.QuadPart);
}

bool FileIsValid(PlatformFile file) {
  DWORD flags = 0;
  // Both kNoFile and 0 count as no file; GetHandleInformation failing means the value is not an
  // open handle.
  return file != kNoFile && file != 0 && GetHandleInformation(AsHandle(file), &flags) != 0;
}

void FileClose(PlatformFile file) {
  if (file != kNoFile && file != 0) CloseHandle(AsHandle(file));
}

std::string ProgramFilePath() {
  // Starts at MAX_PATH; a result equal to the buffer size means the path was truncated, so the
  // buffer doubles (260, 520, up to 33280) and gives up once a buffer of 32768 or more has been
  // tried.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return Utf8FromWide(buf.c_str());
    }
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// Opens the name as given, without FileResolveName; seekable tells disk files, which allow
// FileReadAt, from pipes, which are read in order through FileReadNext.
PlatformFile FileOpenExact(const char* name, bool* seekable) {
  if (!name) return kNoFile;
  const std::wstring path = WideFromUtf8(name);
  if (path.empty()) return kNoFile;
  // A folder opens only with backup semantics, so this refuses folders too.
  HANDLE h = OpenShared(path, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    // A console or a serial line, the character devices of this system.
    CloseHandle(h);
    return kNoFile;
  }
  if (seekable) *seekable = type == FILE_TYPE_DISK;
  return reinterpret_cast<PlatformFile>(h);
}

int64_t FileReadAt(PlatformFile file, uint64_t position, void* dest, size_t count) {
  if (file == kNoFile || !dest || position > static_cast<uint64_t>(INT64_MAX)) return -1;
  // One request is at most what a DWORD holds; the callers loop for more.
  const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  OVERLAPPED at{};
  // The 64-bit position is split into the two halves of the OVERLAPPED offset, e.g. 0x100000010
  // gives Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  DWORD n = 0;
  if (!ReadFile(AsHandle(file), dest, want, &n, &at)) {
    // Reading at or past the end fails with ERROR_HANDLE_EOF, reported as 0 bytes; any other
    // failure gives -1.
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return n;
}

int64_t FileReadNext(PlatformFile file, void* dest, size_t count) {
  if (file == kNoFile || !dest) return -1;
  // Same 1 GiB cap as FileReadAt, but the read starts at the handle's current position.
  const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD n = 0;
  if (!ReadFile(AsHandle(file), dest, want, &n, nullptr)) {
    // The writer closing its end of a pipe is the pipe's end.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return n;
}

PathKind PathKindOf(const char* path) {
  if (!path || !*path) return PathKind::kNone;
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return PathKind::kNone;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kNone;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  // Device names count as neither a file nor a folder.
  return (attributes & FILE_ATTRIBUTE_DEVICE) ? PathKind::kOther : PathKind::kFile;
}

bool ListFolder(const char* path, std::vector<std::string>* names) {
  if (PathKindOf(path) != PathKind::kFolder) return false;
  std::wstring pattern = WideFromUtf8(path);
  // PathKindOf has already refused an empty path, so back() has a character; the "\*" pattern then
  // matches every entry.
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  // A folder with no entries reports ERROR_FILE_NOT_FOUND and counts as listed, with nothing
  // added.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const wchar_t* n = found.cFileName;
    // Skips "." and ".."; names that fail UTF-8 conversion are dropped, and results are appended
    // to names without clearing it first.
    if (n[0] == L'.' && (!n[1] || (n[1] == L'.' && !n[2]))) continue;
    std::string name = Utf8FromWide(n);
    if (!name.empty()) names->push_back(std::move(name));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

char PathSeparator() { return '\\'; }

bool FileWriteNew(const char* name, const void* data, size_t size, int* error) {
  const std::wstring wide = name ? WideFromUtf8(name) : std::wstring();
  // CREATE_NEW with no sharing fails if the name already exists, reported as EEXIST, so an
  // existing file is never overwritten.
  HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                          : CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) {
      const DWORD e = wide.empty() ? ERROR_INVALID_NAME : GetLastError();
      *error = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? EEXIST : ErrnoOf(e);
    }
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  int why = 0;
  while (left > 0) {
    DWORD n = 0;
    // Writes go out in chunks of at most 1 GiB; a failed or zero-byte write stops the loop with
    // the mapped error.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
      why = ErrnoOf(GetLastError());
      break;
    }
    p += n;
    left -= n;
  }
  // A failed close after a complete write still counts as a failure, reported as EIO, and removes
  // the file.
  if (!CloseHandle(h) && why == 0) why = EIO;
  if (why != 0) {
    DeleteFileW(wide.c_str());  // ours: made just now, exclusively
    if (error) *error = why;
    return false;
  }
  if (error) *error = 0;
  return true;
}
