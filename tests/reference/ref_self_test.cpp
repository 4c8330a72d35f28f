// The reference reader against the hand-worked bit strings and numbers of the
// format, so that it is checked on its own before it is used to check others.
#include <gtest/gtest.h>

#include <cmath>

#include "ref_decoder.h"
#include "ref_encoder.h"

namespace {

TEST(RefBits, LeastSignificantBitFirstAndRawFields) {
  const uint8_t d[4] = {0xB4, 0x01, 0, 0};  // 1011 0100, 0000 0001
  ref::Bits in(d, 4);
  EXPECT_EQ(in.Bit(), 0u);
  EXPECT_EQ(in.Bit(), 0u);
  EXPECT_EQ(in.Bit(), 1u);
  // Next 8 bits: bits 3..7 of byte 0 (1,0,1,1,0 -> 0b01101) then bits 0..2 of byte 1 (1,0,0).
  EXPECT_EQ(in.Raw(8), 0x36u);
  EXPECT_FALSE(in.overrun());
  in.Raw(21);
  EXPECT_FALSE(in.overrun());
  in.Bit();
  EXPECT_TRUE(in.overrun());
}

TEST(RefByteTree, SingleLeafCostsNoBitsAndBranchesTakeTheirSides) {
  refenc::BitOut o;
  o.Bit(0);
  o.Raw(0xA7, 8);
  o.Bit(0);
  // A second tree: branch, leaf 3, branch, leaf 9, leaf 200; end bit.
  o.Bit(1);
  o.Bit(0);
  o.Raw(3, 8);
  o.Bit(1);
  o.Bit(0);
  o.Raw(9, 8);
  o.Bit(0);
  o.Raw(200, 8);
  o.Bit(0);
  // Codes: "11" -> 200, "0" -> 3, "10" -> 9.
  o.Bit(1);
  o.Bit(1);
  o.Bit(0);
  o.Bit(1);
  o.Bit(0);
  auto bytes = o.Bytes();
  ref::Bits in(bytes.data(), bytes.size());
  ref::ByteTree single, tree;
  ASSERT_TRUE(ref::BuildByteTree(in, &single));
  EXPECT_EQ(in.BitPosition(), 10u);
  size_t at = in.BitPosition();
  EXPECT_EQ(ref::DecodeByte(in, single), 0xA7);
  EXPECT_EQ(in.BitPosition(), at);
  ASSERT_TRUE(ref::BuildByteTree(in, &tree));
  EXPECT_EQ(tree.nodes.size(), 5u);
  EXPECT_EQ(tree.nodes[0].one, 2u);
  EXPECT_EQ(ref::DecodeByte(in, tree), 200);
  EXPECT_EQ(ref::DecodeByte(in, tree), 3);
  EXPECT_EQ(ref::DecodeByte(in, tree), 9);
}

// Word tree with leaves 5 ("00"), 7 ("01"), escape value 0x1234 ("10", slot 1)
// and 0x0042 ("11").
struct SmallWordTree {
  refenc::WordTreeRecipe desc;
  std::mt19937 rng{1};
  SmallWordTree() {
    desc.present = true;
    std::vector<uint32_t> lows = {5, 7, 0x34, 0x42};
    std::vector<uint32_t> highs = {0, 0x12};
    desc.low = refenc::MakeShape(lows, rng, 0);
    desc.high = refenc::MakeShape(highs, rng, 0);
    desc.escape = {0x9999, 0x1234, 0x8888};
    desc.tree = refenc::MakeShape({5, 7, 0x1234, 0x42}, rng, 0);
  }
};

TEST(RefWordTree, RecentValuesFollowTheWorkedExample) {
  SmallWordTree t;
  refenc::BitOut o;
  refenc::WriteWordTree(o, t.desc);
  size_t tree_bits = o.BitCount();
  for (const char* code : {"00", "00", "01", "10", "10", "11"}) {
    for (const char* c = code; *c; ++c) o.Bit(*c == '1');
  }
  auto bytes = o.Bytes();
  ref::Bits in(bytes.data(), bytes.size());
  ref::WordTree w;
  ASSERT_TRUE(ref::BuildWordTree(in, &w, 100));
  EXPECT_EQ(in.BitPosition(), tree_bits);
  ASSERT_EQ(w.nodes.size(), 7u);
  EXPECT_EQ(w.nodes[5].slot, 1);  // the third leaf, pre-order entry 5
  w.Reset();
  EXPECT_EQ(ref::DecodeWord(in, w), 5);
  EXPECT_EQ(ref::DecodeWord(in, w), 5);
  EXPECT_EQ(ref::DecodeWord(in, w), 7);
  EXPECT_EQ(ref::DecodeWord(in, w), 5);  // slot 1
  EXPECT_EQ(w.slots[0] >> 16, 5u);
  EXPECT_EQ(w.slots[1] >> 16, 7u);
  EXPECT_EQ(w.slots[2] >> 16, 5u);
  EXPECT_EQ(ref::DecodeWord(in, w), 7);  // slot 1 again, now 7
  EXPECT_EQ(ref::DecodeWord(in, w), 0x42);
}

TEST(RefWordTree, EscapeBeforeAnyValueGivesZeroAndEarlierTwinIsPlainZero) {
  std::mt19937 rng(3);
  refenc::WordTreeRecipe desc;
  desc.present = true;
  desc.low = refenc::MakeShape({9, 4}, rng, 0);
  desc.high = std::nullopt;  // every high byte 0
  desc.escape = {9, 9, 4};   // leaf 9 takes escape 0 only; escape 1 is spare
  desc.tree = refenc::MakeShape({9, 4, 9, 4}, rng, 0);  // codes 00 01 10 11
  refenc::BitOut o;
  refenc::WriteWordTree(o, desc);
  for (const char* code : {"10", "11", "00"}) {
    for (const char* c = code; *c; ++c) o.Bit(*c == '1');
  }
  auto bytes = o.Bytes();
  ref::Bits in(bytes.data(), bytes.size());
  ref::WordTree w;
  ASSERT_TRUE(ref::BuildWordTree(in, &w, 100));
  EXPECT_FALSE(w.high_present);
  // Leaves at pre-order entries 2, 3, 5, 6.
  EXPECT_EQ(w.nodes[2].slot, -1);
  EXPECT_EQ(w.nodes[2].value, 0);
  EXPECT_EQ(w.nodes[3].slot, -1);
  EXPECT_EQ(w.nodes[3].value, 0);
  EXPECT_EQ(w.nodes[5].slot, 0);
  EXPECT_EQ(w.nodes[6].slot, 2);
  w.Reset();
  EXPECT_EQ(ref::DecodeWord(in, w), 0);  // slot 0 before any value
  EXPECT_EQ(ref::DecodeWord(in, w), 0);  // slot 2
  EXPECT_EQ(ref::DecodeWord(in, w), 0);  // the earlier twin of the escape value
}

TEST(RefWordTree, AbsentTreeConsumesOneBit) {
  const uint8_t d[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  ref::Bits in(d, 4);
  ref::WordTree w;
  ASSERT_TRUE(ref::BuildWordTree(in, &w, 0));
  EXPECT_FALSE(w.present);
  EXPECT_EQ(in.BitPosition(), 1u);
}

TEST(RefPalette, ColourScaleAndCodes) {
  EXPECT_EQ(ref::ColourScale(63), 255);
  EXPECT_EQ(ref::ColourScale(32), 130);
  EXPECT_EQ(ref::ColourScale(16), 65);
  ref::Palette p{};
  for (int i = 0; i < 768; ++i) p[i] = static_cast<uint8_t>(i * 7);
  const ref::Palette before = p;
  const uint8_t keep_all[4] = {1, 255, 255, 0};
  ASSERT_TRUE(ref::ApplyPaletteChunk(keep_all, 4, &p));
  EXPECT_EQ(p, before);
  // Copy 2 from 10 at 0, new colour (63,63,32) at 2, copy 1 from 0 at 3
  // (the previous entry 0, not the rewritten one), keep the rest.
  const uint8_t chunk[12] = {3, 0x41, 10, 63, 63, 32, 0x40, 0, 0xFF, 0xFB, 0, 0};
  ASSERT_TRUE(ref::ApplyPaletteChunk(chunk, 12, &p));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p[c], before[30 + c]);
    EXPECT_EQ(p[3 + c], before[33 + c]);
    EXPECT_EQ(p[9 + c], before[c]);
  }
  EXPECT_EQ(p[6], 255);
  EXPECT_EQ(p[7], 255);
  EXPECT_EQ(p[8], 130);
  EXPECT_EQ(p[12], before[12]);
  EXPECT_EQ(p[767], before[767]);
}

