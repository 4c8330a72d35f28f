#include "writer/tree_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ref_decoder.h"

namespace {

using ref::BitsOf;
using ref::BytesFromBits;

uint32_t Seed() {
  const char* s = std::getenv("VEX_SEED");
  const uint32_t seed = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20240607u;
  std::printf("seed %u\n", seed);
  return seed;
}

std::string ToBits(uint32_t value, int k) {
  std::string s;
  for (int i = 0; i < k; ++i) s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

vexw::CodeTree Codes(const std::vector<std::pair<uint32_t, std::string>>& leaves) {
  vexw::CodeTree t;
  EXPECT_TRUE(vexw::CodeTree::FromCodes(leaves, &t));
  return t;
}

TEST(HuffmanLengths, SmallCasesAndLimits) {
  EXPECT_TRUE(vexw::HuffmanLengths({0, 0, 0}, 16).empty());
  auto one = vexw::HuffmanLengths({0, 7, 0}, 16);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].symbol, 1u);
  EXPECT_EQ(one[0].length, 0);
  auto three = vexw::HuffmanLengths({1, 1, 2}, 16);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].length, 2);
  EXPECT_EQ(three[1].length, 2);
  EXPECT_EQ(three[2].length, 1);

  // Fibonacci weights make the deepest plain tree; the limit must hold and the
  // lengths must still fill the code space exactly.
  std::vector<uint64_t> fib{1, 1};
  while (fib.size() < 40) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  for (int limit : {8, 12, 20}) {
    auto lengths = vexw::HuffmanLengths(fib, limit);
    double kraft = 0;
    for (auto& l : lengths) {
      EXPECT_LE(l.length, limit);
      kraft += std::ldexp(1.0, -l.length);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

TEST(CodeTree, RejectsCodesThatAreNotACompletePrefixTree) {
  vexw::CodeTree t;
  EXPECT_FALSE(vexw::CodeTree::FromCodes({{1, "0"}, {2, "10"}}, &t));          // "11" missing
  EXPECT_FALSE(vexw::CodeTree::FromCodes({{1, "0"}, {2, "01"}, {3, "1"}}, &t)); // prefix
  EXPECT_FALSE(vexw::CodeTree::FromCodes({{1, "0"}, {2, "2"}}, &t));
  EXPECT_FALSE(vexw::CodeTree::FromLengths({{1, 1}, {2, 1}, {3, 1}}, &t));      // over-full
  EXPECT_TRUE(vexw::CodeTree::FromCodes({{9, ""}}, &t));
  EXPECT_EQ(t.NodeCount(), 1u);
}

TEST(ByteTreeEncoder, SingleLeafIsZeroValueBitsZero) {
  vexw::ByteTreeEncoder e;
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{0xA5, ""}}), &e));
  vexw::BitWriter w;
  e.Write(w);
  EXPECT_EQ(w.BitCount(), 10u);
  EXPECT_EQ(BitsOf(w.Bytes(), 10), "0" "10100101" "0");
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0x4A, 0x01}));
  // Coding the value costs nothing; another value cannot be coded.
  vexw::BitWriter codes;
  EXPECT_TRUE(e.Encode(codes, 0xA5));
  EXPECT_FALSE(e.Encode(codes, 0xA4));
  EXPECT_EQ(codes.BitCount(), 0u);
}

TEST(ByteTreeEncoder, HandTreeSerialisesInPreOrder) {
  vexw::ByteTreeEncoder e;
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{5, "0"}, {7, "10"}, {9, "11"}}), &e));
  vexw::BitWriter w;
  e.Write(w);
  const std::string expected = "1" "0" "10100000" "1" "0" "11100000" "0" "10010000" "0";
  EXPECT_EQ(BitsOf(w.Bytes(), w.BitCount()), expected);
  EXPECT_EQ(w.BitCount(), expected.size());
  vexw::BitWriter codes;
  e.Encode(codes, 9);
  e.Encode(codes, 5);
  e.Encode(codes, 7);
  EXPECT_EQ(BitsOf(codes.Bytes(), codes.BitCount()), "11" "0" "10");
}

