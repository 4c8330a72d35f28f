// Scratch storage for `vex encode`: what a later pass revisits (the input
// pictures for the quality report, their indices for every coding pass, the
// sound) goes to a file in $TMPDIR instead of memory, so an encode needs the
// same memory for a minute of video as for an hour.
//
// The file is unlinked as soon as it is made: it has no name to leave behind,
// and the system frees its space when the process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexmedia {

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

// Bytes of any length (a track's samples), appended as they are decoded and
// read back at random. Up to `memory_limit` bytes they stay in memory, so a
// short clip costs no file; past it they all move to a temporary file, so an
// hour of sound needs no more memory than a second.
class SampleSpool {
 public:
  explicit SampleSpool(size_t memory_limit = size_t{1} << 20) : limit_(memory_limit) {}

  bool Append(const uint8_t* data, size_t size, std::string* why);
  // Cuts to `size` bytes, or pads to it with `fill`.
  bool Resize(uint64_t size, uint8_t fill, std::string* why);
  void Clear() { Resize(0, 0, nullptr); }
  uint64_t size() const { return size_; }
  bool in_file() const { return file_ != nullptr; }
  // Bytes [at, at + size), which must lie inside.
  bool Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const;

 private:
  size_t limit_;
  uint64_t size_ = 0;
  std::vector<uint8_t> memory_;
  std::unique_ptr<SpillFile> file_;  // once past the limit: every byte is there
};

}  // namespace vexmedia
