#include "player/dropped.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "player/options.h"

namespace {

// Only regular files are opened, so that a dropped pipe or device never
// holds the player up.
bool IsMovieFile(const std::string& path) {
  if (PathKindOf(path.c_str()) != PathKind::kFile) return false;
  const PlatformFile file = FileOpenRead(path.c_str());
  if (file == kNoFile) return false;
  char magic[4] = {};
  const bool read = FileRead(file, magic, sizeof magic) == sizeof magic;
  FileClose(file);
  return read && (std::memcmp(magic, "VXL2", 4) == 0 || std::memcmp(magic, "VXL4", 4) == 0);
}

// The name the player opens the file by; empty when it has none.
std::string PlayerName(const std::string& path) {
  std::string name = path;
  if (PathSeparator() == '/') {
    // The command-line form writes "\" for "/", so a "\" of the name's own
    // could not be told apart.
    if (path.find('\\') != std::string::npos) return {};
    std::replace(name.begin(), name.end(), '/', '\\');
  }
  // Without an extension the player would look for the name with ".Vxl" added.
  if (!HasExtension(name)) return {};
  return name;
}

}  // namespace

std::vector<std::string> MoviesForDroppedPath(const std::string& path) {
  std::vector<std::string> movies;
  if (path.empty()) return movies;
  std::vector<std::string> files;
  const PathKind kind = PathKindOf(path.c_str());
  if (kind == PathKind::kFolder) {
    std::vector<std::string> names;
    if (!ListFolder(path.c_str(), &names)) return movies;
    std::sort(names.begin(), names.end());
    const char last = path.back();
    const bool separated = last == '/' || last == PathSeparator();
    for (const std::string& n : names) files.push_back(separated ? path + n : path + PathSeparator() + n);
  } else if (kind == PathKind::kFile) {
    files.push_back(path);
  }
  for (const std::string& file : files) {
    std::string name = PlayerName(file);
    if (!name.empty() && IsMovieFile(file)) movies.push_back(std::move(name));
  }
  return movies;
}
