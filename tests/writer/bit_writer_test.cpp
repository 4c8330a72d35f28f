/*
 * Checks vexw::BitWriter against the order the reference helpers read: bits fill each byte from
 * bit 0 up, fields go in lowest bit first, trailing bits pad with zeros, and Append continues the
 * stream. The last test mixes random bits, fields and appends, and compares each step with a
 * '0'/'1' string kept alongside.
 */
#include "writer/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "ref_decoder.h"

namespace {

// Bits 1, 0, 1, 1 land at positions 0 to 3, giving 1 + 4 + 8 = 0x0D.
TEST(BitWriter, FirstBitIsBitZeroOfByteZero) {
  vexw::BitWriter w;
  for (char c : std::string("1011")) w.PutBit(c == '1');
  EXPECT_EQ(w.BitCount(), 4u);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0x0D}));
}

TEST(BitWriter, FieldsGoLeastSignificantBitFirstAcrossBytes) {
  vexw::BitWriter w;
  w.PutBits(0x5, 3);     // 1 0 1
  w.PutBits(0x1234, 16); // 0010 1100 0100 1000 in stream order
  EXPECT_EQ(ref::BitsOf(w.Bytes(), 19), "101" "0010110001001000");
  // The 19 bits split as 1,0,1,0,0,1,0,1 (0xA5), then 1,0,0,0,1,0,0,1 (0x91), then three zeros
  // padded to 0x00.
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0xA5, 0x91, 0x00}));
}

TEST(BitWriter, PaddingIsZeroAndOptionallyToFourBytes) {
  vexw::BitWriter w;
  w.PutBits(0x1FF, 9);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0xFF, 0x01}));
  EXPECT_EQ(w.Bytes(true), (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x00}));
  vexw::BitWriter empty;
  EXPECT_TRUE(empty.Bytes(true).empty());
  vexw::BitWriter wide;
  wide.PutBits(0x8000000000000001ull, 64);
  EXPECT_EQ(wide.Bytes(), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0x80}));
}

TEST(BitWriter, AppendKeepsBitOrder) {
  vexw::BitWriter a, b;
  a.PutBits(0x3, 3);
  b.PutBits(0x2AB, 10);
  a.Append(b);
  EXPECT_EQ(a.BitCount(), 13u);
  EXPECT_EQ(ref::BitsOf(a.Bytes(), 13), "110" "1101010101");
}

// The writer keeps whole 64-bit words apart from the bits after them; fields
// of every width, landing on every offset of a word, in long and short
// streams, and appended writers of every length must come out as the plain
// bit-by-bit stream does.
TEST(BitWriter, MatchesThePlainBitByBitStream) {
  const char* env = std::getenv("VEX_SEED");
  // Setting VEX_SEED to the printed seed repeats a failing run.
  const uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 20261213u;
  std::printf("seed %u\n", seed);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    vexw::BitWriter w;
    std::string plain;  // '0'/'1' in stream order
    // Early rounds keep streams under 9 operations; later ones run up to 400, so whole words fill
    // and spill.
    const int ops = 1 + static_cast<int>(rng() % (round < 100 ? 8 : 400));
    for (int op = 0; op < ops; ++op) {
      const uint64_t value = rng();
      const int kind = static_cast<int>(rng() % 10);
      if (kind == 0) {
        w.PutBit(static_cast<uint32_t>(value));
        plain += (value & 1) ? '1' : '0';
      } else if (kind == 1) {
        vexw::BitWriter other;
        std::string other_plain;
        const int bits = static_cast<int>(rng() % 200);
        // The other writer gets fields of at most 13 bits from value shifted by i % 50, so no
        // shift passes 61.
        for (int i = 0; i < bits; i += 13) {
          const int k = std::min(13, bits - i);
          other.PutBits(value >> (i % 50), k);
          for (int b = 0; b < k; ++b) other_plain += ((value >> (i % 50 + b)) & 1) ? '1' : '0';
        }
        w.Append(other);
        plain += other_plain;
      } else {
        // Widths 0 to 64 cover both empty fields and full words.
        const int k = static_cast<int>(rng() % 65);
        w.PutBits(value, k);  // bits above k must be ignored
        for (int b = 0; b < k; ++b) plain += ((value >> b) & 1) ? '1' : '0';
      }
      ASSERT_EQ(w.BitCount(), plain.size());
    }
    const std::vector<uint8_t> bytes = w.Bytes();
    ASSERT_EQ(bytes.size(), (plain.size() + 7) / 8);
    ASSERT_EQ(ref::BitsOf(bytes, bytes.size() * 8), plain + std::string(8 * bytes.size() - plain.size(), '0'));
    // Padded output rounds the byte count up to a multiple of four, e.g. 5 bytes to 8.
    EXPECT_EQ(w.Bytes(true).size(), (bytes.size() + 3) & ~size_t{3});
  }
}

}  // namespace
