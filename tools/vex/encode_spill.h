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

#include "writer/video_encoder.h"

namespace vexenc {

// Equal-sized records, numbered from 0, written in any order and read back
// at random.
class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file; `record_bytes` per record. False with a reason.
  bool Open(size_t record_bytes, std::string* why);
  size_t record_bytes() const { return record_; }
  uint64_t records() const { return records_; }

  // Writes record `i` (record_bytes() bytes), past the end or over an old one.
  // A full disk says so and names where the space ran out.
  bool Write(uint64_t i, const uint8_t* data, std::string* why);
  bool Append(const uint8_t* data, std::string* why) { return Write(records_, data, why); }
  // Reads record `i` into `out` (record_bytes() bytes).
  bool Read(uint64_t i, uint8_t* out, std::string* why) const;

  // Bytes at any offset, for records of their own making.
  bool WriteBytes(uint64_t at, const uint8_t* data, size_t size, std::string* why);
  bool ReadBytes(uint64_t at, uint8_t* out, size_t size, std::string* why) const;
  int fd() const { return fd_; }

  // The folder temporary files go to: $TMPDIR, else /tmp.
  static std::string Folder();

 private:
  int fd_ = -1;
  size_t record_ = 0;
  uint64_t records_ = 0;
};

// The frames' block runs between the pass that makes them and the passes that
// count and code them: a long movie's runs would not fit in memory.
class RunSpill {
 public:
  bool Open(std::string* why);
  bool Append(const vexw::FrameRuns& runs, std::string* why);
  // Frame i's runs as appended.
  bool Read(size_t i, vexw::FrameRuns* runs, std::string* why) const;
  size_t frames() const { return ends_.size(); }

 private:
  SpillFile file_;
  std::vector<uint64_t> ends_;  // where each frame's record ends
  mutable std::vector<uint8_t> buffer_;
};

}  // namespace vexenc
