#include "bitstream/huffman.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "test_bits.h"

namespace {

using vt::Bits;
using vt::Shape;
using vt::WordTreeRecipe;

// Four word trees built straight from a bit string.
struct Built {
  std::vector<uint64_t> memory;
  VexTrees* trees = nullptr;
  std::vector<uint8_t> data;
  BitReader reader;
  bool ok = false;

  std::vector<uint32_t> longTables;

  // With `longCodes`, second-level tables for codes past the lookup tables.
  Built(const Bits& bits, std::array<uint32_t, 4> capacity, bool longCodes = false) {
    memory.assign(VexTreesBytes(capacity.data()) / 8 + 1, 0);
    trees = reinterpret_cast<VexTrees*>(memory.data());
    VexTreesLayout(trees, capacity.data());
    data = bits.Bytes();
    reader.Start(data.data(), data.size());
    ok = BuildWordTrees(reader, capacity.data(), trees);
    if (ok && longCodes) {
      longTables.assign(LongCodeTableEntries(trees), 0);
      if (!longTables.empty()) BuildLongCodeTables(trees, longTables.data());
    }
  }
  WordTree& operator[](int k) { return trees->Tree[k]; }
  // Decodes a stream with tree k, table-driven or plain.
  std::vector<uint32_t> Decode(int k, const Bits& stream, size_t count, bool plain,
                               uint64_t* consumed = nullptr) {
    auto bytes = stream.Bytes();
    BitReader r;
    r.Start(bytes.data(), bytes.size());
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i)
      out.push_back(plain ? WordTreeDecodePlain(r, trees->Tree[k], trees->Marker)
                          : WordTreeDecode(r, trees->Tree[k], trees->Marker));
    if (consumed) *consumed = r.BitsConsumed();
    return out;
  }
  std::array<uint32_t, 3> Slots(int k) {
    WordTree& t = trees->Tree[k];
    return {*t.Recent[0] >> 16, *t.Recent[1] >> 16, *t.Recent[2] >> 16};
  }
};

constexpr std::array<uint32_t, 4> kRoomy = {4096, 4096, 4096, 4096};

// ---- Byte trees ------------------------------------------------------------------

TEST(ByteTree, TwoLeavesHandCoded) {
  Bits b;
  b.Str("1 0 10100000 0 11111111 0");  // branch, leaf 5, leaf 255, end
  auto bytes = b.Bytes();
  BitReader r;
  r.Start(bytes.data(), bytes.size());
  uint32_t nodes[kByteTreeEntries];
  ASSERT_TRUE(ByteTreeBuild(r, nodes));
  EXPECT_EQ(r.BitsConsumed(), b.size());
  EXPECT_EQ(nodes[0], 8u);  // the 1-subtree starts 8 bytes on
  EXPECT_EQ(nodes[1], 0x80000005u);
  EXPECT_EQ(nodes[2], 0x800000FFu);
  Bits codes;
  codes.Str("1 0 0 1");
  auto cb = codes.Bytes();
  r.Start(cb.data(), cb.size());
  EXPECT_EQ(ByteTreeDecode(r, nodes), 255);
  EXPECT_EQ(ByteTreeDecode(r, nodes), 5);
  EXPECT_EQ(ByteTreeDecode(r, nodes), 5);
  EXPECT_EQ(ByteTreeDecode(r, nodes), 255);
}

TEST(ByteTree, SingleLeafConsumesNoBitsPerDecode) {
  Bits b;
  b.Str("0 01010100 0");  // leaf 42, end
  auto bytes = b.Bytes(4);
  BitReader r;
  r.Start(bytes.data(), bytes.size());
  uint32_t nodes[kByteTreeEntries];
  ASSERT_TRUE(ByteTreeBuild(r, nodes));
  uint64_t at = r.BitsConsumed();
  EXPECT_EQ(at, 10u);
  EXPECT_EQ(ByteTreeDecode(r, nodes), 42);
  EXPECT_EQ(r.BitsConsumed(), at);
}

