// What the `vex` commands share: the command line, opening a movie with a
// one-line error, walking the pictures in the player's order, writing outputs
// safely, and a progress line on terminals.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <vex/vex.h>

#include "common/fail.h"
#include "vex/output_file.h"

// ---- command line -------------------------------------------------------------------
// Parses a command's arguments (argv[0] is the command's name). Returns true when
// the command should run. Otherwise *status is what the command returns: 0 after
// --help printed the help on standard output, 2 after a usage error printed the
// problem and the short usage on standard error.
bool ParseCommandLine(CLI::App& app, int argc, char** argv, int* status);

// Where --help goes instead of standard output, when set: the manual page and
// the shell completion are made from the very parsers that print the help, so
// the three never disagree. `app` has the help's formatter.
void SetHelpSink(std::function<void(const CLI::App& app)> sink);

// Checks a count given on the command line: a whole number from 1 to 1000000.
CLI::Validator CountValidator();

// ---- errors ----------------------------------------------------------------------------
// Writes "vex: what: reason" to stderr and returns 1 (the exit status of a failed command).
int ToolError(const std::string& what, const std::string& reason);

// A failure on the way, reported into `why` as the layers below do (common/fail.h).
using vextools::Fail;

// Why the file system will not let `path` be read as a file ("" when it would):
// a missing file, a folder, no permission.
std::string FileProblem(const std::string& path);

// The name to open for a movie given on the command line: "-" is standard input.
inline std::string InputPath(const std::string& path) { return path == "-" ? "/dev/stdin" : path; }

// False for inputs that can only be read once from the start (pipes, terminals, sockets).
bool InputSeekable(const std::string& path);

// Opens the movie; on failure gives the reason a user needs in *why and returns null.
Vex* OpenMovieWithReason(const char* path, uint32_t openFlags, std::string* why);
// Opens the movie; on failure writes "vex: FILE: reason" to stderr and returns null.
Vex* OpenMovieForTool(const char* path, uint32_t openFlags);

// One warning line on stderr when the library found this frame's data damaged, or
// when the caller's own decoding of it did (moreDamage: VEX_DAMAGE_* bits).
void WarnIfDamaged(const Vex* vex, const char* path, uint32_t frameNumber, uint32_t moreDamage = 0);

// ---- pictures --------------------------------------------------------------------------
struct ShownFrame {
  uint32_t number;      // the handle's FrameNumber (the ring frame is FrameCount)
  uint32_t index;       // 0, 1, 2, ... over all passes
  uint32_t width, height;
  const uint8_t* rgb;   // width x height pixels, R G B, rows top-down
  const Vex* movie;     // the handle, on this frame (its sound chunks, period, tracks)
};

struct WalkOptions {
  uint32_t openFlags = 0;  // added to the walk's own (a row mode, for instance)
  bool progress = true;    // the terminal progress line; off where several walks share stderr
  std::string* error = nullptr;  // when set, a failure's reason goes here instead of to stderr
  std::function<bool()> ready;   // see WalkPictures
};

// Decodes every frame as the player loops the movie, `passes` times
// (0..last, then the ring frame and 1..last, or a rewind to 0), into an 8-bit
// picture that starts all index 0 and is never cleared; nothing is skipped for
// lateness. `ready`, when given, runs once the movie has opened and before the
// first frame (false stops with status 1; it prints its own message). Calls
// `shown` for each frame with its RGB24 picture; stops early when it returns
// false. Returns the exit status (1 with a message when the movie cannot be played).
int WalkPictures(const char* path, uint32_t passes, const std::function<bool(const ShownFrame&)>& shown,
                 const std::function<bool()>& ready = nullptr);
int WalkPictures(const char* path, uint32_t passes, const WalkOptions& options,
                 const std::function<bool(const ShownFrame&)>& shown);

// "\rwhat: done/total" on stderr, only when stderr is a terminal; total 0 ends the line.
void Progress(const char* what, uint64_t done, uint64_t total);

// Parses a positive decimal count; false on anything else.
bool ParseCount(const char* text, uint32_t* value);