TEST(ByteTreeEncoder, CountsRoundTripThroughReferenceWalk) {
  std::mt19937 rng(Seed());
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> values(500);
    const int spread = 1 + round * 13;
    for (auto& v : values) v = static_cast<uint8_t>(std::min<int>(255, std::abs(static_cast<int>(std::normal_distribution<>(0, spread)(rng)))));
    std::vector<uint64_t> counts(256, 0);
    for (uint8_t v : values) ++counts[v];
    const vexw::ByteTreeEncoder e = vexw::ByteTreeEncoder::FromCounts(counts);
    vexw::BitWriter w;
    e.Write(w);
    for (uint8_t v : values) ASSERT_TRUE(e.Encode(w, v));
    const std::vector<uint8_t> bytes = w.Bytes();
    ref::Bits in(bytes.data(), bytes.size());
    ref::ByteTree t;
    ASSERT_TRUE(ref::BuildByteTree(in, &t));
    for (uint8_t v : values) ASSERT_EQ(ref::DecodeByte(in, t), v);
    EXPECT_EQ(in.BitPosition(), w.BitCount());
  }
}

TEST(WordTreeEncoder, AbsentTreeIsOneZeroBit) {
  vexw::WordTreeEncoder e = vexw::WordTreeEncoder::Build({{}, {}});
  EXPECT_FALSE(e.present());
  vexw::BitWriter w;
  e.Write(w);
  EXPECT_EQ(w.BitCount(), 1u);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{0}));
  EXPECT_EQ(e.Cost(0), -1);
}

TEST(WordTreeEncoder, HandTreeBitsAndTableSize) {
  // Leaves 0x0102 ("0") and 0x0203 ("1"); byte trees low {2 "0", 3 "1"}, high {1 "0", 2 "1"}.
  vexw::ByteTreeEncoder low, high;
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{2, "0"}, {3, "1"}}), &low));
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{1, "0"}, {2, "1"}}), &high));
  vexw::WordTreeEncoder e;
  std::string error;
  ASSERT_TRUE(vexw::WordTreeEncoder::FromParts(Codes({{0x0102, "0"}, {0x0203, "1"}}),
                                               {0xAAAA, 0xBBBB, 0xCCCC}, low, high, &e, &error))
      << error;
  vexw::BitWriter w;
  e.Write(w);
  const std::string expected = std::string("1") + "1" + "1" "0" + ToBits(2, 8) + "0" + ToBits(3, 8) + "0" +
                               "1" + "1" "0" + ToBits(1, 8) + "0" + ToBits(2, 8) + "0" +
                               ToBits(0xAAAA, 16) + ToBits(0xBBBB, 16) + ToBits(0xCCCC, 16) +
                               "1" + "0" + "0" "0" + "0" + "1" "1" + "0";
  EXPECT_EQ(BitsOf(w.Bytes(), w.BitCount()), expected);
  EXPECT_EQ(e.NodeEntries(), 3u);
  EXPECT_EQ(e.TreeTableSize(), 24u);

  // A byte that the byte trees cannot code is refused.
  EXPECT_FALSE(vexw::WordTreeEncoder::FromParts(Codes({{0x0104, "0"}, {0x0203, "1"}}),
                                                {0xAAAA, 0xBBBB, 0xCCCC}, low, high, &e, &error));
  // Without a high tree every leaf's high byte must be 0, and costs no bits.
  vexw::WordTreeEncoder no_high;
  ASSERT_TRUE(vexw::WordTreeEncoder::FromParts(Codes({{2, "0"}, {3, "1"}}), {9, 9, 9}, low,
                                               std::nullopt, &no_high, &error));
  vexw::BitWriter w2;
  no_high.Write(w2);
  const std::vector<uint8_t> bytes = w2.Bytes();
  ref::Bits in2(bytes.data(), bytes.size());
  ref::WordTree t;
  ASSERT_TRUE(ref::BuildWordTree(in2, &t));
  EXPECT_EQ(in2.BitPosition(), w2.BitCount());
}

