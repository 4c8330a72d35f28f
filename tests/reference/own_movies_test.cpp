// Movies the writer's video coder did not make: a hand-computed one, random
// bit streams through trees of random shape made by our own tiny movie maker,
// and streams coded through hand-built word trees (WordTreeEncoder::FromParts).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "compare_util.h"
#include "ref_decoder.h"
#include "ref_encoder.h"
#include "own_movie_gen.h"
#include "writer/bit_writer.h"
#include "writer/movie_writer.h"
#include "writer/tree_encoder.h"

namespace {

refenc::Shape Balanced(const std::vector<uint32_t>& values) {
  std::mt19937 rng(0);
  return refenc::MakeShape(values, rng, 0);
}

std::vector<uint32_t> Bytes(const std::vector<uint32_t>& values, int shift) {
  std::set<uint32_t> s;
  for (uint32_t v : values) s.insert((v >> shift) & 255);
  return {s.begin(), s.end()};
}

refenc::WordTreeRecipe Tree(const std::vector<uint32_t>& values, std::array<uint16_t, 3> escape) {
  refenc::WordTreeRecipe t;
  t.present = true;
  t.escape = escape;
  t.tree = Balanced(values);
  std::vector<uint32_t> lo = Bytes(values, 0), hi = Bytes(values, 8);
  if (lo.size() > 1 || lo[0] != 0) t.low = Balanced(lo);
  if (hi.size() > 1 || hi[0] != 0) t.high = Balanced(hi);
  return t;
}

// 64 x 16 pixels, 16 x 4 blocks; the expected picture is worked out by hand.
TEST(OwnMovies, HandComputedPicture) {
  for (int version : {2, 4}) {
    std::mt19937 rng(version);
    refenc::RawMovie m;
    m.version = version;
    m.width = 64;
    m.height = 16;
    m.frame_count = 2;
    // Type values: mono x1, solid 255 x1, solid 0 x1, full x1, skip x2,
    // solid 0x0A x2, solid 0 x256; and an escape leaf (slot 0) for repeats.
    m.trees[3] = Tree({0x0000, 0xFF03, 0x0003, 0x0001, 0x0006, 0x0A07, 0x00F3, 0xEEEE},
                      {0xEEEE, 0xDDDD, 0xCCCC});
    m.trees[1] = Tree({0x2211, 0x7777}, {0x7777, 0x1111, 0x2222});
    m.trees[0] = Tree({0x0001, 0x8421}, {0x3333, 0x3333, 0x3333});
    m.trees[2] = Tree({0x0201, 0x0403, 0x0605}, {0x0605, 0x0201, 0x0403});  // all escapes
    refenc::WordCoder pattern(m.trees[0], rng), colour(m.trees[1], rng), full(m.trees[2], rng),
        type(m.trees[3], rng);
    auto reset = [&]() { pattern.Reset(), colour.Reset(), full.Reset(), type.Reset(); };
    // The full tree's leaves are all slots: before any value each gives 0, so
    // code from the slots' contents as they come.
    refenc::BitOut f0;
    reset();
    ASSERT_TRUE(type.Put(f0, 0x0000));
    ASSERT_TRUE(colour.Put(f0, 0x2211));
    ASSERT_TRUE(pattern.Put(f0, 0x0001));
    ASSERT_TRUE(type.Put(f0, 0xFF03));
    ASSERT_TRUE(type.Put(f0, 0x0001));
    if (version == 4) f0.Bit(0), f0.Bit(0);  // normal mode
    for (int r = 0; r < 4; ++r) {
      ASSERT_TRUE(full.Put(f0, 0));
      ASSERT_TRUE(full.Put(f0, 0));
    }
    ASSERT_TRUE(type.Put(f0, 0x0006));
    ASSERT_TRUE(type.Put(f0, 0x0A07));
    ASSERT_TRUE(type.Put(f0, 0x0000));
    ASSERT_TRUE(colour.Put(f0, 0x2211));
    ASSERT_TRUE(pattern.Put(f0, 0x8421));
    ASSERT_TRUE(type.Put(f0, 0x0000));  // block 8: a repeat, possibly through the slot
    ASSERT_TRUE(colour.Put(f0, 0x2211));
    ASSERT_TRUE(pattern.Put(f0, 0x8421));
    ASSERT_TRUE(type.Put(f0, 0x00F3));  // 256 blocks, the frame ends after block 63
    refenc::BitOut f1;
    reset();
    ASSERT_TRUE(type.Put(f1, 0x0006));
    ASSERT_TRUE(type.Put(f1, 0xFF03));
    ASSERT_TRUE(type.Put(f1, 0x0006));
    ASSERT_TRUE(type.Put(f1, 0x00F3));
    for (int i = 0; i < 40; ++i) f1.Bit(1);  // bits after the frame's end are not read
    m.frames.resize(2);
    m.frames[0].video = f0.Bytes();
    m.frames[1].video = f1.Bytes();
    m.frames[0].palette_chunk = refenc::RandomPaletteChunk(rng);
    std::vector<uint8_t> movie = refenc::Assemble(m);

    std::vector<uint8_t> want(64 * 16, 0);
    auto px = [&](int block, int y, int x) -> uint8_t& { return want[(block / 16 * 4 + y) * 64 + block % 16 * 4 + x]; };
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        px(0, y, x) = (y == 0 && x == 0) ? 0x22 : 0x11;
        px(1, y, x) = 255;
        px(2, y, x) = 0;  // rows lo(B) hi(B) lo(A) hi(A) of two zeros
        px(5, y, x) = px(6, y, x) = 0x0A;
        px(7, y, x) = px(8, y, x) = (x == y) ? 0x22 : 0x11;
      }
    }
    std::vector<ref::ShownFrame> shown;
    EXPECT_EQ(refcmp::CompareMovie(movie, 1, 8, &shown), "") << "version " << version;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(refcmp::DiffPictures("frame 0", 64, shown[0].pixels, want, 4), "");
    // Frame 1: blocks 0-1 kept, 2 solid 255, 3-4 kept, the rest 0.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) px(2, y, x) = 255;
    for (int b = 5; b < 64; ++b)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) px(b, y, x) = 0;
    EXPECT_EQ(refcmp::DiffPictures("frame 1", 64, shown[1].pixels, want, 4), "");
  }
}