TEST(RefDelta, WorkedExamples) {
  std::vector<uint8_t> out;
  const uint8_t packed[4] = {0x29, 0x00, 0x04, 0x00};
  ASSERT_TRUE(ref::DeltaDecodeRef(packed, 4, 4, &out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));

  // Hand-assembled: layout bits, per lane an untested bit and a tree, start values, codes.
  auto tree01ff = [](refenc::BitOut& o) {  // branch, leaf 0x01 ("0"), leaf 0xFF ("1")
    o.Bit(1);
    o.Bit(0);
    o.Raw(0x01, 8);
    o.Bit(0);
    o.Raw(0xFF, 8);
    o.Bit(0);
  };
  {
    refenc::BitOut o;
    o.Bit(1), o.Bit(0), o.Bit(0), o.Bit(1);
    tree01ff(o);
    o.Raw(0x80, 8);
    o.Bit(0), o.Bit(0), o.Bit(1);
    auto b = o.Bytes();
    ASSERT_TRUE(ref::DeltaDecodeRef(b.data(), b.size(), 4, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x81}));
  }
  {
    refenc::BitOut o;
    o.Bit(1), o.Bit(0), o.Bit(1);
    for (int lane = 0; lane < 2; ++lane) o.Bit(0), tree01ff(o);
    o.Raw(0x12, 8), o.Raw(0x34, 8);
    o.Bit(1), o.Bit(1);  // low 0xFF, high 0xFF
    auto b = o.Bytes();
    ASSERT_TRUE(ref::DeltaDecodeRef(b.data(), b.size(), 4, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x34, 0x12, 0x33, 0x12}));
  }
  {
    refenc::BitOut o;
    o.Bit(1), o.Bit(1), o.Bit(0);
    for (int lane = 0; lane < 2; ++lane) o.Bit(1), tree01ff(o);
    o.Raw(0x10, 8), o.Raw(0x20, 8);
    o.Bit(1), o.Bit(0);  // left - 1, right + 1
    auto b = o.Bytes();
    ASSERT_TRUE(ref::DeltaDecodeRef(b.data(), b.size(), 4, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x20, 0x10, 0x1F, 0x11}));
  }
  {
    refenc::BitOut o;
    o.Bit(1), o.Bit(1), o.Bit(1);
    for (int lane = 0; lane < 4; ++lane) o.Bit(0), tree01ff(o);
    o.Raw(1, 8), o.Raw(2, 8), o.Raw(3, 8), o.Raw(4, 8);
    o.Bit(0), o.Bit(1), o.Bit(1), o.Bit(0);  // left +0xFF01 (= -255), right +0x01FF
    auto b = o.Bytes();
    ASSERT_TRUE(ref::DeltaDecodeRef(b.data(), b.size(), 8, &out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03}));
  }
  const uint8_t none[4] = {0x00, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(ref::DeltaDecodeRef(none, 4, 4, &out));
  EXPECT_TRUE(out.empty());
}

