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

#include <vex/selfplay.h>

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

}  // namespace

int CmdSelfPlay(int argc, char** argv) {
  std::string player, movie, out;
  bool force = false;
  CLI::App app("A copy of the player that carries MOVIE and plays it when started without arguments.",
               "vex selfplay");
  app.add_option("player", player, "the player program")->required();
  app.add_option("movie", movie, "the movie to carry, or - for standard input")->required();
  app.add_option("-o,--output", out, "the new program")->required();
  app.add_flag("-y,--force", force, "replace an existing file");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  player = InputPath(player);
  movie = InputPath(movie);

  struct stat st;
  const mode_t mode = ((::stat(player.c_str(), &st) == 0) ? (st.st_mode & 0777) : 0755) | 0100;
  OutputRules rules;
  rules.force = force;
  rules.inputs = {player, movie};
  rules.newMode = mode;
  OutputFile output;
  if (!output.Open(out, rules)) return 1;
  // The copy is a program: executable by its owner even when it replaces a
  // file that was not (whose other permission bits it keeps).
#ifndef _WIN32  // (a program there is one by its name, not by a mode)
  struct stat made;
  if (output.seekable() && ::fstat(output.fd(), &made) == 0) ::fchmod(output.fd(), (made.st_mode & 07777) | 0100);
#endif

  std::vector<uint8_t> image, movieBytes;
  std::string reason;
  if (!ReadWhole(player.c_str(), &image, &reason)) return ToolError(player, reason);
  if (!ReadWhole(movie.c_str(), &movieBytes, &reason)) return ToolError(movie, reason);
  // The movie must be one the player can open; checked on the bytes read, so
  // a movie given through a pipe is read only once.
  Vex* check = VexOpenMemory(movieBytes.data(), movieBytes.size(), 0, -1);
  if (!check) {
    const char* why = VexLastError();
    return ToolError(movie, why && *why ? why : "Couldn't open the Vexilo file");
  }
  VexClose(check);

  std::string line = ":" + std::to_string(image.size()) + " /l /f12 /q";
  if (!WriteBuiltInLine(image.data(), image.size(), line.c_str()))
    return ToolError(player, "no built-in command line slot (not a player program?)");
  image.insert(image.end(), movieBytes.begin(), movieBytes.end());

  output.Write(image.data(), image.size());
  return output.Commit() ? 0 : 1;
}