// ---- Random streams through random trees ---------------------------------------------

// REF_SWEEP=n widens the random sweeps below for a longer hunt by hand.
uint32_t Sweep(uint32_t normal) {
  const char* s = std::getenv("REF_SWEEP");
  return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : normal;
}

TEST(OwnMovies, RandomStreamsThroughRandomTrees) {
  const uint32_t seeds = Sweep(80);
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    std::vector<uint8_t> movie = refenc::RandomOwnMovie(seed);
    EXPECT_EQ(refcmp::CompareMovie(movie, seed % 3 ? 2 : 4), "") << "seed " << seed;
  }
}

// ---- Hand-built trees through the writer's tree encoders -----------------------------

std::string CodeString(const std::vector<uint8_t>& code) {
  std::string s;
  for (uint8_t b : code) s += b ? '1' : '0';
  return s;
}

bool WriterTree(std::mt19937& rng, const std::vector<uint32_t>& values, std::array<uint16_t, 3> escapes,
                double skew, bool drop_high, vexw::WordTreeEncoder* out, std::string* error) {
  refenc::Shape shape = refenc::MakeShape(values, rng, skew);
  std::vector<std::pair<uint32_t, std::string>> leaves;
  for (size_t i = 0; i < shape.leaves.size(); ++i) leaves.push_back({shape.leaves[i], CodeString(shape.codes[i])});
  vexw::CodeTree tree;
  if (!vexw::CodeTree::FromCodes(leaves, &tree)) return *error = "leaf codes", false;
  std::optional<vexw::ByteTreeEncoder> halves[2];
  for (int half = 0; half < 2; ++half) {
    std::vector<uint32_t> bytes = Bytes(values, 8 * half);
    if (half == 1 && drop_high) continue;
    refenc::Shape s = refenc::MakeShape(bytes, rng, skew);
    std::vector<std::pair<uint32_t, std::string>> b;
    for (size_t i = 0; i < s.leaves.size(); ++i) b.push_back({s.leaves[i], CodeString(s.codes[i])});
    vexw::CodeTree ct;
    if (!vexw::CodeTree::FromCodes(b, &ct)) return *error = "byte codes", false;
    vexw::ByteTreeEncoder e;
    if (!vexw::ByteTreeEncoder::FromTree(ct, &e)) return *error = "byte tree", false;
    halves[half] = e;
  }
  return vexw::WordTreeEncoder::FromParts(tree, escapes, halves[0], halves[1], out, error);
}

