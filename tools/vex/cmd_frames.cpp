// vex frames FILE -o DIR: one PNG per frame (frame_NNNNNN.png by frame number),
// the same pictures as framemd5. A folder that already holds such pictures is
// refused unless --force, which removes them first, so the folder never holds
// some pictures of one export and some of another.
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "vex/folder.h"
#include "vex/png_file.h"
#include "vex/tool_common.h"

namespace {

#ifdef VEX_HAVE_PNG
// The picture as a PNG file at `path`. False with one line on stderr on failure.
bool WritePng(const std::string& path, const std::string& movie, const ShownFrame& f) {
  OutputRules rules;
  rules.inputs = {movie};
  // A picture lost in a crash is made again in seconds; a sync per picture
  // would make a long movie's export crawl on a real disk.
  rules.durable = false;
  return WritePngFile(path, rules, f.width, f.height, f.rgb);
}

// Our own picture names: "frame_", at least six digits, ".png".
bool IsFrameName(const char* name) {
  if (std::strncmp(name, "frame_", 6) != 0) return false;
  const char* p = name + 6;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  return p - digits >= 6 && std::strcmp(p, ".png") == 0;
}

// The names in `dir` that are pictures of an earlier export, sorted. False with
// the reason when the folder cannot be read.
bool FramesIn(const std::string& dir, std::vector<std::string>* names, std::string* why) {
  std::vector<std::string> all;
  if (!NamesInFolder(dir, &all)) {
    *why = std::strerror(errno);
    return false;
  }
  for (std::string& name : all) {
    if (IsFrameName(name.c_str())) names->push_back(std::move(name));
  }
  std::sort(names->begin(), names->end());
  return true;
}

// Makes the folder, or readies an existing one: refuses one with earlier
// pictures unless `force`, and then removes them (only them: other files stay).
// False after one line on stderr.
bool ReadyFolder(const std::string& dir, const std::string& movie, bool force) {
  PathKind kind;
  if (!KindOfPath(dir, true, &kind)) return ToolError(dir, std::strerror(errno)) == 0;
  if (kind == PathKind::kMissing) {
    if (MakeFolder(dir)) return true;
    return ToolError(dir, std::strerror(errno)) == 0;
  }
  if (kind != PathKind::kFolder) return ToolError(dir, "not a folder") == 0;
  std::vector<std::string> old;
  std::string why;
  if (!FramesIn(dir, &old, &why)) return ToolError(dir, why) == 0;
  if (old.empty()) return true;
  if (!force) {
    return ToolError(dir, "already holds pictures (" + old.front() + (old.size() > 1 ? " ..." : "") +
                              "); --force replaces them") == 0;
  }
  for (const std::string& name : old) {
    const std::string path = dir + "/" + name;
    PathKind picture;
    if (!KindOfPath(path, false, &picture) || picture == PathKind::kMissing) continue;  // gone meanwhile
    if (picture != PathKind::kFile && picture != PathKind::kLink) return ToolError(path, "is not a picture file") == 0;
    if (SameFile(path, movie)) return ToolError(path, "is the movie; choose another folder") == 0;
  }
  for (const std::string& name : old) {
    const std::string path = dir + "/" + name;
    if (!RemoveFile(path) && errno != ENOENT) return ToolError(path, std::strerror(errno)) == 0;
  }
  return true;
}
#endif

}  // namespace

int CmdFrames(int argc, char** argv) {
  std::string path, dir;
  bool force = false;
  CLI::App app("One PNG per frame shown, frame_NNNNNN.png by frame number.", "vex frames");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_option("-o,--output", dir, "the folder for the pictures (made when missing)")->required();
  app.add_flag("-y,--force", force, "replace the pictures an earlier export left in the folder");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
  if (dir == "-") return ToolError(dir, "the pictures need a folder, not standard output");
#ifndef VEX_HAVE_PNG
  return ToolError(path, "this vex was built without PNG support");
#else
  // The folder is made (or emptied of old pictures) only once the movie has
  // opened, so a wrong name leaves everything as it was.
  auto makeFolder = [&]() { return ReadyFolder(dir, path, force); };
  return WalkPictures(
      path.c_str(), 1,
      [&](const ShownFrame& f) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06u.png", f.number);
        return WritePng(dir + name, path, f);
      },
      makeFolder);
#endif
}