TEST(ByteTree, MalformedTreesAreRejectedAndLeftSafe) {
  struct Case {
    const char* name;
    Bits bits;
  };
  std::vector<Case> cases;
  cases.push_back({"end bit 1", Bits().Str("0 00000000 1")});
  cases.push_back({"stream ends inside", Bits().Str("1 0 00000000")});
  {
    // A comb of 257 leaves needs 513 entries.
    Bits b;
    for (int i = 0; i < 256; ++i) b.Bit(1);
    for (int i = 0; i < 257; ++i) b.Bit(0).Raw(i & 255, 8);
    b.Bit(0);
    cases.push_back({"more than 512 entries", b});
  }
  for (auto& c : cases) {
    auto bytes = c.bits.Bytes();
    BitReader r;
    r.Start(bytes.data(), bytes.size());
    uint32_t nodes[kByteTreeEntries];
    EXPECT_FALSE(ByteTreeBuild(r, nodes)) << c.name;
    EXPECT_EQ(nodes[0], kByteTreeLeaf) << c.name;
  }
  // The largest tree that fits: 256 leaves, 511 entries.
  Bits b;
  for (int i = 0; i < 255; ++i) b.Bit(1);
  for (int i = 0; i < 256; ++i) b.Bit(0).Raw(i, 8);
  b.Bit(0);
  auto bytes = b.Bytes();
  BitReader r;
  r.Start(bytes.data(), bytes.size());
  uint32_t nodes[kByteTreeEntries];
  EXPECT_TRUE(ByteTreeBuild(r, nodes));
}

// ---- Word trees: the encodings by hand --------------------------------------------

TEST(WordTree, AbsentTreeConsumesOneBit) {
  // Pattern absent, colour a single leaf 0x1234, full and type absent.
  Bits b;
  b.Str("0");
  b.Str("1  1 0 00101100 0  1 0 01001000 0");  // present; low tree leaf 0x34; high tree leaf 0x12
  b.Raw(0xFFFF, 16).Raw(0xFFFF, 16).Raw(0xFFFF, 16);
  b.Str("0 0");  // the tree: one leaf (no bits for its bytes), end
  b.Str("0 0");
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.reader.BitsConsumed(), b.size());
  EXPECT_FALSE(t[kPatternTree].Present);
  EXPECT_TRUE(t[kColourTree].Present);
  EXPECT_FALSE(t[kFullTree].Present);
  EXPECT_FALSE(t[kTypeTree].Present);
  // An absent tree's slots are one entry.
  EXPECT_EQ(t[kPatternTree].Recent[0], t[kPatternTree].Recent[2]);
  EXPECT_EQ(t[kColourTree].NodeCount, 1u);
}

TEST(WordTree, SingleLeafLooksUpTheRootWithNoBits) {
  Bits b;
  b.Str("1  1 0 00101100 0  1 0 01001000 0");
  b.Raw(0xFFFF, 16).Raw(0xFFFF, 16).Raw(0xFFFF, 16);
  b.Str("0 0");
  b.Str("0 0 0");
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(t[kPatternTree].Lookup[i], 0u);
  uint64_t consumed = 99;
  auto v = t.Decode(kPatternTree, Bits().Str("1111"), 3, false, &consumed);
  EXPECT_EQ(v, (std::vector<uint32_t>{0x1234, 0x1234, 0x1234}));
  EXPECT_EQ(consumed, 0u);
}

// Leaves 5, 7 and the escape of slot 1 (0x0100); codes 5 = 0, 7 = 10, escape = 11.
Bits FiveSevenEscapeTree() {
  Bits b;
  b.Str("1");
  b.Str("1  1 0 10100000 1 0 11100000 0 00000000 0");  // low tree: 5 = 0, 7 = 10, 0 = 11
  b.Str("1  1 0 00000000 0 10000000 0");               // high tree: 0 = 0, 1 = 1
  b.Raw(0xAAAA, 16).Raw(0x0100, 16).Raw(0xBBBB, 16);
  b.Str("1 0 0 0  1 0 10 0  0 11 1  0");  // branch, leaf 5, branch, leaf 7, leaf 0x100, end
  return b;
}