// A value the tree can give now, chosen at random among leaf values and slots.
uint16_t Pick(std::mt19937& rng, const vexw::WordTreeEncoder& t, const std::vector<uint32_t>& values) {
  for (int tries = 0; tries < 100; ++tries) {
    uint32_t r = rng() % (values.size() + 4);
    uint16_t v = r < values.size() ? static_cast<uint16_t>(values[r])
                 : r < values.size() + 3 ? t.slots()[r - values.size()] : 0;
    if (t.Cost(v) >= 0) return v;
  }
  return 0xFFFF;
}

TEST(OwnMovies, HandBuiltWordTreesWithRandomValueSequences) {
  const uint32_t seeds = Sweep(24);
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed * 7919);
    int version = seed % 2 ? 4 : 2;
    uint32_t width = 4 * (2 + rng() % 20), height = 4 * (1 + rng() % 12);
    // Leaf values, each tree with escape leaves: some values appear twice, and
    // an escape names the twice-seen value.
    std::vector<uint32_t> tv, cv, pv, fv;
    for (int i = 0; i < 12; ++i) tv.push_back((rng() % 4) | (rng() % 8) << 2 | (rng() % 256) << 8);
    tv.push_back(3 | 63u << 2);  // a 2048 solid run
    tv.push_back(tv[0]);
    for (int i = 0; i < 20; ++i) cv.push_back(rng() % 200);  // high byte 0: no high tree
    cv.push_back(cv[3]);
    for (int i = 0; i < 40; ++i) pv.push_back(rng() & 0xFFFF);  // deep tree: codes past 12 bits
    for (int i = 0; i < 30; ++i) fv.push_back(rng() % 64 * 0x0101 + i);
    fv.push_back(fv[5]);
    vexw::WordTreeEncoder type, colour, pattern, full;
    std::string error;
    ASSERT_TRUE(WriterTree(rng, tv, {static_cast<uint16_t>(tv[0]), static_cast<uint16_t>(tv[5]), 0x4242}, 0.3, false, &type, &error)) << error;
    ASSERT_TRUE(WriterTree(rng, cv, {static_cast<uint16_t>(cv[3]), static_cast<uint16_t>(cv[3]), static_cast<uint16_t>(cv[9])}, 0.5, true, &colour, &error)) << error;
    ASSERT_TRUE(WriterTree(rng, pv, {static_cast<uint16_t>(pv[39]), 1, 2}, 1.0, false, &pattern, &error)) << error;
    ASSERT_TRUE(WriterTree(rng, fv, {static_cast<uint16_t>(fv[5]), static_cast<uint16_t>(fv[1]), static_cast<uint16_t>(fv[2])}, 0.2, false, &full, &error)) << error;

    const uint32_t total = (width / 4) * (height / 4);
    const int frames = 3;
    bool ring = seed % 3 == 0;
    std::vector<vexw::FrameParts> parts(frames + (ring ? 1 : 0));
    for (auto& part : parts) {
      vexw::BitWriter w;
      type.ResetSlots(), colour.ResetSlots(), pattern.ResetSlots(), full.ResetSlots();
      uint32_t b = 0;
      while (b < total) {
        uint16_t v = Pick(rng, type, tv);
        ASSERT_TRUE(type.Encode(w, v));
        static const uint32_t kLong[5] = {128, 256, 512, 1024, 2048};
        uint32_t idx = (v >> 2) & 63, run = idx < 59 ? idx + 1 : kLong[idx - 59];
        int per = 8;
        if ((v & 3) == 1 && version == 4) {
          int mode = rng() % 3;
          if (mode == 1) w.PutBit(1), per = 2;
          else w.PutBit(0), w.PutBit(mode == 2), per = mode == 2 ? 4 : 8;
        }
        for (uint32_t k = 0; k < run && b < total; ++k, ++b) {
          if ((v & 3) == 0) {
            ASSERT_TRUE(colour.Encode(w, Pick(rng, colour, cv)));
            ASSERT_TRUE(pattern.Encode(w, Pick(rng, pattern, pv)));
          } else if ((v & 3) == 1) {
            for (int i = 0; i < per; ++i) ASSERT_TRUE(full.Encode(w, Pick(rng, full, fv)));
          }
        }
      }
      part.video = w.Bytes(true);
    }
    parts[0].palette_chunk = refenc::RandomPaletteChunk(rng);
    vexw::MovieDesc desc;
    desc.SetVersion(version);
    desc.width = width;
    desc.height = height;
    desc.frame_count = frames;
    desc.frame_rate = 30;
    desc.header_flags = ring ? vexw::kFlagRingFrame : 0;
    std::vector<uint8_t> movie =
        vexw::AssembleMovie(desc, vexw::BuildTreeBlock(pattern, colour, full, type), parts);
    EXPECT_EQ(refcmp::CompareMovie(movie, 2), "") << "seed " << seed;
  }
}

}  // namespace

