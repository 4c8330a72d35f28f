#include "writer/bit_writer.h"

namespace vexw {

void BitWriter::PutBit(uint32_t bit) {
  const size_t byte = bit_count_ >> 3;
  if (byte == bytes_.size()) bytes_.push_back(0);
  if (bit & 1u) bytes_[byte] = static_cast<uint8_t>(bytes_[byte] | (1u << (bit_count_ & 7)));
  ++bit_count_;
}

void BitWriter::PutBits(uint64_t value, int k) {
  for (int i = 0; i < k; ++i) PutBit(static_cast<uint32_t>(value >> i) & 1u);
}

void BitWriter::Append(const BitWriter& other) {
  for (size_t i = 0; i < other.bit_count_; ++i) PutBit(other.bytes_[i >> 3] >> (i & 7));
}

std::vector<uint8_t> BitWriter::Bytes(bool pad_to_4) const {
  std::vector<uint8_t> out = bytes_;
  if (pad_to_4) out.resize((out.size() + 3) & ~size_t{3}, 0);
  return out;
}

}  // namespace vexw
