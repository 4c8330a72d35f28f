/*
 * Implements the platform.h file calls on POSIX descriptors, with the handle being the descriptor
 * itself. FileOpenRead resolves through FileResolveName, which tries the name as written, then
 * with backslashes turned into slashes, then ResolveNoCase, which matches each component against
 * its folder's listing. Reads retry on EINTR. FileReadAt uses pread, so threads can share one
 * handle without sharing a position.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::string ToNativeSeparators(const char* name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// 0 when the path names something other than a folder, else why not
// (EISDIR for a folder).
int Usable(const std::string& path) {
  struct stat st;
  // ENOTDIR, which comes from a file standing where a folder is expected, is reported as ENOENT so
  // that the lenient lookups still get their turn.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? ENOENT : errno;
  return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

// Folds ASCII letters only; the strings match only when both end at the same point.
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// Movies written for a case-blind file system name their files in any case;
// each path component is matched without regard to case, the first match wins.
std::string ResolveNoCase(const std::string& path) {
  // Empty components from doubled or trailing slashes are dropped, so "a//b/" gives the parts a
  // and b.
  std::vector<std::string> parts;
  size_t start = 0;
  bool absolute = !path.empty() && path[0] == '/';
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string current = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string direct = current + part;
    struct stat st;
    // A component that exists as written, or is "." or "..", is taken without scanning the folder.
    if (part == "." || part == ".." || ::stat(direct.c_str(), &st) == 0) {
      current = direct;
    } else {
      // An empty current means the first component of a relative path, which is looked up in the
      // working folder.
      DIR* dir = ::opendir(current.empty() ? "." : current.c_str());
      if (!dir) return std::string();
      std::string found;
      while (dirent* e = ::readdir(dir)) {
        if (EqualNoCase(e->d_name, part.c_str())) {
          found = e->d_name;
          break;
        }
      }
      ::closedir(dir);
      // Any component without a match ends the lookup with an empty result.
      if (found.empty()) return std::string();
      current += found;
    }
    // Slashes go only between components, so the result has no trailing slash.
    if (i + 1 < parts.size()) current += "/";
  }
  return current;
}

}  // namespace

// Example: with lenient set, "Movies\Intro.VXL" missing as written is tried as "Movies/Intro.VXL",
// then matched case-blind to "movies/intro.vxl" if that exists.
std::string FileResolveName(const char* name, bool lenient, int* error) {
  int why = ENOENT;
  std::string found;
  if (name && *name) {
    // The name as written always comes first: a file may well be called
    // "back\slash.vxl", and no rule of ours may hide it.
    why = Usable(name);
    // Any reason other than ENOENT, such as EACCES or EISDIR, ends the search at once.
    if (why == 0) {
      found = name;
    } else if (why == ENOENT && lenient) {
      std::string path = ToNativeSeparators(name);
      why = Usable(path);
      if (why == 0) {
        found = path;
      } else if (why == ENOENT) {
        std::string resolved = ResolveNoCase(path);
        if (!resolved.empty()) why = Usable(resolved);
        if (!resolved.empty() && why == 0) found = resolved;
      }
    }
  }
  // *error is 0 on success; otherwise it holds the last reason, which is ENOENT for a null or
  // empty name.
  if (error) *error = found.empty() ? why : 0;
  return found;
}

PlatformFile FileOpenRead(const char* name, bool lenient, int* error) {
  int why = ENOENT;
  std::string path = FileResolveName(name, lenient, &why);
  if (path.empty()) {
    if (error) *error = why;
    return kNoFile;
  }
  // The path exists, but open can still fail, for instance without read permission; errno carries
  // that reason.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return kNoFile;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

// Loops until count bytes have arrived or the end is reached, so a short result means end of file
// or an error; bytes read before an error still count.
uint32_t FileRead(PlatformFile file, void* dest, uint32_t count) {
  if (file < 0 || !dest) return 0;
  auto* out = static_cast<unsigned char*>(dest);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(static_cast<int>(file), out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool FileSeek(PlatformFile file, uint64_t position) {
  if (file < 0) return false;
  return ::lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

int64_t FileSize(PlatformFile file) {
  struct stat st;
  // Only regular files report a size; pipes, devices and folders give -1.
  if (file < 0 || ::fstat(static_cast<int>(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FileTell(PlatformFile file) {
  if (file < 0) return -1;
  off_t pos = ::lseek(static_cast<int>(file), 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool FileIsValid(PlatformFile file) {
  // F_GETFD fails on a closed or unknown descriptor.
  return file >= 0 && ::fcntl(static_cast<int>(file), F_GETFD) != -1;
}

void FileClose(PlatformFile file) {
  if (file >= 0) ::close(static_cast<int>(file));
}

std::string ProgramFilePath() {
  std::vector<char> buf(4096);
  // readlink adds no terminator, so the returned length n builds the string; where /proc/self/exe
  // cannot be read, the result is empty.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<size_t>(n));
}

PlatformFile FileOpenExact(const char* name, bool* seekable) {
  if (!name) return kNoFile;
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Folders and character devices, such as a terminal, are refused; pipes are accepted as
  // read-once.
  if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return kNoFile;
  }
  // Block devices count as readable at any position, like regular files.
  const bool positional = S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
#ifdef POSIX_FADV_SEQUENTIAL
  if (positional) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  if (seekable) *seekable = positional;
  return fd;
}

int64_t FileReadAt(PlatformFile file, uint64_t position, void* dest, size_t count) {
  // Positions above INT64_MAX would turn negative as off_t, so they fail at once.
  if (file < 0 || !dest || position > static_cast<uint64_t>(INT64_MAX)) return -1;
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(file), dest, count, static_cast<off_t>(position));
    // Returns pread's count, which may be short, or -1 for an error; only EINTR is retried.
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t FileReadNext(PlatformFile file, void* dest, size_t count) {
  if (file < 0 || !dest) return -1;
  for (;;) {
    ssize_t n = ::read(static_cast<int>(file), dest, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

PathKind PathKindOf(const char* path) {
  struct stat st;
  if (!path || !*path || ::stat(path, &st) != 0) return PathKind::kNone;
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  return S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

bool ListFolder(const char* path, std::vector<std::string>* names) {
  DIR* dir = path && *path ? ::opendir(path) : nullptr;
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    // Skips exactly "." and ".."; other dot names such as ".hidden" are kept. Names are appended,
    // and the vector is not cleared first.
    if (n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2]))) continue;
    names->push_back(n);
  }
  ::closedir(dir);
  return true;
}

char PathSeparator() { return '/'; }

bool FileWriteNew(const char* name, const void* data, size_t size, int* error) {
  // O_EXCL makes the open fail with EEXIST when the name exists, so an existing file is never
  // overwritten.
  const int fd = name && *name ? ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
  if (fd < 0) {
    if (error) *error = name && *name ? errno : ENOENT;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  size_t left = size;
  int why = 0;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero is reported as EIO and ends the loop.
      why = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // close can report a deferred write error, which is taken only when the writes themselves
  // succeeded.
  if (::close(fd) != 0 && why == 0) why = errno;
  if (why != 0) {
    ::unlink(name);  // ours: made just now, exclusively
    if (error) *error = why;
    return false;
  }
  if (error) *error = 0;
  return true;
}