TEST(RefTransform, ShapesOfTheWorkedExamples) {
  ref::TransformRef mono22(22050, 1);
  EXPECT_EQ(mono22.N(), 1024u);
  EXPECT_EQ(mono22.L(), 64u);
  EXPECT_EQ(mono22.edges(),
            (std::vector<uint32_t>{0, 4, 9, 13, 18, 23, 29, 35, 42, 50, 58, 68, 79, 92, 107, 125,
                                   146, 171, 204, 246, 297, 357, 441, 512}));
  ref::TransformRef mono11(11025, 1);
  EXPECT_EQ(mono11.N(), 512u);
  EXPECT_EQ(mono11.edges().size(), 21u);
  EXPECT_EQ(mono11.edges()[18], 204u);
  EXPECT_EQ(mono11.edges()[19], 246u);
  ref::TransformRef stereo22(22050, 2);
  EXPECT_EQ(stereo22.N(), 2048u);
  EXPECT_EQ(stereo22.L(), 128u);
  EXPECT_EQ(stereo22.edges().size(), 26u);
  EXPECT_EQ(stereo22.edges()[22], 441u);
  EXPECT_EQ(stereo22.edges()[23], 557u);
  EXPECT_EQ(stereo22.edges()[24], 719u);
  ref::TransformRef mono8(8000, 1);
  EXPECT_EQ(mono8.edges().size(), 19u);
  ref::TransformRef stereo44(44100, 2);
  EXPECT_EQ(stereo44.N(), 4096u);
  EXPECT_EQ(stereo44.L(), 256u);
}