namespace {

// A full tree holding every 16-bit value but one, through byte trees of all
// 256 values (511 entries, the most a byte tree may have): the branch marker
// can only be the one value left out.
class AlmostFullTree : public ::testing::TestWithParam<uint16_t> {};

TEST_P(AlmostFullTree, EveryValueButOneDecodesAlike) {
  const uint16_t missing = GetParam();
  std::mt19937 rng(missing);
  refenc::RawMovie m;
  m.version = 4;
  m.width = 64;
  m.height = 32;
  m.frame_count = 2;
  std::vector<uint32_t> all;
  for (uint32_t v = 0; v < 65536; ++v) {
    if (v != missing) all.push_back(v);
  }
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<uint32_t> bytes(256);
  for (uint32_t i = 0; i < 256; ++i) bytes[i] = i;
  // With 0 left out no leaf may match an escape (an escape leaf counts as
  // value 0): the escapes are then 0 themselves, which no leaf holds.
  auto escapes = [&](uint16_t a, uint16_t b, uint16_t c) {
    return missing == 0 ? std::array<uint16_t, 3>{0, 0, 0}
                        : std::array<uint16_t, 3>{a, b, c};
  };
  m.trees[2].present = true;
  m.trees[2].tree = refenc::MakeShape(all, rng, 0);
  m.trees[2].low = refenc::MakeShape(bytes, rng, 0.5);
  m.trees[2].high = refenc::MakeShape(bytes, rng, 0);
  m.trees[2].escape = escapes(static_cast<uint16_t>(all[7]), static_cast<uint16_t>(all[8]), 0x4321);
  std::vector<uint32_t> types = {0x0101, 0x0105, 0x0109, 0x3202, 0x4407, 0x00F1};
  if (missing == 0x0101) types[0] = 0x010D;
  m.trees[3] = Tree(types, escapes(0x0105, 0x4321, 0x4321));
  m.trees[0] = Tree({0x0F0F, 0x8001}, escapes(0x8001, 0x4321, 0x4321));
  m.trees[1] = Tree({0x0201, 0x0302}, escapes(0x0201, 0x4321, 0x4321));
  m.frames.resize(2);
  for (auto& f : m.frames) {
    f.video.resize(128 * 40);
    for (auto& b : f.video) b = static_cast<uint8_t>(rng());
  }
  m.frames[0].palette_chunk = refenc::RandomPaletteChunk(rng);
  std::vector<uint8_t> movie = refenc::Assemble(m);
  EXPECT_EQ(refcmp::CompareMovie(movie, 2), "") << "missing value " << missing;
}

INSTANTIATE_TEST_SUITE_P(Markers, AlmostFullTree, ::testing::Values(0x1234, 0xFFFF, 0x0000));

}  // namespace