TEST(WordTreeEncoder, TableSizeCountsNodesPlusThreeEntries) {
  // 283 distinct values seen once each: 283 leaves, 282 branches = 565 entries.
  std::vector<uint16_t> values;
  for (uint16_t v = 1; v <= 283; ++v) values.push_back(static_cast<uint16_t>(v * 7));
  vexw::WordTreeEncoder e = vexw::WordTreeEncoder::Build({values});
  EXPECT_EQ(e.NodeEntries(), 565u);
  EXPECT_EQ(e.TreeTableSize(), 2272u);
  EXPECT_EQ(vexw::WordTreeEncoder::Absent().TreeTableSize(), 12u);
}

// Writes the tree, then each frame's values, and reads everything back with the
// reference walk, frame by frame.
void ExpectRoundTrip(vexw::WordTreeEncoder& e, const vexw::WordSequence& frames) {
  vexw::BitWriter tree_bits;
  e.Write(tree_bits);
  const std::vector<uint8_t> tree_bytes = tree_bits.Bytes();
  ref::Bits tin(tree_bytes.data(), tree_bytes.size());
  ref::WordTree t;
  ASSERT_TRUE(ref::BuildWordTree(tin, &t));
  EXPECT_EQ(tin.BitPosition(), tree_bits.BitCount());
  EXPECT_EQ(t.nodes.size(), e.NodeEntries());
  for (size_t f = 0; f < frames.size(); ++f) {
    e.ResetSlots();
    vexw::BitWriter w;
    std::vector<std::array<uint16_t, 3>> slots_after;
    for (uint16_t v : frames[f]) {
      ASSERT_TRUE(e.Encode(w, v)) << "frame " << f << " value " << v;
      slots_after.push_back(e.slots());
    }
    const std::vector<uint8_t> bytes = w.Bytes();
    ref::Bits in(bytes.data(), bytes.size());
    t.Reset();
    for (size_t i = 0; i < frames[f].size(); ++i) {
      ASSERT_EQ(ref::DecodeWord(in, t), frames[f][i]) << "frame " << f << " index " << i;
      ASSERT_EQ(t.SlotValues(), slots_after[i]);
    }
    EXPECT_EQ(in.BitPosition(), w.BitCount());
  }
}

TEST(WordTreeEncoder, RecentValueExampleFromTheFormat) {
  // Leaves: 7 "0", slot 1 "10", 5 "110", slot 0 "111".
  vexw::ByteTreeEncoder low, high;
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{5, "0"}, {7, "1"}}), &low));
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{0, "0"}, {1, "1"}}), &high));
  vexw::WordTreeEncoder e;
  ASSERT_TRUE(vexw::WordTreeEncoder::FromParts(
      Codes({{7, "0"}, {0x0105, "10"}, {5, "110"}, {0x0107, "111"}}), {0x0107, 0x0105, 0x0300},
      low, high, &e));

  // The reader's side of the example: 5, 5, 7, then slot 1's leaf give 5, 5, 7, 5
  // and leave the slots at 5, 7, 5.
  vexw::BitWriter tree_bits;
  e.Write(tree_bits);
  const std::vector<uint8_t> tree_bytes = tree_bits.Bytes();
  ref::Bits tin(tree_bytes.data(), tree_bytes.size());
  ref::WordTree t;
  ASSERT_TRUE(ref::BuildWordTree(tin, &t));
  t.Reset();
  const std::vector<uint8_t> codes = BytesFromBits("110" "110" "0" "10");
  ref::Bits in(codes.data(), codes.size());
  for (uint16_t want : {5, 5, 7, 5}) EXPECT_EQ(ref::DecodeWord(in, t), want);
  EXPECT_EQ(t.SlotValues(), (std::array<uint16_t, 3>{5, 7, 5}));

  // The writer makes the same choice: the last 5 is cheaper through slot 1.
  e.ResetSlots();
  vexw::BitWriter w;
  for (uint16_t v : {5, 5, 7, 5}) ASSERT_TRUE(e.Encode(w, v));
  EXPECT_EQ(BitsOf(w.Bytes(), w.BitCount()), "110" "110" "0" "10");
  EXPECT_EQ(e.slots(), (std::array<uint16_t, 3>{5, 7, 5}));
  // At a frame start every slot holds 0, the only value slot leaves can give then.
  e.ResetSlots();
  EXPECT_EQ(e.Cost(0), 2);
  EXPECT_EQ(e.Cost(0x0105), -1);
  // Slot 2 has no leaf here, so every 0 below sits in slot 0 or 1 when it comes.
  ExpectRoundTrip(e, {{0, 0, 5, 0, 7, 7, 5, 5, 7}, {0, 7, 0, 5}});
}

