#include "encoder/encode_spill.h"

#include <cstring>

#include "common/fail.h"

namespace vexenc {

namespace {

using vextools::Fail;

}  // namespace

// ---------------------------------------------------------------------------
// RunSpill. A frame's record: u32 counts of runs, mono blocks and full
// values, then per run its type, colour, mode, a zero byte and u32 length,
// then the mono blocks (u16 colours, u16 pattern) and the full values (u16
// each), all in this machine's byte order: the file lives and dies with the
// process. The blocks' data is one copy in and one copy out.

namespace {

template <typename T>
void Put(std::vector<uint8_t>* out, T value) {
  const size_t at = out->size();
  out->resize(at + sizeof value);
  std::memcpy(out->data() + at, &value, sizeof value);
}

template <typename T>
void PutAll(std::vector<uint8_t>* out, const std::vector<T>& items) {
  const size_t at = out->size();
  out->resize(at + sizeof(T) * items.size());
  if (!items.empty()) std::memcpy(out->data() + at, items.data(), sizeof(T) * items.size());
}

// Reads a T at *at when it fits before `end`.
template <typename T>
bool Take(const uint8_t** at, const uint8_t* end, T* value) {
  if (static_cast<size_t>(end - *at) < sizeof *value) return false;
  std::memcpy(value, *at, sizeof *value);
  *at += sizeof *value;
  return true;
}

// Reads `count` items at *at when they fit before `end`.
template <typename T>
bool TakeAll(const uint8_t** at, const uint8_t* end, uint32_t count, std::vector<T>* items) {
  if (static_cast<size_t>(end - *at) / sizeof(T) < count) return false;
  items->resize(count);
  if (count) std::memcpy(items->data(), *at, sizeof(T) * count);
  *at += sizeof(T) * count;
  return true;
}

static_assert(sizeof(vexw::MonoBlock) == 4, "mono blocks are copied whole");

}  // namespace

bool RunSpill::Open(std::string* why) {
  ends_.clear();
  return file_.Open(1, why);
}

bool RunSpill::Append(const vexw::FlatRuns& runs, std::string* why) {
  std::vector<uint8_t>& out = buffer_;
  out.clear();
  Put(&out, static_cast<uint32_t>(runs.runs.size()));
  Put(&out, static_cast<uint32_t>(runs.mono.size()));
  Put(&out, static_cast<uint32_t>(runs.full.size()));
  const size_t at = out.size();
  out.resize(at + 8 * runs.runs.size());
  uint8_t* header = out.data() + at;
  for (const vexw::FlatRun& run : runs.runs) {
    header[0] = static_cast<uint8_t>(run.type);
    header[1] = run.colour;
    header[2] = static_cast<uint8_t>(run.mode);
    header[3] = 0;
    std::memcpy(header + 4, &run.length, 4);
    header += 8;
  }
  PutAll(&out, runs.mono);
  PutAll(&out, runs.full);
  const uint64_t start = ends_.empty() ? 0 : ends_.back();
  if (!file_.WriteBytes(start, out.data(), out.size(), why)) return false;
  ends_.push_back(start + out.size());
  return true;
}

bool RunSpill::Read(size_t i, vexw::FlatRuns* runs, std::string* why) const {
  if (i >= ends_.size()) return Fail(why, "the temporary file has no such frame");
  const uint64_t start = i ? ends_[i - 1] : 0;
  buffer_.resize(static_cast<size_t>(ends_[i] - start));
  if (!file_.ReadBytes(start, buffer_.data(), buffer_.size(), why)) return false;
  const uint8_t* at = buffer_.data();
  const uint8_t* end = at + buffer_.size();
  uint32_t count = 0, mono = 0, full = 0;
  const auto bad = [&] { return Fail(why, "the temporary file does not hold the runs written"); };
  if (!Take(&at, end, &count) || !Take(&at, end, &mono) || !Take(&at, end, &full) ||
      static_cast<size_t>(end - at) / 8 < count)
    return bad();
  runs->runs.resize(count);
  for (vexw::FlatRun& run : runs->runs) {
    if (at[0] > 3 || at[2] > 2 || at[3] != 0) return bad();
    run.type = static_cast<vexw::BlockType>(at[0]);
    run.colour = at[1];
    run.mode = static_cast<vexw::FullMode>(at[2]);
    std::memcpy(&run.length, at + 4, 4);
    at += 8;
  }
  if (!TakeAll(&at, end, mono, &runs->mono) || !TakeAll(&at, end, full, &runs->full) || at != end) return bad();
  return true;
}

}  // namespace vexenc