TEST(WordTree, RecentValuesFollowTheDecodes) {
  Bits b = FiveSevenEscapeTree();
  b.Str("0 0 0");
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.trees->Marker, 1u);  // 0 (the escape leaf), 5 and 7 are taken

  // Before any value the escape gives the reset entry's 0.
  EXPECT_EQ(t.Decode(kPatternTree, Bits().Str("11"), 1, false), std::vector<uint32_t>{0});
  WordTreeReset(t[kPatternTree]);
  EXPECT_EQ(t.Decode(kPatternTree, Bits().Str("0 0 10 11"), 4, false),
            (std::vector<uint32_t>{5, 5, 7, 5}));
  EXPECT_EQ(t.Slots(kPatternTree), (std::array<uint32_t, 3>{5, 7, 5}));
  // Slot 1 is the escape leaf itself; slots 0 and 2 are spares after the nodes.
  WordTree& w = t[kPatternTree];
  EXPECT_EQ(w.NodeCount, 5u);
  EXPECT_EQ(w.Recent[1], &w.Nodes[4]);
  EXPECT_EQ(w.Recent[0], &w.Nodes[5]);
  EXPECT_EQ(w.Recent[2], &w.Nodes[6]);
  // Branch entries: distance in 8-byte units, marker below.
  EXPECT_EQ(w.Nodes[0], (1u << 16) | 1);
  EXPECT_EQ(w.Nodes[2], (1u << 16) | 1);
  EXPECT_EQ(w.Nodes[1], 0x00050005u);
}

TEST(WordTree, TheLaterOfTwoMatchingLeavesIsTheSlot) {
  // Leaves 3, 5, 3 with escape 0 = 3: the second 3 is slot 0, the first a leaf of value 0.
  WordTreeRecipe w = WordTreeRecipe::Of({3, 5, 3});
  w.shape = Shape();
  w.shape.branch = {true, false, true, false, false};
  w.shape.values = {3, 5, 3};
  w.shape.ComputeCodes();  // 3 = 0, 5 = 10, 3 = 11
  w.escape[0] = 3;
  Bits b;
  w.Put(b);
  b.Str("0 0 0");
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  // 5, then the later leaf (slot 0, now 5), then the earlier leaf (a plain 0).
  EXPECT_EQ(t.Decode(kPatternTree, Bits().Str("10 11 0"), 3, false),
            (std::vector<uint32_t>{5, 5, 0}));
}

TEST(WordTree, MissingByteTreesGiveZeroBytes) {
  WordTreeRecipe w = WordTreeRecipe::Of({0x100, 0x200, 0x300});
  w.lowTree = false;
  Bits b;
  w.Put(b);
  b.Str("000");
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  Bits s;
  for (uint32_t v : {0x300u, 0x100u, 0x200u}) s.Code(w.shape.CodeOf(v));
  EXPECT_EQ(t.Decode(kPatternTree, s, 3, false), (std::vector<uint32_t>{0x300, 0x100, 0x200}));
}

TEST(WordTree, TableSizeLimitIsEntriesPlusThree) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < 283; ++i) values.push_back(i * 3);
  WordTreeRecipe w = WordTreeRecipe::Of(values);
  ASSERT_EQ(w.shape.Entries(), 565u);
  EXPECT_EQ(w.TableSize(), 2272u);
  Bits b;
  w.Put(b);
  b.Str("000");
  EXPECT_TRUE(Built(b, {568, 0, 0, 0}).ok);
  EXPECT_FALSE(Built(b, {567, 0, 0, 0}).ok);
}

TEST(WordTree, MalformedBlocksFail) {
  WordTreeRecipe w = WordTreeRecipe::Of({1, 2, 3, 4});
  Bits good;
  w.Put(good);
  good.Str("000");
  ASSERT_TRUE(Built(good, kRoomy).ok);

  Bits noEnd = good;
  noEnd.bits[good.size() - 4] = 1;  // the pattern tree's end bit
  EXPECT_FALSE(Built(noEnd, kRoomy).ok);

  Bits shortBlock = good;
  shortBlock.bits.resize(good.size() - 10);
  EXPECT_FALSE(Built(shortBlock, kRoomy).ok);

  Bits absentBlock;
  EXPECT_FALSE(Built(absentBlock, kRoomy).ok);  // no bits at all
}

