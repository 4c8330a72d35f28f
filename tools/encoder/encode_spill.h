// Scratch storage for `vex encode`: pictures that a later pass revisits (the
// input for the quality report, the indices for every coding pass) go to a
// file in $TMPDIR instead of memory, so an encode needs the same memory for a
// minute of video as for an hour.
//
// The file is unlinked as soon as it is made: it has no name to leave behind,
// and the system frees its space when the process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/spill_file.h"
#include "writer/video_encoder.h"

namespace vexenc {

using vexmedia::SpillFile;

// The frames' block runs between the pass that makes them and the passes that
// count and code them: a long movie's runs would not fit in memory.
class RunSpill {
 public:
  bool Open(std::string* why);
  bool Append(const vexw::FlatRuns& runs, std::string* why);
  // Frame i's runs as appended.
  bool Read(size_t i, vexw::FlatRuns* runs, std::string* why) const;
  size_t frames() const { return ends_.size(); }

 private:
  SpillFile file_;
  std::vector<uint64_t> ends_;  // where each frame's record ends
  mutable std::vector<uint8_t> buffer_;
};

}  // namespace vexenc