TEST(WordTreeEncoder, EarlierLeafOfAnEscapeValueProducesZero) {
  // Two leaves carry escape value 0x0505: the later is slot 0, the earlier a plain 0.
  vexw::ByteTreeEncoder low, high;
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{5, "0"}, {9, "1"}}), &low));
  ASSERT_TRUE(vexw::ByteTreeEncoder::FromTree(Codes({{0, "0"}, {5, "1"}}), &high));
  vexw::WordTreeEncoder e;
  ASSERT_TRUE(vexw::WordTreeEncoder::FromParts(Codes({{0x0505, "0"}, {0x0505, "10"}, {9, "11"}}),
                                               {0x0505, 0x7777, 0x8888}, low, high, &e));
  e.ResetSlots();
  vexw::BitWriter w;
  ASSERT_TRUE(e.Encode(w, 9));
  ASSERT_TRUE(e.Encode(w, 0));  // slot 0 holds 9: only the earlier leaf gives 0
  ASSERT_TRUE(e.Encode(w, 0));  // now both do; the one-bit leaf wins
  ASSERT_TRUE(e.Encode(w, 9));
  EXPECT_EQ(e.Cost(0x0505), -1);  // the escape value itself is never produced
  EXPECT_EQ(BitsOf(w.Bytes(), w.BitCount()), "11" "0" "0" "11");
  ExpectRoundTrip(e, {{9, 0, 0, 9, 9, 0}, {0, 9}});
}

TEST(WordTreeEncoder, BuiltTreesRoundTripAndUseRecentValues) {
  std::mt19937 rng(Seed());
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Values drawn from a small set with many repeats and returns to recent
    // values, including 0 at frame starts where the reset content already holds it.
    vexw::WordSequence frames(1 + round % 4);
    std::vector<uint16_t> pool;
    for (int i = 0; i < 3 + round * 5; ++i) pool.push_back(static_cast<uint16_t>(rng()));
    pool.push_back(0);
    for (auto& frame : frames) {
      const int n = static_cast<int>(rng() % 300);
      for (int i = 0; i < n; ++i) {
        const int r = static_cast<int>(rng() % 10);
        if (r < 4 && !frame.empty()) frame.push_back(frame.back());
        else if (r < 6 && frame.size() > 2) frame.push_back(frame[frame.size() - 2]);
        else frame.push_back(pool[rng() % pool.size()]);
      }
    }
    vexw::WordTreeEncoder with = vexw::WordTreeEncoder::Build(frames);
    vexw::WordTreeOptions plain_only;
    plain_only.use_recent_values = false;
    vexw::WordTreeEncoder without = vexw::WordTreeEncoder::Build(frames, plain_only);
    ExpectRoundTrip(with, frames);
    ExpectRoundTrip(without, frames);
  }
}

TEST(WordTreeEncoder, RepeatsCostLessWithRecentValues) {
  // Alternating between two values per frame with fresh values in between: slots
  // beat plain leaves.
  vexw::WordSequence frames;
  for (int f = 0; f < 20; ++f) {
    std::vector<uint16_t> frame;
    for (int i = 0; i < 200; ++i) frame.push_back(static_cast<uint16_t>(i % 3 == 2 ? 1000 + f * 200 + i : 100 + f * 2 + i % 3));
    frames.push_back(frame);
  }
  auto total_bits = [&](vexw::WordTreeEncoder e) {
    vexw::BitWriter w;
    e.Write(w);
    for (const auto& frame : frames) {
      e.ResetSlots();
      for (uint16_t v : frame) e.Encode(w, v);
    }
    return w.BitCount();
  };
  vexw::WordTreeOptions plain_only;
  plain_only.use_recent_values = false;
  const size_t with = total_bits(vexw::WordTreeEncoder::Build(frames));
  const size_t without = total_bits(vexw::WordTreeEncoder::Build(frames, plain_only));
  EXPECT_LT(with, without);
  vexw::WordTreeEncoder e = vexw::WordTreeEncoder::Build(frames);
  ExpectRoundTrip(e, frames);
}

