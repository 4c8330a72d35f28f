/*
 * Keeps every frame's block runs in a scratch file. Append serialises one frame into a reused
 * buffer and writes it right after the previous frame's bytes. It records where each frame ends,
 * so Read can find frame i between the end of frame i-1 and its own end. Read rebuilds the runs
 * and checks every count against the bytes left, so a short or garbled record fails rather than
 * overrunning.
 */
#include "vex/encode_spill.h"

#include <cstring>

namespace vexenc {

namespace {

// Sets the reason if asked for and returns false.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// RunSpill. A frame's record: u32 run count, then per run its type, colour,
// mode, a zero byte and u32 length, then its mono blocks (u16 colours, u16
// pattern) or full values (u16 each), all in this machine's byte order: the
// file lives and dies with the process.

namespace {

// Appends the raw bytes of `value` in host byte order.
template <typename T>
void Put(std::vector<uint8_t>* out, T value) {
  const size_t at = out->size();
  out->resize(at + sizeof value);
  std::memcpy(out->data() + at, &value, sizeof value);
}

// Reads a T at *at when it fits before `end`.
template <typename T>
bool Take(const uint8_t** at, const uint8_t* end, T* value) {
  if (static_cast<size_t>(end - *at) < sizeof *value) return false;
  std::memcpy(value, *at, sizeof *value);
  *at += sizeof *value;
  return true;
}

}  // namespace

// Records of one byte, since frames are placed by byte offset; reopening forgets frames appended
// before.
bool RunSpill::Open(std::string* why) {
  ends_.clear();
  return file_.Open(1, why);
}

// After each run's u32 length come u32 counts of its mono blocks and full values, which Read uses
// to size them.
bool RunSpill::Append(const vexw::FrameRuns& runs, std::string* why) {
  std::vector<uint8_t>& out = buffer_;
  out.clear();
  Put(&out, static_cast<uint32_t>(runs.size()));
  for (const vexw::BlockRun& run : runs) {
    Put(&out, static_cast<uint8_t>(run.type));
    Put(&out, run.colour);
    Put(&out, static_cast<uint8_t>(run.mode));
    Put(&out, uint8_t{0});
    Put(&out, run.length);
    Put(&out, static_cast<uint32_t>(run.mono.size()));
    Put(&out, static_cast<uint32_t>(run.full.size()));
    for (const vexw::MonoBlock& m : run.mono) {
      Put(&out, m.colours);
      Put(&out, m.pattern);
    }
    const size_t at = out.size();
    out.resize(at + 2 * run.full.size());
    if (!run.full.empty()) std::memcpy(out.data() + at, run.full.data(), 2 * run.full.size());
  }
  // The frame count only grows once the write succeeds, so a failed Append leaves no partial frame
  // listed.
  const uint64_t start = ends_.empty() ? 0 : ends_.back();
  if (!file_.WriteBytes(start, out.data(), out.size(), why)) return false;
  ends_.push_back(start + out.size());
  return true;
}

bool RunSpill::Read(size_t i, vexw::FrameRuns* runs, std::string* why) const {
  if (i >= ends_.size()) return Fail(why, "the temporary file has no such frame");
  const uint64_t start = i ? ends_[i - 1] : 0;
  buffer_.resize(static_cast<size_t>(ends_[i] - start));
  if (!file_.ReadBytes(start, buffer_.data(), buffer_.size(), why)) return false;
  const uint8_t* at = buffer_.data();
  const uint8_t* end = at + buffer_.size();
  const auto bad = [&] { return Fail(why, "the temporary file does not hold the runs written"); };
  uint32_t count = 0;
  // A count larger than the record's byte size is rejected before resizing, which bounds the
  // allocation.
  if (!Take(&at, end, &count) || count > buffer_.size()) return bad();
  runs->resize(count);
  for (vexw::BlockRun& run : *runs) {
    uint8_t type = 0, mode = 0, zero = 0;
    uint32_t mono = 0, full = 0;
    // The type and mode must fit their enums, and each count must fit in the bytes left before its
    // vector is resized.
    if (!Take(&at, end, &type) || !Take(&at, end, &run.colour) || !Take(&at, end, &mode) ||
        !Take(&at, end, &zero) || !Take(&at, end, &run.length) || !Take(&at, end, &mono) ||
        !Take(&at, end, &full) || type > 3 || mode > 2 || mono > size_t(end - at) / 4 ||
        full > size_t(end - at) / 2)
      return bad();
    run.type = static_cast<vexw::BlockType>(type);
    run.mode = static_cast<vexw::FullMode>(mode);
    run.mono.resize(mono);
    for (vexw::MonoBlock& m : run.mono)
      if (!Take(&at, end, &m.colours) || !Take(&at, end, &m.pattern)) return bad();
    run.full.resize(full);
    if (size_t(end - at) < 2 * size_t{full}) return bad();
    if (full) std::memcpy(run.full.data(), at, 2 * size_t{full});
    at += 2 * size_t{full};
  }
  // Bytes left over also mean the record is not the one written.
  if (at != end) return bad();
  return true;
}

}  // namespace vexenc
