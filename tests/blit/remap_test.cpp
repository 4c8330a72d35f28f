// Remapping the movie's colours onto a display palette: the nearest-entry search with its
// short cuts and tie rules, and the rewriting of the decoding tables' output halves.
#include <gtest/gtest.h>
#include <vex/blit.h>
#include <vex/vex.h>

#include <array>
#include <memory>
#include <vector>

#include "bitstream/huffman.h"
#include "blit/remap.h"
#include "video/video_decode.h"
#include "writer/bit_writer.h"
#include "writer/tree_encoder.h"

namespace {

using vexw::BitWriter;
using vexw::ByteTreeEncoder;
using vexw::CodeTree;
using vexw::WordTreeEncoder;

using Rgb = std::array<uint8_t, 768>;

void SetEntry(uint8_t* p, int i, uint8_t r, uint8_t g, uint8_t b) {
  p[3 * i] = r, p[3 * i + 1] = g, p[3 * i + 2] = b;
}

// A byte tree holding every byte the leaves use.
ByteTreeEncoder BytesOf(const std::vector<uint32_t>& values, int shift) {
  std::vector<uint64_t> counts(256, 0);
  for (uint32_t v : values) counts[(v >> shift) & 0xFF] += 1;
  return ByteTreeEncoder::FromCounts(counts);
}

WordTreeEncoder TreeOf(const std::vector<std::pair<uint32_t, std::string>>& leaves) {
  CodeTree shape;
  EXPECT_TRUE(CodeTree::FromCodes(leaves, &shape));
  std::vector<uint32_t> values;
  for (const auto& l : leaves) values.push_back(l.first);
  WordTreeEncoder tree;
  std::string error;
  // Escape values no leaf holds: the recent-value slots are spare entries.
  EXPECT_TRUE(WordTreeEncoder::FromParts(shape, {0xF1F1, 0xF2F2, 0xF3F3}, BytesOf(values, 0),
                                         BytesOf(values, 8), &tree, &error))
      << error;
  return tree;
}

// A movie handle with real decoding tables built from a tree block.
class RemapFixture : public testing::Test {
 protected:
  void SetUp() override {
    vex_ = std::make_unique<Vex>();
    encoders_ = {WordTreeEncoder::Absent(),
                 TreeOf({{0x0201, "00"}, {0x0403, "01"}, {0x0605, "10"}, {0x0808, "11"}}),
                 TreeOf({{0x0A09, "0"}, {0x0C0B, "1"}}),
                 // Solid blocks (type 3) of colours 7 and 13, and a type-0 leaf whose high
                 // byte is no colour.
                 TreeOf({{0x0703, "0"}, {0x2000, "10"}, {0x0D03, "11"}})};
    BitWriter block;
    for (int k = 0; k < 4; ++k) {
      vex_->TreeTableSize[k] = encoders_[k].TreeTableSize();
      encoders_[k].Write(block);
    }
    auto bytes = block.Bytes(true);
    bytes.resize(bytes.size() + 8, 0);
    ASSERT_TRUE(BuildAllWordTrees(vex_.get(), bytes.data(), static_cast<uint32_t>(bytes.size() - 8)));
    // Every movie colour distinct and far from the others.
    for (int i = 0; i < 256; ++i) SetEntry(vex_->Palette, i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
  }
  void TearDown() override { FreeWordTrees(vex_.get()); }

  WordTree& Tree(int k) { return vex_->Trees->Tree[k]; }
  std::vector<uint32_t> Nodes(int k) {
    return std::vector<uint32_t>(Tree(k).Nodes, Tree(k).Nodes + Tree(k).NodeCount);
  }
  // Output halves of the leaves of tree k, in pre-order.
  std::vector<uint32_t> Outputs(int k) {
    std::vector<uint32_t> out;
    for (uint32_t e : Nodes(k))
      if ((e & 0xFFFF) != vex_->Trees->Marker) out.push_back(e >> 16);
    return out;
  }
  // Decodes `values` as the writer encodes them, from a fresh frame.
  std::vector<uint32_t> RoundTrip(int k, const std::vector<uint16_t>& values) {
    BitWriter w;
    encoders_[k].ResetSlots();
    for (uint16_t v : values) EXPECT_TRUE(encoders_[k].Encode(w, v));
    auto bytes = w.Bytes(true);
    bytes.resize(bytes.size() + 8, 0);
    BitReader r;
    r.Start(bytes.data(), bytes.size());
    WordTreeReset(Tree(k));
    std::vector<uint32_t> out;
    for (size_t i = 0; i < values.size(); ++i) out.push_back(WordTreeDecode(r, Tree(k), vex_->Trees->Marker));
    return out;
  }
  // A display palette that equals the movie's.
  Rgb MoviePalette() {
    Rgb p;
    std::copy(vex_->Palette, vex_->Palette + 768, p.begin());
    return p;
  }

  std::unique_ptr<Vex> vex_;
  std::array<WordTreeEncoder, 4> encoders_;
};

TEST_F(RemapFixture, IdenticalPaletteChangesNothingButCollectsUsedColours) {
  const auto before = Nodes(kColourTree);
  const Rgb display = MoviePalette();
  VexRemapColors(vex_.get(), display.data(), 256, 0, 1000);
  EXPECT_EQ(vex_->RemapActive, 0u);
  EXPECT_EQ(vex_->UsedColoursKnown, 1u);
  EXPECT_EQ(Nodes(kColourTree), before);
  std::vector<int> used;
  for (int i = 0; i < 256; ++i)
    if (vex_->UsedColours[i]) used.push_back(i);
  // 0 from the reset entry; 1-6 and 8 from the colour tree, 9-12 from the full tree,
  // 7 and 13 from the solid blocks; 0x20 is a type-0 leaf's high byte, not a colour.
  EXPECT_EQ(used, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

TEST_F(RemapFixture, RewritesOutputHalvesOnlyAndIdentityRestores) {
  const std::vector<uint32_t> coded[4] = {{}, Nodes(kColourTree), Nodes(kFullTree), Nodes(kTypeTree)};
  // Swap movie colours 3 and 7 and send 0 to 200 in the display palette.
  Rgb display = MoviePalette();
  SetEntry(display.data(), 3, vex_->Palette[21], vex_->Palette[22], vex_->Palette[23]);
  SetEntry(display.data(), 7, vex_->Palette[9], vex_->Palette[10], vex_->Palette[11]);
  SetEntry(display.data(), 200, 0, 255, 0);
  SetEntry(display.data(), 0, 1, 2, 3);  // away from movie colour 0 = (0, 255, 0)
  VexRemapColors(vex_.get(), display.data(), 256, 0, 1000);
  ASSERT_EQ(vex_->RemapActive, 1u);

  EXPECT_EQ(Outputs(kColourTree), (std::vector<uint32_t>{0x0201, 0x0407, 0x0605, 0x0808}));
  EXPECT_EQ(Outputs(kFullTree), (std::vector<uint32_t>{0x0A09, 0x0C0B}));
  // Solid colour 7 became 3 in bits 24-31; the type-0 leaf keeps its output.
  EXPECT_EQ(Outputs(kTypeTree), (std::vector<uint32_t>{0x0303, 0x2000, 0x0D03}));
  EXPECT_EQ(Tree(kColourTree).Reset, 0xC8C80000u);
  EXPECT_EQ(Tree(kFullTree).Reset, 0xC8C80000u);
  // Coded halves and branches as built.
  for (int k : {kColourTree, kFullTree, kTypeTree}) {
    const auto now = Nodes(k);
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i] & 0xFFFF, coded[k][i] & 0xFFFF);
      if ((now[i] & 0xFFFF) == vex_->Trees->Marker) {
        EXPECT_EQ(now[i], coded[k][i]);
      }
    }
  }
  // The decoder hands on the display indices.
  EXPECT_EQ(RoundTrip(kColourTree, {0x0403, 0x0201, 0x0403}), (std::vector<uint32_t>{0x0407, 0x0201, 0x0407}));