TEST(WordTreeEncoder, OnlyZerosNeedsNoBitsPerValue) {
  const vexw::WordSequence frames{{0, 0, 0}, {0}};
  vexw::WordTreeEncoder e = vexw::WordTreeEncoder::Build(frames);
  EXPECT_EQ(e.NodeEntries(), 1u);
  EXPECT_EQ(e.Cost(0), 0);
  ExpectRoundTrip(e, frames);
}

// ---- Fast tree building against the plain routines ----------------------------

// Counts with many ties (the merge order among equal weights decides the
// lengths), with a few huge counts (depth past the limit, so the weights are
// flattened and merged again), and over the whole word-tree alphabet.
TEST(HuffmanLengths, LinearMergeGivesThePlainHeapLengths) {
  std::mt19937_64 rng(Seed());
  struct Case {
    const char* name;
    size_t symbols;
    int used_percent;
    uint64_t spread;  // counts 1..spread
    int max_length;
  } cases[] = {
      {"two symbols", 2, 100, 5, 16},        {"all ties", 300, 100, 1, 16},
      {"few distinct counts", 256, 70, 3, 16}, {"wide counts", 256, 90, 1u << 30, 16},
      {"depth limit bites", 1000, 100, 0, 8},  {"word alphabet", 65539, 40, 50, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < (c.symbols > 10000 ? 3 : 20); ++round) {
      std::vector<uint64_t> counts(c.symbols, 0);
      for (size_t i = 0; i < c.symbols; ++i) {
        if (static_cast<int>(rng() % 100) >= c.used_percent) continue;
        // spread 0: a geometric spread, so the plain tree is far deeper than the limit
        counts[i] = c.spread ? 1 + rng() % c.spread : uint64_t{1} << (rng() % 40);
      }
      const auto fast = vexw::HuffmanLengths(counts, c.max_length);
      const auto plain = vexw::HuffmanLengthsPlain(counts, c.max_length);
      ASSERT_EQ(fast.size(), plain.size());
      for (size_t i = 0; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i].symbol, plain[i].symbol) << i;
        ASSERT_EQ(fast[i].length, plain[i].length) << "symbol " << fast[i].symbol;
      }
    }
  }
}

// Everything a built tree decides, as bits: the stored tree and the codes of
// the sequence.
std::string TreeAndCodes(vexw::WordTreeEncoder e, const vexw::WordSequence& frames) {
  vexw::BitWriter w;
  e.Write(w);
  for (const auto& frame : frames) {
    e.ResetSlots();
    for (uint16_t v : frame)
      if (!e.Encode(w, v)) return "cannot code " + std::to_string(v);
  }
  return BitsOf(w.Bytes(), w.BitCount());
}

