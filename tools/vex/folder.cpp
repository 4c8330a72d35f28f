/*
 * POSIX forms of the folder helpers, built on stat/lstat, mkdir, readdir and unlink; each returns
 * false with errno left set.
 */
#include "vex/folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool KindOfPath(const std::string& path, bool follow, PathKind* kind) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // A missing path is an answer (kMissing); any other stat error is a failure.
    if (errno != ENOENT) return false;
    *kind = PathKind::kMissing;
    return true;
  }
  *kind = S_ISDIR(st.st_mode)   ? PathKind::kFolder
          : S_ISREG(st.st_mode) ? PathKind::kFile
          : S_ISLNK(st.st_mode) ? PathKind::kLink
                                : PathKind::kOther;
  return true;
}

// The 0777 mode is further narrowed by the process umask.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool NamesInFolder(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  // readdir returns null both at the end and on error; only errno tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  // Saved across closedir so the caller sees readdir's error; names are appended, never cleared.
  const int error = errno;
  ::closedir(d);
  errno = error;
  return error == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
