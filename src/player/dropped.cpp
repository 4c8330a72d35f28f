#include "player/dropped.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "player/options.h"

namespace {

bool IsMovieFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char magic[4] = {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const bool read = regular && ::read(fd, magic, sizeof magic) == static_cast<ssize_t>(sizeof magic);
  ::close(fd);
  return read && (std::memcmp(magic, "VXL2", 4) == 0 || std::memcmp(magic, "VXL4", 4) == 0);
}

// The name the player opens the file by; empty when it has none.
std::string PlayerName(const std::string& path) {
  if (path.find('\\') != std::string::npos) return {};
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '\\');
  // Without an extension the player would look for the name with ".Vxl" added.
  if (!HasExtension(name)) return {};
  return name;
}

}  // namespace

std::vector<std::string> MoviesForDroppedPath(const std::string& path) {
  std::vector<std::string> movies;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return movies;
  std::vector<std::string> files;
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return movies;
    const std::string folder = path.back() == '/' ? path : path + "/";
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.' && (!entry->d_name[1] || (entry->d_name[1] == '.' && !entry->d_name[2])))
        continue;
      files.push_back(folder + entry->d_name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    std::string name = PlayerName(file);
    if (!name.empty() && IsMovieFile(file)) movies.push_back(std::move(name));
  }
  return movies;
}
