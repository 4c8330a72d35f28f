#include "writer/bit_writer.h"

#include <gtest/gtest.h>

#include "reference_reader.h"

namespace {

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
  EXPECT_EQ(reftest::BitsOf(w.Bytes(), 19), "101" "0010110001001000");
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
  EXPECT_EQ(reftest::BitsOf(a.Bytes(), 13), "110" "1101010101");
}

}  // namespace
