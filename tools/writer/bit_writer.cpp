/*
 * Spills full 64-bit words into the byte buffer, replays another writer's stream through PutBits,
 * and renders the bytes together with the pending tail.
 */
#include "writer/bit_writer.h"

#include <algorithm>

namespace vexw {

void BitWriter::Flush64() {
  const size_t at = bytes_.size();
  if (at + 8 > bytes_.capacity()) bytes_.reserve(std::max<size_t>(64, 2 * bytes_.capacity()));
  bytes_.resize(at + 8);
  // The word is stored little-endian, so the first bit written lands in bit 0 of byte 0.
  for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<uint8_t>(pending_ >> (8 * i));
}

void BitWriter::Append(const BitWriter& other) {
  for (size_t i = 0; i + 8 <= other.bytes_.size(); i += 8) {
    uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= uint64_t{other.bytes_[i + b]} << (8 * b);
    PutBits(word, 64);
  }
  PutBits(other.pending_, other.used_);
}

std::vector<uint8_t> BitWriter::Bytes(bool pad_to_4) const {
  std::vector<uint8_t> out(bytes_);
  // Partial bytes round up: used_ = 9 emits 2 bytes.
  for (int i = 0; 8 * i < used_; ++i) out.push_back(static_cast<uint8_t>(pending_ >> (8 * i)));
  if (pad_to_4) out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

}  // namespace vexw