  // Back to the movie's own colours: everything as coded, and the remap is off.
  const Rgb identity = MoviePalette();
  VexRemapColors(vex_.get(), identity.data(), 256, 0, 1000);
  EXPECT_EQ(vex_->RemapActive, 0u);
  EXPECT_EQ(Nodes(kColourTree), coded[kColourTree]);
  EXPECT_EQ(Nodes(kFullTree), coded[kFullTree]);
  EXPECT_EQ(Nodes(kTypeTree), coded[kTypeTree]);
  EXPECT_EQ(Tree(kColourTree).Reset, 0u);
  EXPECT_EQ(RoundTrip(kColourTree, {0x0403, 0x0201}), (std::vector<uint32_t>{0x0403, 0x0201}));
}

TEST_F(RemapFixture, RemapOfUnusedColoursOnlyLeavesTablesAlone) {
  const auto before = Nodes(kColourTree);
  Rgb display = MoviePalette();
  SetEntry(display.data(), 100, 0, 0, 0);  // movie colour 100 is in no tree
  uint8_t remap[256];
  ComputeRemap(vex_->Palette, display.data(), 256, 0, 1000, remap);
  ASSERT_NE(remap[100], 100);
  VexApplyRemap(vex_.get(), remap);
  EXPECT_EQ(vex_->RemapActive, 0u);
  EXPECT_EQ(Nodes(kColourTree), before);
}

TEST(ComputeRemap, TieTakesTheEntryMetFirstFromTheSameNumber) {
  Rgb movie{};
  SetEntry(movie.data(), 5, 100, 100, 100);
  std::vector<uint8_t> display(16 * 3);
  for (int i = 0; i < 16; ++i) SetEntry(display.data(), i, 255, 0, 255);
  SetEntry(display.data(), 3, 90, 100, 100);
  SetEntry(display.data(), 7, 110, 100, 100);
  uint8_t remap[256];
  ComputeRemap(movie.data(), display.data(), 16, 0, 1000, remap);
  EXPECT_EQ(remap[5], 7);
  // Movie colour 20 lies beyond the 16 entries: the search starts at entry 0, so 3 wins.
  SetEntry(movie.data(), 20, 100, 100, 100);
  ComputeRemap(movie.data(), display.data(), 16, 0, 1000, remap);
  EXPECT_EQ(remap[20], 3);
  // Reserving entry 7 leaves 3.
  ComputeRemap(movie.data(), display.data(), 16, 0, 7, remap);
  EXPECT_EQ(remap[5], 3);
  EXPECT_EQ(remap[7], 7);  // the reserved index itself stays
}

TEST(ComputeRemap, SixBitShortCutBeatsAnExactMatchElsewhere) {
  Rgb movie{};
  SetEntry(movie.data(), 4, 201, 102, 53);
  SetEntry(movie.data(), 20, 201, 102, 53);
  std::vector<uint8_t> display(8 * 3, 0);
  SetEntry(display.data(), 0, 203, 100, 54);  // same top six bits of every component
  SetEntry(display.data(), 4, 203, 100, 54);
  SetEntry(display.data(), 6, 201, 102, 53);  // exact, but not the first candidate
  uint8_t remap[256];
  ComputeRemap(movie.data(), display.data(), 8, 0, 1000, remap);
  EXPECT_EQ(remap[4], 4);
  EXPECT_EQ(remap[20], 0);  // beyond the entries: entry 0 is the first candidate
  // A reserved first candidate never takes the short cut; the search finds the exact match.
  ComputeRemap(movie.data(), display.data(), 8, 0, 0, remap);
  EXPECT_EQ(remap[20], 6);
  EXPECT_EQ(remap[0], 0);  // the reserved index itself stays
}

TEST(ComputeRemap, ReadsTheDisplayPaletteLayout) {
  Rgb movie{};
  for (int i = 0; i < 256; ++i) SetEntry(movie.data(), i, 250, 10, 10);
  // Four-byte blue, green, red, pad entries; only entry 2 is red.
  std::vector<uint8_t> bgrx(4 * 4, 0);
  bgrx[4 * 2 + 2] = 250, bgrx[4 * 2 + 1] = 10, bgrx[4 * 2 + 0] = 10, bgrx[4 * 2 + 3] = 0xFF;
  uint8_t remap[256];
  ComputeRemap(movie.data(), bgrx.data(), 4, PAL_QUAD | PAL_BGR, 1000, remap);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(remap[i], 2) << i;
}

TEST_F(RemapFixture, MoreThan256EntriesAndNullArguments) {
  VexRemapColors(nullptr, nullptr, 256, 0, 1000);
  VexRemapColors(vex_.get(), nullptr, 256, 0, 1000);
  EXPECT_EQ(vex_->UsedColoursKnown, 0u);
  // A 300-entry palette whose first 256 entries are the movie's: only those count.
  std::vector<uint8_t> big(300 * 3, 0);
  std::copy(vex_->Palette, vex_->Palette + 768, big.begin());
  const auto before = Nodes(kColourTree);
  VexRemapColors(vex_.get(), big.data(), 300, 0, 1000);
  EXPECT_EQ(vex_->RemapActive, 0u);
  EXPECT_EQ(Nodes(kColourTree), before);
}

}  // namespace
