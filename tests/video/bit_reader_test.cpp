#include "bitstream/bit_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// The stream's bits in order, the plain way.
std::vector<int> PlainBits(const std::vector<uint8_t>& bytes) {
  std::vector<int> bits;
  for (uint8_t b : bytes)
    for (int i = 0; i < 8; ++i) bits.push_back(b >> i & 1);
  return bits;
}

TEST(BitReader, LeastSignificantBitFirst) {
  const uint8_t data[] = {0xB4, 0x01, 0x80};
  BitReader r;
  r.Start(data, sizeof data);
  // 0xB4 = 1011 0100: bits 0..7 are 0 0 1 0 1 1 0 1.
  const int expect[] = {0, 0, 1, 0, 1, 1, 0, 1, 1, 0};
  for (int e : expect) EXPECT_EQ(r.ReadBit(), static_cast<uint32_t>(e));
  // A raw field puts its first bit lowest: the next 14 bits are 0x01 >> 2 = 0,
  // then 0x80: bit 7 of byte 2 is the 14th bit of the field.
  EXPECT_EQ(r.ReadBits(14), 1u << 13);
  EXPECT_FALSE(r.RanOut());
  EXPECT_EQ(r.BitsConsumed(), 24u);
}

TEST(BitReader, MixedReadsMatchThePlainBitSequence) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    size_t n = rng() % 40;
    // Exactly sized on the heap, so that any read outside shows under ASan.
    std::unique_ptr<uint8_t[]> data(new uint8_t[n ? n : 1]);
    std::vector<uint8_t> copy(n);
    for (size_t i = 0; i < n; ++i) copy[i] = data[i] = static_cast<uint8_t>(rng());
    std::vector<int> bits = PlainBits(copy);
    BitReader r;
    r.Start(data.get(), n);
    size_t at = 0;
    auto expected = [&](unsigned k) {
      uint32_t v = 0;
      for (unsigned i = 0; i < k; ++i) v |= static_cast<uint32_t>(at + i < bits.size() ? bits[at + i] : 0) << i;
      return v;
    };
    while (at < bits.size() + 40) {
      switch (rng() % 4) {
        case 0:
          ASSERT_EQ(r.ReadBit(), expected(1)) << "bit " << at;
          at += 1;
          break;
        case 1: {
          unsigned k = rng() % 17;
          ASSERT_EQ(r.ReadBits(k), expected(k)) << "bit " << at;
          at += k;
          break;
        }
        case 2: {
          unsigned k = 1 + rng() % 12;
          ASSERT_EQ(r.Peek(k), expected(k)) << "bit " << at;
          unsigned s = rng() % (k + 1);
          r.Skip(s);
          at += s;
          break;
        }
        default: {
          ASSERT_EQ(r.ReadBits(32), expected(32)) << "bit " << at;
          at += 32;
        }
      }
      ASSERT_EQ(r.BitsConsumed(), at);
      ASSERT_EQ(r.RanOut(), at > bits.size());
    }
  }
}

TEST(BitReader, PeekingPastTheEndIsNotRunningOut) {
  const uint8_t data[] = {0xFF};
  BitReader r;
  r.Start(data, 1);
  EXPECT_EQ(r.Peek(12), 0xFFu);  // zeros past the end
  r.Skip(8);
  EXPECT_FALSE(r.RanOut());
  EXPECT_EQ(r.ReadBit(), 0u);
  EXPECT_TRUE(r.RanOut());
  EXPECT_EQ(r.ReadBits(16), 0u);
  EXPECT_TRUE(r.RanOut());  // sticky
}

TEST(BitReader, EmptyAndNullStreams) {
  BitReader r;
  r.Start(nullptr, 100);
  EXPECT_EQ(r.ReadBits(8), 0u);
  EXPECT_TRUE(r.RanOut());
  r.Start(nullptr, 0);
  EXPECT_FALSE(r.RanOut());
  EXPECT_EQ(r.ReadBit(), 0u);
  EXPECT_TRUE(r.RanOut());
}

}  // namespace