TEST(WordTree, NoFreeValueForTheMarkerFails) {
  std::vector<uint32_t> all(65536);
  for (uint32_t i = 0; i < 65536; ++i) all[i] = i;
  WordTreeRecipe w = WordTreeRecipe::Of(all);
  // Escape leaves hold 0, so the escapes must name 0 for every value to stay held.
  w.escape[0] = w.escape[1] = w.escape[2] = 0;
  Bits b;
  w.Put(b);
  b.Str("000");
  EXPECT_FALSE(Built(b, {131074, 0, 0, 0}).ok);
  // One value fewer leaves the marker 65535.
  all.pop_back();
  WordTreeRecipe w2 = WordTreeRecipe::Of(all);
  Bits b2;
  w2.Put(b2);
  b2.Str("000");
  Built t(b2, {131074, 0, 0, 0});
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.trees->Marker, 65535u);
}

TEST(WordTree, MarkerIsSharedByAllTrees) {
  // Values 1 and 2 in the pattern tree, 0 and 4 in the type tree: 3 is free.
  WordTreeRecipe a = WordTreeRecipe::Of({1, 2}), d = WordTreeRecipe::Of({0, 4});
  Bits b;
  a.Put(b);
  b.Str("00");
  d.Put(b);
  Built t(b, kRoomy);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.trees->Marker, 3u);
  EXPECT_EQ(t[kTypeTree].Nodes[0] & 0xFFFF, 3u);
}

// ---- The table-driven decode against the plain walk ------------------------------------

// A random shape of `leaves` leaves by random splits, so that some codes run
// well past the 12-bit table.
void RandomShape(std::mt19937& rng, Shape& s, uint32_t leaves, int depth, int* deepest) {
  if (leaves == 1) {
    s.branch.push_back(false);
    if (depth > *deepest) *deepest = depth;
    return;
  }
  s.branch.push_back(true);
  uint32_t left = 1 + rng() % (leaves - 1);
  RandomShape(rng, s, left, depth + 1, deepest);
  RandomShape(rng, s, leaves - left, depth + 1, deepest);
}

TEST(WordTree, TableDecodeEqualsThePlainWalk) {
  std::mt19937 rng(12345);
  int longCodeTrees = 0;
  for (int round = 0; round < 40; ++round) {
    WordTreeRecipe descs[4];
    Bits b;
    std::array<uint32_t, 4> cap{};
    for (int k = 0; k < 4; ++k) {
      Shape& s = descs[k].shape;
      int deepest = 0;
      do {
        s = Shape();
        deepest = 0;
        RandomShape(rng, s, 2 + rng() % 400, 0, &deepest);
      } while (deepest > 30);
      if (deepest > 12) ++longCodeTrees;
      uint32_t leaves = 0;
      for (bool br : s.branch) leaves += !br;
      std::vector<uint32_t> pool;
      while (pool.size() < leaves) {
        uint32_t v = rng() % 4096;  // narrow range: repeated values happen
        pool.push_back(v);
      }
      s.values = pool;
      s.ComputeCodes();
      for (int e = 0; e < 3; ++e)
        descs[k].escape[e] = static_cast<uint16_t>(rng() % 3 ? pool[rng() % pool.size()] : 0xFFFF);
      descs[k].Put(b);
      cap[k] = descs[k].TableSize();
    }
    Built t(b, cap, round % 2 == 1);
    ASSERT_TRUE(t.ok) << "round " << round;
    if (round % 2) {
      EXPECT_FALSE(t.longTables.empty());
    }
    for (int k = 0; k < 4; ++k) {
      Bits stream;
      for (int i = 0; i < 300; ++i) stream.Code(descs[k].shape.codes[rng() % descs[k].shape.codes.size()]);
      WordTreeReset(t[k]);
      uint64_t fastBits = 0, plainBits = 0;
      auto fast = t.Decode(k, stream, 300, false, &fastBits);
      auto fastSlots = t.Slots(k);
      WordTreeReset(t[k]);
      auto plain = t.Decode(k, stream, 300, true, &plainBits);
      ASSERT_EQ(fast, plain) << "round " << round << " tree " << k;
      ASSERT_EQ(fastBits, plainBits);
      ASSERT_EQ(fastBits, stream.size());
      ASSERT_EQ(fastSlots, t.Slots(k));
    }
  }
  EXPECT_GT(longCodeTrees, 20);
}

}  // namespace
