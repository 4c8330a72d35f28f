// Small outputs of `vex encode` checked byte by byte against the file layout
// worked out by hand: header fields, frame tables, the tree block's bits and
// the palette chunk's codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "encode_test_util.h"
#include "encoder/encode_png.h"

int CmdEncode(int argc, char** argv);

namespace {

std::vector<uint8_t> EncodeFiles(const enctest::TempDir& dir, std::vector<std::string> args) {
  std::vector<std::string> store{"encode", "-o", dir / "m.vxl"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  testing::internal::CaptureStdout();
  const int status = CmdEncode(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  std::ifstream f(dir / "m.vxl", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Packs '0'/'1' characters (first bit first) least significant bit first.
std::vector<uint8_t> Pack(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  size_t n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (c == '1') out[n / 8] |= static_cast<uint8_t>(1 << (n % 8));
    ++n;
  }
  out.resize((n + 7) / 8);
  return out;
}

// One 4x4 picture of one colour, given palettised with the colour
// (162, 81, 20) = the 6-bit components 40, 20, 5 widened.
vexenc::PngPicture SolidPicture() {
  vexenc::PngPicture p;
  p.width = p.height = 4;
  p.indexed = true;
  p.palette_size = 1;
  p.palette[0] = 162;
  p.palette[1] = 81;
  p.palette[2] = 20;
  p.indices.assign(16, 0);
  return p;
}

TEST(HandChecked, OneSolidBlockMovie) {
  enctest::TempDir dir;
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "p.png", SolidPicture(), &why)) << why;
  const auto m = EncodeFiles(dir, {"--fps", "10", dir / "p.png"});

  // The picture's one colour is not the darkest of its palette (the unused
  // entries are black), so black goes to index 0 for the player's borders
  // and the colour to index 1. The one frame is one solid block of colour 1:
  // type value 0x0103. The type tree is a single leaf (no bits per value)
  // whose low byte comes from a one-leaf byte tree of 3 and whose high byte
  // from one of 1; the
  // three escapes, all unused, share the smallest value no leaf holds, 0.
  // The other three trees are absent.
  const std::vector<uint8_t> tree_block = [] {
    auto b = Pack(
        "0 0 0"                        // pattern, colour, full trees absent
        "1"                            // type tree present
        "1 0 11000000 0"               // low-byte tree: one leaf, 3
        "1 0 10000000 0"               // high-byte tree: one leaf, 1
        "0000000000000000"             // escape 0 = 0
        "0000000000000000"             // escape 1 = 0
        "0000000000000000"             // escape 2 = 0
        "0"                            // the tree: a single leaf (its bytes cost no bits)
        "0");                          // end of tree
    b.resize(12, 0);                   // 76 bits, padded to a multiple of 4 bytes
    return b;
  }();
  // The palette chunk: 8 bytes (length byte 2); entry 0 stays black (a keep
  // code of 1), entry 1 a new colour of 40, 20, 5; entries 2..255 stay black
  // with two keep codes (128 and 126, in either order), then padding.
  const std::vector<uint8_t> palette_head = {2, 0x80, 40, 20, 5};
  std::vector<uint8_t> want;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  want.insert(want.end(), {'V', 'X', 'L', '4'});
  u32(4);                           // Width
  u32(4);                           // Height
  u32(1);                           // FrameCount
  u32(static_cast<uint32_t>(-10000));  // FrameRate: period 100 ms in 10 us units
  u32(0);                           // HeaderFlags
  for (int t = 0; t < 7; ++t) u32(0);  // AudioLead
  u32(12);                          // TreeBlockSize
  u32(12);                          // TreeTableSize: absent trees, 4 x (0 + 3)
  u32(12);
  u32(12);
  u32(16);                          // the type tree: 4 x (1 + 3)
  for (int t = 0; t < 7; ++t) u32(0);  // AudioFormat
  u32(0);                           // Reserved
  ASSERT_EQ(want.size(), 104u);
  u32(8);                           // FrameSizeTable: palette chunk and no video bits
  want.push_back(1);                // FrameTypeTable: palette
  want.insert(want.end(), tree_block.begin(), tree_block.end());
  want.insert(want.end(), palette_head.begin(), palette_head.end());
  ASSERT_EQ(m.size(), want.size() + 3);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), m.begin()));
  const uint8_t* keeps = &m[want.size()];
  EXPECT_TRUE((keeps[0] == 0xFF && keeps[1] == 0xFD) || (keeps[0] == 0xFD && keeps[1] == 0xFF));
  EXPECT_EQ(keeps[2], 0);
}

TEST(HandChecked, UnchangedSecondFrameIsOneSkipCode) {
  enctest::TempDir dir;
  std::string why;
  ASSERT_TRUE(vexenc::WritePng(dir / "p.png", SolidPicture(), &why)) << why;
  const auto m = EncodeFiles(dir, {"--fps", "10", dir / "p.png", dir / "p.png"});
  ASSERT_GT(m.size(), 104u + 10);
  // Two type values, 0x0003 and then 0x0002 (a skip run of 1), one bit each.
  EXPECT_EQ(enctest::Le32(m, 104), 12u);  // frame 0: 8 bytes of palette chunk, one code bit, padding
  EXPECT_EQ(enctest::Le32(m, 108), 4u);  // frame 1: one code bit, padded
  EXPECT_EQ(m[112], 1);                  // frame 0 brings the palette
  EXPECT_EQ(m[113], 0);                  // frame 1 has neither palette nor sound
  EXPECT_EQ(enctest::Le32(m, 68), 4u * (3 + 3));  // the type tree: two leaves and a branch
  const size_t frames = 104 + 2 * 5 + enctest::Le32(m, 52);
  ASSERT_EQ(m.size(), frames + 12 + 4);
  // The two frames' codes differ in their one bit.
  EXPECT_NE(m[frames + 8] & 1, m[frames + 8 + 4] & 1);
  EXPECT_EQ(m[frames + 8] & 0xFE, 0);
  EXPECT_EQ(m[frames + 8 + 4] & 0xFE, 0);
}

}  // namespace
