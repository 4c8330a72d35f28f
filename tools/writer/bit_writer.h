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
  void PutBit(uint32_t bit) { PutBits(bit & 1u, 1); }
  // Appends the low `k` bits of `value`, least significant first. k is 0..64.
  void PutBits(uint64_t value, int k) {
    if (k <= 0) return;
    if (k < 64) value &= (uint64_t{1} << k) - 1;
    pending_ |= value << used_;  // used_ is below 64
    if (used_ + k < 64) {
      used_ += k;
      return;
    }
    Flush64();
    // The bits that did not fit; none when the field ended exactly on the word.
    pending_ = used_ ? value >> (64 - used_) : 0;
    used_ = used_ + k - 64;
  }
  // Appends the bits of another writer.
  void Append(const BitWriter& other);

  // Number of bits written so far.
  size_t BitCount() const { return 8 * bytes_.size() + used_; }

  // The written bytes; the last partial byte is padded with zero bits. With
  // `pad_to_4` the result is padded with zero bytes to a multiple of 4 bytes.
  std::vector<uint8_t> Bytes(bool pad_to_4 = false) const;

 private:
  void Flush64();

  // Whole 64-bit words go to bytes_ at once; the bits after them wait in
  // pending_ (its low used_ bits, used_ < 64), so bytes_ always ends on a
  // word boundary of the stream.
  std::vector<uint8_t> bytes_;
  uint64_t pending_ = 0;
  int used_ = 0;
};

}  // namespace vexw

#endif  // VEX_WRITER_BIT_WRITER_H_
