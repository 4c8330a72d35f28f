// Palette gathering, 16-bit conversions and the smoothing tables, against hand-worked numbers.
#include <gtest/gtest.h>
#include <vex/blit.h>

#include <array>
#include <random>
#include <vector>

namespace {

using Palette = std::array<uint8_t, 768>;

// Seeds a Mersenne Twister so each seed always gives the same palette; only the low byte of each
// 32-bit draw is kept, for all 768 bytes.
Palette RandomPalette(uint32_t seed) {
  std::mt19937 rng(seed);
  Palette p;
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

// Entry i sits in bytes 3i to 3i+2 as red, green, blue.
void SetEntry(Palette& p, int i, uint8_t r, uint8_t g, uint8_t b) {
  p[3 * i] = r;
  p[3 * i + 1] = g;
  p[3 * i + 2] = b;
}

// Worked example for 128, 64, 32: 555 packs 128>>3=16, 64>>3=8, 32>>3=4 as 16<<10 | 8<<5 | 4 =
// 0x4104; 565 packs 16<<11 | (64>>2)<<5 | 4 = 0x8204.
TEST(ColourConversion, WorkedValues) {
  struct Case { uint8_t r, g, b; uint16_t c555, c565; };
  const Case cases[] = {
      {255, 255, 255, 0x7FFF, 0xFFFF},
      {128, 64, 32, 0x4104, 0x8204},
      {7, 7, 7, 0x0000, 0x0020},  // six green bits keep 7 >> 2
      {0, 4, 0, 0x0000, 0x0020},
  };
  for (const Case& c : cases) {
    // Labels any failure with the components of the case being checked.
    SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
    EXPECT_EQ(ConvertColour555(c.r, c.g, c.b), c.c555);
    EXPECT_EQ(ConvertColour565(c.r, c.g, c.b), c.c565);
  }
}

TEST(ColourConversion, ColourTableFollowsFormat) {
  Palette p = RandomPalette(1);
  // Only entry 9 holds a worked colour, so a table built from the wrong entry or layout shows up
  // at index 9.
  SetEntry(p, 9, 128, 64, 32);
  std::array<uint16_t, 256> t555{}, t565{};
  ASSERT_TRUE(BuildColourTable(p.data(), BLIT_FORMAT_555, t555.data()));
  // The extra BLIT_DOUBLE bit must not change the 565 values.
  ASSERT_TRUE(BuildColourTable(p.data(), BLIT_FORMAT_565 | BLIT_DOUBLE, t565.data()));
  EXPECT_EQ(t555[9], 0x4104);
  EXPECT_EQ(t565[9], 0x8204);
  // A 555 colour uses 15 bits, so the top bit of every entry must stay clear.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t555[i] & 0x8000, 0) << i;

  // A refused format must return false before writing anything; entry 0 keeps the fill value.
  std::array<uint16_t, 256> untouched;
  untouched.fill(0x1234);
  EXPECT_FALSE(BuildColourTable(p.data(), BLIT_FORMAT_8, untouched.data()));
  EXPECT_FALSE(BuildColourTable(p.data(), 0x40000000u, untouched.data()));
  EXPECT_EQ(untouched[0], 0x1234);
}

// The rows show the pattern: PAL_BGR swaps the red and blue offsets, PAL_QUAD makes an entry four
// slots, PAL_PAD_FIRST moves the colours up one slot only when PAL_QUAD is set, and PAL_WIDE
// doubles every offset and the length.
TEST(PaletteLayout, OffsetsOfEveryFlagCombination) {
  struct Case { uint32_t layout; PaletteOffsets want; };
  const Case cases[] = {
      {0, {0, 1, 2, 3}},
      {PAL_BGR, {2, 1, 0, 3}},
      {PAL_QUAD, {0, 1, 2, 4}},
      {PAL_QUAD | PAL_BGR, {2, 1, 0, 4}},  // layout 6: blue, green, red, pad
      {PAL_QUAD | PAL_PAD_FIRST, {1, 2, 3, 4}},
      {PAL_QUAD | PAL_PAD_FIRST | PAL_BGR, {3, 2, 1, 4}},
      {PAL_PAD_FIRST, {0, 1, 2, 3}},  // pad-first means nothing without four-byte entries
      {PAL_WIDE, {0, 2, 4, 6}},
      {PAL_WIDE | PAL_BGR, {4, 2, 0, 6}},
      {PAL_WIDE | PAL_QUAD | PAL_BGR, {4, 2, 0, 8}},
      {PAL_WIDE | PAL_QUAD | PAL_PAD_FIRST, {2, 4, 6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const PaletteOffsets o = PaletteLayoutOffsets(c.layout);
    EXPECT_EQ(o.red, c.want.red);
    EXPECT_EQ(o.green, c.want.green);
    EXPECT_EQ(o.blue, c.want.blue);
    EXPECT_EQ(o.length, c.want.length);
  }
}

TEST(PaletteLayout, GatherReadsEachLayout) {
  const Palette want = RandomPalette(2);
  // Layout 6: blue, green, red, pad.
  std::vector<uint8_t> bgrx(1024);
  // Layout 4: red, green, blue, flag.
  std::vector<uint8_t> rgbx(1024);
  // Wide layout 0: every component in the low byte of a 16-bit slot.
  std::vector<uint8_t> wide(1536, 0xEE);
  // Every layout carries the same colours, and its pad bytes (0x55, 0x99, and 0xEE in the wide
  // high bytes) must be skipped by the gather.
  for (int i = 0; i < 256; ++i) {
    const uint8_t r = want[3 * i], g = want[3 * i + 1], b = want[3 * i + 2];
    bgrx[4 * i] = b, bgrx[4 * i + 1] = g, bgrx[4 * i + 2] = r, bgrx[4 * i + 3] = 0x55;
    rgbx[4 * i] = r, rgbx[4 * i + 1] = g, rgbx[4 * i + 2] = b, rgbx[4 * i + 3] = 0x99;
    wide[6 * i] = r, wide[6 * i + 2] = g, wide[6 * i + 4] = b;
  }
  Palette got{};
  GatherPalette(want.data(), 0, got.data());
  EXPECT_EQ(got, want);
  // Clearing between gathers means a gather that writes nothing cannot pass on the previous
  // result.
  got.fill(0);
  GatherPalette(bgrx.data(), PAL_QUAD | PAL_BGR, got.data());
  EXPECT_EQ(got, want);
  got.fill(0);
  GatherPalette(rgbx.data(), PAL_QUAD, got.data());
  EXPECT_EQ(got, want);
  got.fill(0);
  GatherPalette(wide.data(), PAL_WIDE, got.data());
  EXPECT_EQ(got, want);
}

TEST(SmoothTable16, HalvesEachSideBeforeTheSum) {
  Palette p = RandomPalette(3);
  SetEntry(p, 1, 255, 255, 255);
  SetEntry(p, 2, 1, 3, 5);
  SetEntry(p, 3, 9, 17, 33);
  std::vector<uint16_t> st(65536);
  std::array<uint16_t, 256> ct;
  for (uint32_t format : {BLIT_FORMAT_555, BLIT_FORMAT_565}) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(BuildSmoothTable16(p.data(), format, st.data()));
    ASSERT_TRUE(BuildColourTable(p.data(), format, ct.data()));
    auto conv = format == BLIT_FORMAT_555 ? ConvertColour555 : ConvertColour565;
    // (255>>1)+(1>>1) = 127 and so on: the low bits of both sides are lost.
    EXPECT_EQ(st[1 * 256 + 2], conv(127, 128, 129));
    // Entries 2 and 3: (1>>1)+(9>>1)=4, (3>>1)+(17>>1)=9, (5>>1)+(33>>1)=18.
    EXPECT_EQ(st[2 * 256 + 3], conv(4, 9, 18));
    for (int a = 0; a < 256; ++a) {
      // On the diagonal, the lost low bit never reaches the packed colour, because packing drops
      // at least two low bits; for example 255 gives 127+127=254, and 254>>3 equals 255>>3.
      EXPECT_EQ(st[a * 256 + a], ct[a]) << a;
      // Symmetry is checked on every seventh column to keep the loop short.
      for (int b = 0; b < 256; b += 7) ASSERT_EQ(st[a * 256 + b], st[b * 256 + a]) << a << " " << b;
    }
  }
  EXPECT_FALSE(BuildSmoothTable16(p.data(), BLIT_FORMAT_8, st.data()));
}

// The nearest-colour search, done the slow obvious way, with the same tie rule.
uint8_t NearestBySortedRed(const Palette& p, int a, int b) {
  // Unlike the 16-bit table, the midpoint here is the full sum halved.
  const int mr = (p[3 * a] + p[3 * b]) >> 1, mg = (p[3 * a + 1] + p[3 * b + 1]) >> 1,
            mb = (p[3 * a + 2] + p[3 * b + 2]) >> 1;
  int best = -1, bestD = 0;
  for (int i = 0; i < 256; ++i) {
    const int dr = mr - p[3 * i], dg = mg - p[3 * i + 1], db = mb - p[3 * i + 2];
    const int d = dr * dr + dg * dg + db * db;
    // On an equal distance, the entry with the smaller red wins, and then the smaller index.
    const bool earlier = best >= 0 && (p[3 * i] < p[3 * best] || (p[3 * i] == p[3 * best] && i < best));
    if (best < 0 || d < bestD || (d == bestD && earlier)) best = i, bestD = d;
  }
  return static_cast<uint8_t>(best);
}

// Entries 30 and 31 have the midpoint 100, 50, 50; entries 200 (red 98) and 3 (red 102) are both
// at distance 4, so entry 200 wins on red despite its larger index.
TEST(SmoothTable8, TieGoesToSmallerRedNotSmallerIndex) {
  Palette p{};
  SetEntry(p, 30, 90, 50, 50);
  SetEntry(p, 31, 110, 50, 50);
  SetEntry(p, 200, 98, 50, 50);
  SetEntry(p, 3, 102, 50, 50);
  std::vector<uint8_t> st(65536);
  BuildSmoothTable8(p.data(), st.data());
  EXPECT_EQ(st[30 * 256 + 31], 200);
  EXPECT_EQ(st[31 * 256 + 30], 200);
  // Black entries all tie with each other: the smallest index among the smallest red wins.
  EXPECT_EQ(st[5 * 256 + 6], 0);
}

TEST(SmoothTable8, MatchesExhaustiveSearchAndIsSymmetric) {
  // A small set of distinct reds makes many ties; the random one makes few.
  Palette coarse = RandomPalette(4);
  // Masking leaves four values per component, so many entries share colours and distances tie
  // often.
  for (auto& v : coarse) v &= 0xC0;
  for (const Palette& p : {RandomPalette(5), coarse}) {
    std::vector<uint8_t> st(65536);
    BuildSmoothTable8(p.data(), st.data());
    for (int a = 0; a < 256; ++a) {
      // Each entry paired with itself must map to that entry, even where a duplicate colour has a
      // smaller index.
      ASSERT_EQ(st[a * 256 + a], a);
      // Only pairs with b greater than a are checked against the search; the symmetry assertion
      // covers the rest.
      for (int b = a + 1; b < 256; ++b) {
        ASSERT_EQ(st[a * 256 + b], st[b * 256 + a]);
        ASSERT_EQ(st[a * 256 + b], NearestBySortedRed(p, a, b)) << a << " " << b;
      }
    }
  }
}

}  // namespace
