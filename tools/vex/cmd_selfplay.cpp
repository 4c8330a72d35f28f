// vex selfplay PLAYER MOVIE -o OUT: a copy of the player that carries the movie
// and plays it when started without arguments. The movie is appended to the
// copy, and the copy's built-in command line names it by its offset:
// ":OFFSET /l /f12 /q" (looping, 12 frames per second, frame number in the
// caption), OFFSET being the player's size.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/selfplay_layout.h"
#include "vex/tool_common.h"

namespace {

bool ReadWhole(const char* path, std::vector<uint8_t>* out, std::string* reason) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    *reason = std::strerror(errno);
    return false;
  }
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  bool ok = !std::ferror(f);
  if (!ok) *reason = "read error";
  std::fclose(f);
  return ok;
}

// True when both names lead to the same existing file.
bool SameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int CmdSelfPlay(int argc, char** argv) {
  const char* player = nullptr;
  const char* movie = nullptr;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) out = argv[++i];
    else if (!player) player = argv[i];
    else if (!movie) movie = argv[i];
    else return ToolError("selfplay", std::string("unexpected argument '") + argv[i] + "'");
  }
  if (!player || !movie || !out) {
    std::fprintf(stderr, "usage: vex selfplay PLAYER MOVIE -o OUT\n");
    return 2;
  }
  if (SameFile(out, player) || SameFile(out, movie)) return ToolError(out, "would overwrite an input");

  // The movie must be one the player can open.
  Vex* check = OpenMovieForTool(movie, 0);
  if (!check) return 1;
  VexClose(check);

  std::vector<uint8_t> image, movieBytes;
  std::string reason;
  if (!ReadWhole(player, &image, &reason)) return ToolError(player, reason);
  if (!ReadWhole(movie, &movieBytes, &reason)) return ToolError(movie, reason);

  std::string line = ":" + std::to_string(image.size()) + " /l /f12 /q";
  if (!WriteBuiltInLine(image.data(), image.size(), line.c_str()))
    return ToolError(player, "no built-in command line slot (not a player program?)");
  image.insert(image.end(), movieBytes.begin(), movieBytes.end());

  // Written beside the target and renamed, so a failure never leaves half a program.
  std::string temp = std::string(out) + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return ToolError(temp, std::strerror(errno));
  bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(temp.c_str());
    return ToolError(temp, "write error");
  }
  struct stat st;
  mode_t mode = (stat(player, &st) == 0) ? (st.st_mode & 0777) : 0755;
  chmod(temp.c_str(), mode | 0100);
  if (std::rename(temp.c_str(), out) != 0) {
    std::remove(temp.c_str());
    return ToolError(out, std::strerror(errno));
  }
  return 0;
}