TEST(RefTransform, PackedFloatsAndGains) {
  EXPECT_EQ(ref::PackedFloat29(23 | 1 << 5), 1.0);
  EXPECT_EQ(ref::PackedFloat29(0 | 1 << 5), std::ldexp(1.0, -23));
  EXPECT_EQ(ref::PackedFloat29(23 | 1 << 5 | 1 << 28), -1.0);
  EXPECT_EQ(ref::GainRef(0), 1.0f);
  EXPECT_NEAR(std::log10(ref::GainRef(100)), 6.64, 1e-5);
}

// A block of the 11025 Hz mono shape (N = 512, 20 bands) from chosen parts.
std::vector<uint8_t> Block(uint32_t x0, uint32_t xn, int gain, const std::vector<int>& q) {
  refenc::BitOut o;
  o.Raw(x0, 29);
  o.Raw(xn, 29);
  for (int b = 0; b < 20; ++b) o.Raw(gain, 8);
  for (uint32_t k = 2; k < 512; k += 8) {
    o.Bit(0);
    o.Raw(4, 4);
    for (uint32_t j = k; j < k + 8; ++j) {
      int v = j < q.size() ? q[j] : 0;
      o.Raw(std::abs(v), 4);
      if (v) o.Bit(v < 0);
    }
  }
  return o.Bytes();
}

TEST(RefTransform, SilenceDirectCurrentAndCrossFade) {
  ref::TransformRef t(11025, 1);
  refenc::BitOut o;
  o.Raw(0, 29);
  o.Raw(0, 29);
  for (int b = 0; b < 20; ++b) o.Raw(7, 8);
  o.Bit(1), o.Raw(15, 4), o.Raw(0, 4);  // 512 values of width 0: the whole spectrum
  auto silent = o.Bytes();
  EXPECT_EQ(silent.size(), 32u);  // 58 + 160 + 9 = 227 bits -> 8 words
  std::vector<int16_t> s;
  ASSERT_EQ(t.DecodeBlock(silent.data(), silent.size(), &s), 32u);
  ASSERT_EQ(s.size(), 480u);
  for (int16_t v : s) ASSERT_EQ(v, 0);

  // Only the constant term: every sample is X[0] / sqrt(512). With exponent 19
  // the value is mantissa / 16; -362 / 16 = -22.625 makes every sample -1.
  ref::TransformRef fade(11025, 1);
  uint32_t minus = 19 | (uint32_t(std::lround(std::sqrt(512.0) * 16)) << 5) | 1u << 28;
  auto dc = Block(minus, 0, 0, {});
  s.clear();
  fade.DecodeBlock(dc.data(), dc.size(), &s);
  for (int16_t v : s) ASSERT_EQ(v, -1);
  // Second block silent: its first L = 32 samples fade from the tail of -1s:
  // floor(-1 x (32 - i) / 32) = -1 for every i < 32, plus floor(0) = 0.
  s.clear();
  fade.DecodeBlock(silent.data(), silent.size(), &s);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(s[i], -1) << i;
  for (size_t i = 32; i < s.size(); ++i) ASSERT_EQ(s[i], 0);
}

}  // namespace
