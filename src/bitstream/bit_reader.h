// The bit reader of every packed stream: the tree block, each frame's video
// data and the delta-coded sound chunks.
//
// Bits are taken least significant first: bit 0 of byte 0, then bit 1, ...,
// bit 7 of byte 0, bit 0 of byte 1. A raw k-bit field has its first bit as its
// least significant bit.
//
// The reader is bounded by the size it is started with and never touches a
// byte outside [data, data + size). Bits past the end read as zeros and set a
// sticky "ran out" state (RanOut()), so a parser can read a whole unit and test
// once. Only bits actually consumed count: peeking past the end, as a table
// lookup near the end of a stream does, is harmless.
//
// The buffer holds up to 64 bits and is topped up 8 bytes at a time while at
// least 8 bytes remain, byte by byte near the end. This is the wide-buffer form
// of the 32-bit reader with 16-bit lookup refills: the bits delivered are the
// same, and single-bit reads, raw fields and peeks mix freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The decoders' inner loops depend on these few calls melting into them, with
// the reader's state kept in registers.
#if defined(__GNUC__)
#define VEX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VEX_ALWAYS_INLINE inline
#endif

struct BitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;      // readable bytes at data
  size_t pos = 0;       // next byte to load; may pass size (zeros past the end)
  uint64_t bits = 0;    // bit 0 is the next bit of the stream
  unsigned count = 0;   // valid bits in `bits` (bits above may hold later stream bits or 0)

  // Starts reading `bytes` bytes at `stream`.
  void Start(const void* stream, size_t bytes) {
    data = static_cast<const uint8_t*>(stream);
    size = stream ? bytes : 0;
    pos = 0;
    bits = 0;
    count = 0;
  }

// GCC 12 warns about the 8-byte load when a caller's stream is a small array it
// can see, although the bounds test above the load keeps that path dead there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Makes at least 56 bits valid.
  VEX_ALWAYS_INLINE void Refill() {
    if (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      bits |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
    } else {
      RefillTail();
    }
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Near and past the end: one byte at a time, zeros beyond `size`. Bits above
  // `count` are always either later stream bits or zero, so OR-ing is exact.
  void RefillTail() {
    while (count <= 56) {
      uint64_t byte = pos < size ? data[pos] : 0;
      bits |= byte << count;
      ++pos;
      count += 8;
    }
  }

  // Refills whatever the count: a decoder that tops up at fixed points (before
  // each pair of values, say) finds the conditional refills of Peek never
  // taken, which keeps their branch predictable.
  VEX_ALWAYS_INLINE void TopUp() {
    if (pos + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + pos, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      bits |= word << count;
      pos += (63 - count) >> 3;
      count |= 56;
    } else if (count <= 56) {
      RefillTail();
    }
  }

  // The next k bits (k <= 56) without consuming them.
  VEX_ALWAYS_INLINE uint32_t Peek(unsigned k) {
    if (count < k) Refill();
    return static_cast<uint32_t>(bits & ((uint64_t{1} << k) - 1));
  }

  // The next k bits when the caller knows that at least k are there (after a
  // TopUp, say, minus what it consumed since).
  VEX_ALWAYS_INLINE uint32_t PeekTopped(unsigned k) const {
    return static_cast<uint32_t>(bits & ((uint64_t{1} << k) - 1));
  }

  // Consumes k bits (k <= count, that is after a Peek of at least k).
  VEX_ALWAYS_INLINE void Skip(unsigned k) {
    bits >>= k;
    count -= k;
  }

  VEX_ALWAYS_INLINE uint32_t ReadBit() {
    if (count == 0) Refill();
    uint32_t bit = static_cast<uint32_t>(bits & 1);
    bits >>= 1;
    --count;
    return bit;
  }

  // A raw field of k bits (k <= 32), first bit least significant.
  VEX_ALWAYS_INLINE uint32_t ReadBits(unsigned k) {
    if (k == 0) return 0;
    uint32_t value = Peek(k);
    Skip(k);
    return value;
  }

  // Bits consumed since Start.
  uint64_t BitsConsumed() const { return uint64_t{pos} * 8 - count; }

  // True once a consumed bit lay beyond the end of the stream.
  bool RanOut() const { return BitsConsumed() > uint64_t{size} * 8; }
};
