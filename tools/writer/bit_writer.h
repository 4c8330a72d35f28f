// Bit writer for the packed streams of a movie (tree block, video data, delta sound).
//
// Bits go out least-significant first: the first bit written is bit 0 of byte 0,
// the ninth is bit 0 of byte 1. A k-bit field written with PutBits puts its least
// significant bit first, which is how the reader assembles raw fields.
#ifndef VEX_WRITER_BIT_WRITER_H_
#define VEX_WRITER_BIT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexw {

class BitWriter {
 public:
  // Appends one bit (only bit 0 of `bit` is used).
  void PutBit(uint32_t bit);
  // Appends the low `k` bits of `value`, least significant first. k is 0..64.
  void PutBits(uint64_t value, int k);
  // Appends the bits of another writer.
  void Append(const BitWriter& other);

  // Number of bits written so far.
  size_t BitCount() const { return bit_count_; }

  // The written bytes; the last partial byte is padded with zero bits. With
  // `pad_to_4` the result is padded with zero bytes to a multiple of 4 bytes.
  std::vector<uint8_t> Bytes(bool pad_to_4 = false) const;

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

}  // namespace vexw

#endif  // VEX_WRITER_BIT_WRITER_H_
