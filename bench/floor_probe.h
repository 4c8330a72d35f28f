// The entropy floor of a movie's frames (entropy_floor.h) for a program that
// sees the movie only through <vex/vex.h>: `vex bench` records each frame
// after decoding it, then times the floor loop over the recorded frames in turn
// with its own decode passes.
#pragma once

#include <cstdint>
#include <memory>

struct Vex;

class FloorProbe {
 public:
  // Builds the floor's tables from the open movie's trees; usable() is false
  // when the movie has none or they are too large for the floor's tables.
  explicit FloorProbe(const Vex* vex);
  ~FloorProbe();
  FloorProbe(const FloorProbe&) = delete;
  FloorProbe& operator=(const FloorProbe&) = delete;

  bool usable() const;
  // Keeps the current frame's codes and the tree of each; call after
  // VexDecodeFrame and before VexAdvanceFrame.
  void Record(Vex* vex);
  // Codes in all recorded frames.
  uint64_t symbols() const;
  // One pass of the floor loop over every recorded frame; the result only
  // keeps the work from being optimised away.
  uint32_t Run() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};
