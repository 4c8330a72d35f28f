#include "writer/palette_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "ref_decoder.h"

namespace {

TEST(PaletteEncoder, ColourScaleAndNearestComponent) {
  EXPECT_EQ(vexw::ColourScale(0), 0);
  EXPECT_EQ(vexw::ColourScale(15), 60);
  EXPECT_EQ(vexw::ColourScale(16), 65);
  EXPECT_EQ(vexw::ColourScale(32), 130);
  EXPECT_EQ(vexw::ColourScale(48), 195);
  EXPECT_EQ(vexw::ColourScale(63), 255);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(vexw::ColourTo6Bit(vexw::ColourScale(i)), i);
  EXPECT_EQ(vexw::ColourTo6Bit(62), 15);   // 60 is nearer than 65
  EXPECT_EQ(vexw::ColourTo6Bit(63), 16);
  EXPECT_EQ(vexw::ColourTo6Bit(2), 0);     // tie between 0 and 4 takes the lower
  EXPECT_EQ(vexw::ColourTo6Bit(254), 63);
}

TEST(PaletteEncoder, UnchangedPaletteIsTwoKeeps) {
  vexw::Palette p{};
  for (int i = 0; i < 768; ++i) p[i] = vexw::ColourScale(static_cast<uint8_t>(i * 7 % 64));
  EXPECT_EQ(vexw::PaletteCodes(p, p), (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(PaletteEncoder, WhiteFromBlackAndCopyCodes) {
  vexw::Palette black{}, white;
  white.fill(255);
  // 256 entries of (63, 63, 63) from an all-black palette: a new colour, then copies
  // cannot help (the previous palette has no white), so 256 new colours.
  const std::vector<uint8_t> codes = vexw::PaletteCodes(black, white);
  ASSERT_EQ(codes.size(), 768u);
  EXPECT_EQ(codes[0], 63);
  EXPECT_EQ(codes[1], 63);
  EXPECT_EQ(codes[2], 63);
  const std::vector<uint8_t> chunk = vexw::MakePaletteChunk(codes);
  EXPECT_EQ(chunk.size(), 772u);
  EXPECT_EQ(chunk[0], 193);
  EXPECT_EQ(vexw::MakePaletteChunk(std::vector<uint8_t>(767, 0))[0], 192);
  EXPECT_TRUE(vexw::MakePaletteChunk(std::vector<uint8_t>(1020, 0)).empty());

  // Entries 0 and 1 take the previous 10 and 11, everything else stays: one copy
  // code 0x41 with source 10, then keeps for the 254 other entries.
  vexw::Palette prev;
  for (int i = 0; i < 256; ++i) {  // every entry different
    prev[3 * i] = vexw::ColourScale(static_cast<uint8_t>(i % 64));
    prev[3 * i + 1] = vexw::ColourScale(static_cast<uint8_t>(i / 64 * 16 + 3));
    prev[3 * i + 2] = vexw::ColourScale(static_cast<uint8_t>(63 - i % 64));
  }
  vexw::Palette next = prev;
  std::copy(prev.begin() + 30, prev.begin() + 36, next.begin());
  const std::vector<uint8_t> copy = vexw::PaletteCodes(prev, next);
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[0], 0x41);
  EXPECT_EQ(copy[1], 10);
  EXPECT_EQ((copy[2] & 127) + (copy[3] & 127) + 2, 254);
}

TEST(PaletteEncoder, CodesRebuildTheQuantisedPalette) {
  std::mt19937 rng(77);
  vexw::Palette shown{};
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    vexw::Palette next = shown;
    switch (round % 5) {
      case 0:  // all new, unquantised colours
        for (auto& c : next) c = static_cast<uint8_t>(rng());
        break;
      case 1:  // a rotation: long copies
        std::rotate(next.begin(), next.begin() + 3 * (1 + rng() % 200), next.end());
        break;
      case 2:  // a few entries change
        for (int k = 0; k < 5; ++k) next[rng() % 768] = static_cast<uint8_t>(rng());
        break;
      case 3:  // blocks moved over each other, overlapping their sources
        std::copy(shown.begin() + 3 * 40, shown.begin() + 3 * 200, next.begin() + 3 * 20);
        break;
      default:  // reversed order
        for (int i = 0; i < 256; ++i) std::copy(shown.begin() + 3 * (255 - i), shown.begin() + 3 * (256 - i), next.begin() + 3 * i);
    }
    const std::vector<uint8_t> chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(shown, next));
    ASSERT_FALSE(chunk.empty());
    ref::Palette decoded = shown;
    ASSERT_TRUE(ref::ApplyPaletteChunk(chunk.data(), chunk.size(), &decoded));
    const vexw::Palette want = vexw::QuantizePalette(next);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), decoded.begin()));
    std::copy(decoded.begin(), decoded.end(), shown.begin());
  }
}

}  // namespace
