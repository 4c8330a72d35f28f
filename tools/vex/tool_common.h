// What the `vex` commands share: opening a movie with a one-line error, walking
// the pictures in the player's order, and a progress line on terminals.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <vex/vex.h>

// Opens the movie; on failure writes "vex: FILE: reason" to stderr and returns null.
Vex* OpenMovieForTool(const char* path, uint32_t openFlags);

// Writes "vex: what: reason" to stderr and returns 1 (the exit status of a failed command).
int ToolError(const std::string& what, const std::string& reason);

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
};

// Decodes every frame as the player loops the movie, `passes` times
// (0..last, then the ring frame and 1..last, or a rewind to 0), into an 8-bit
// picture that starts all index 0 and is never cleared; nothing is skipped for
// lateness. Calls `shown` for each frame with its RGB24 picture; stops early when it
// returns false. Returns the exit status (1 with a message when the movie cannot be played).
int WalkPictures(const char* path, uint32_t passes, const std::function<bool(const ShownFrame&)>& shown);
int WalkPictures(const char* path, uint32_t passes, const WalkOptions& options,
                 const std::function<bool(const ShownFrame&)>& shown);

// "\rwhat: done/total" on stderr, only when stderr is a terminal; total 0 ends the line.
void Progress(const char* what, uint64_t done, uint64_t total);

// Parses a positive decimal count; false on anything else.
bool ParseCount(const char* text, uint32_t* value);