// Build groups equal occurrences; BuildPlain walks each one. Sequences where
// the slots matter (runs, returns, zeros at frame starts), where they do not
// (all distinct), with a wide alphabet, and pixel pairs of a picture that
// moves, with and without recent values and with a tight length limit.
TEST(WordTreeEncoder, BuildMatchesThePlainBuildBitForBit) {
  std::mt19937 rng(Seed());
  auto random_frames = [&](int frames, int length, int pool_size, int repeat_percent) {
    std::vector<uint16_t> pool;
    for (int i = 0; i < pool_size; ++i) pool.push_back(static_cast<uint16_t>(rng()));
    pool.push_back(0);
    vexw::WordSequence out(frames);
    for (auto& frame : out) {
      const int n = static_cast<int>(rng() % (length + 1));
      for (int i = 0; i < n; ++i) {
        const int r = static_cast<int>(rng() % 100);
        if (r < repeat_percent && !frame.empty()) frame.push_back(frame[frame.size() - 1 - rng() % std::min<size_t>(3, frame.size())]);
        else frame.push_back(pool[rng() % pool.size()]);
      }
    }
    return out;
  };
  vexw::WordSequence moving;  // pairs of neighbouring pixels of a drifting pattern
  for (int f = 0; f < 8; ++f) {
    std::vector<uint16_t> frame;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; x += 2) {
        auto px = [&](int xx) { return static_cast<uint8_t>(((xx + 3 * f) / 5 + y / 3) % 7 * 30 + (xx * y % 11 == 0)); };
        frame.push_back(static_cast<uint16_t>(px(x) | px(x + 1) << 8));
      }
    moving.push_back(frame);
  }
  struct Case {
    const char* name;
    vexw::WordSequence frames;
  } cases[] = {
      {"slots matter", random_frames(4, 400, 12, 60)},
      {"all distinct", random_frames(2, 300, 60000, 0)},
      {"wide alphabet", random_frames(6, 3000, 5000, 30)},
      {"zeros", {{0, 0, 0}, {0}, {}}},
      {"moving picture", moving},
  };
  for (const Case& c : cases) {
    for (bool recent : {true, false}) {
      for (int max_length : {20, 9}) {
        SCOPED_TRACE(testing::Message() << c.name << (recent ? " recent" : " plain leaves") << " max " << max_length);
        vexw::WordTreeOptions options;
        options.use_recent_values = recent;
        options.max_code_length = max_length;
        const vexw::WordTreeEncoder fast = vexw::WordTreeEncoder::Build(c.frames, options);
        const vexw::WordTreeEncoder plain = vexw::WordTreeEncoder::BuildPlain(c.frames, options);
        EXPECT_EQ(fast.escapes(), plain.escapes());
        EXPECT_EQ(TreeAndCodes(fast, c.frames), TreeAndCodes(plain, c.frames));
      }
    }
  }
}

// Encode's packed per-value codes against the leaves themselves: the same
// bits and slots for every value, where a slot and a plain leaf of the value
// tie in length (the plain leaf wins), where a slot is shorter, where a value
// can only come from a slot, and in built trees of every case above.
TEST(WordTreeEncoder, PackedCodesChooseThePlainLeaves) {
  std::mt19937 rng(Seed());
  std::vector<vexw::WordTreeEncoder> trees;
  vexw::ByteTreeEncoder bytes;
  std::vector<uint64_t> counts(256, 1);
  bytes = vexw::ByteTreeEncoder::FromCounts(counts);
  std::string error;
  // Value 5 at "00" ties with slot 0 (escape 9) at "01"; slot 1 (escape 11)
  // at "100" beats value 7 at "1011"; value 6 only at "1010"; slot 2 at "11".
  vexw::WordTreeEncoder hand;
  ASSERT_TRUE(vexw::WordTreeEncoder::FromParts(
      Codes({{5, "00"}, {9, "01"}, {11, "100"}, {6, "1010"}, {7, "1011"}, {12, "11"}}), {9, 11, 12}, bytes, bytes,
      &hand, &error))
      << error;
  trees.push_back(hand);
  vexw::WordSequence frames(5);
  for (auto& frame : frames)
    for (int i = 0; i < 400; ++i) frame.push_back(static_cast<uint16_t>(i % 7 == 0 ? rng() : rng() % 8));
  trees.push_back(vexw::WordTreeEncoder::Build(frames));
  vexw::WordTreeOptions shallow;
  shallow.max_code_length = 6;
  trees.push_back(vexw::WordTreeEncoder::Build(frames, shallow));
  for (size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(t);
    std::array<uint16_t, 3> slots_fast{}, slots_plain{};
    vexw::BitWriter fast, plain;
    for (int i = 0; i < 20000; ++i) {
      // Mostly values the slots hold or the tree has, some it cannot code.
      const int r = static_cast<int>(rng() % 10);
      const uint16_t v = r < 4 ? slots_plain[rng() % 3] : r < 9 ? static_cast<uint16_t>(rng() % 14) : static_cast<uint16_t>(rng());
      const bool coded = trees[t].Encode(fast, v, &slots_fast);
      ASSERT_EQ(coded, trees[t].EncodePlain(plain, v, &slots_plain)) << v;
      ASSERT_EQ(slots_fast, slots_plain);
      ASSERT_EQ(fast.BitCount(), plain.BitCount()) << "value " << v << " at " << i;
      if (i % 1000 == 999) slots_fast = slots_plain = {0, 0, 0};
    }
    EXPECT_EQ(fast.Bytes(), plain.Bytes());
  }
}

}  // namespace
