// The delta decoder against hand-built bit strings and against the writer's
// encoder; every read stays inside the chunk and every write inside the ring.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "audio/delta_decode.h"
#include "writer/audio_encoder.h"
#include "writer/bit_writer.h"

namespace {

struct Area {
  alignas(4) uint8_t bytes[kDeltaTreeAreaBytes];
};

// A single-leaf byte tree: leaf bit, 8 value bits, end bit.
void SingleLeaf(vexw::BitWriter& w, uint8_t value) {
  w.PutBit(0);
  w.PutBits(value, 8);
  w.PutBit(0);
}

// Header bits, then per lane one untested bit and the lane's tree.
vexw::BitWriter Header(bool stereo, bool wide, const std::vector<uint8_t>& laneLeaves) {
  vexw::BitWriter w;
  w.PutBit(1);
  w.PutBit(stereo);
  w.PutBit(wide);
  for (uint8_t v : laneLeaves) {
    w.PutBit(1);  // read and not tested
    SingleLeaf(w, v);
  }
  return w;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, uint32_t n, size_t ringSize = 256,
                            size_t at = 0, uint8_t fill = 0xAA) {
  Area area;
  std::vector<uint8_t> ring(ringSize, fill);
  uint32_t written = DeltaDecode(packed.data(), packed.size(), n, area.bytes, ring.data(),
                                 ring.data() + ring.size(), ring.data() + at);
  EXPECT_EQ(written, n);
  return ring;
}

TEST(DeltaDecode, WorkedByteString) {
  // 29 00 04 00: present, mono, 8-bit, untested bit, single leaf 0x01, start 0x10.
  std::vector<uint8_t> packed = {0x29, 0x00, 0x04, 0x00};
  std::vector<uint8_t> ring = Decode(packed, 4);
  EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 5),
            (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0xAA}));
}

// The starting-value orders and the modular sums of the four layouts.
TEST(DeltaDecode, StartValuesAndSumsPerLayout) {
  struct Case {
    const char* name;
    bool stereo, wide;
    std::vector<uint8_t> leaves;  // one constant difference per lane
    std::vector<uint8_t> start;   // raw start bytes in stream order
    std::vector<uint8_t> expect;  // first two sample frames as bytes
  } cases[] = {
      {"8-bit mono", false, false, {0xFF}, {0x80}, {0x80, 0x7F}},
      {"16-bit mono", false, true, {0xFF, 0xFF}, {0x12, 0x34}, {0x34, 0x12, 0x33, 0x12}},
      {"16-bit mono carry", false, true, {0x01, 0x00}, {0x12, 0xFF}, {0xFF, 0x12, 0x00, 0x13}},
      {"8-bit stereo", true, false, {0x01, 0xFF}, {0x10, 0x20}, {0x20, 0x10, 0x21, 0x0F}},
      {"16-bit stereo", true, true, {0xFF, 0xFF, 0x01, 0x00}, {0x01, 0x02, 0x03, 0x04},
       {0x04, 0x03, 0x02, 0x01, 0x03, 0x03, 0x03, 0x01}},
      // No carry from the left channel into the right one.
      {"16-bit stereo no cross carry", true, true, {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xFF, 0xFF},
       {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexw::BitWriter w = Header(c.stereo, c.wide, c.leaves);
    for (uint8_t b : c.start) w.PutBits(b, 8);
    std::vector<uint8_t> ring = Decode(w.Bytes(true), uint32_t(c.expect.size()));
    EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + c.expect.size()), c.expect);
  }
}

TEST(DeltaDecode, ThreeStepExampleWithATwoLeafTree) {
  // 8-bit mono: start 0x80, differences 0x01, 0x01, 0xFF; tree: branch(0: 0x01, 1: 0xFF).
  vexw::BitWriter w;
  w.PutBit(1);
  w.PutBit(0);
  w.PutBit(0);
  w.PutBit(0);  // untested
  w.PutBit(1);  // branch
  w.PutBit(0);
  w.PutBits(0x01, 8);
  w.PutBit(0);
  w.PutBits(0xFF, 8);
  w.PutBit(0);  // end of tree
  w.PutBits(0x80, 8);
  w.PutBit(0);
  w.PutBit(0);
  w.PutBit(1);
  std::vector<uint8_t> ring = Decode(w.Bytes(true), 4);
  EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 4),
            (std::vector<uint8_t>{0x80, 0x81, 0x82, 0x81}));
}

TEST(DeltaDecode, SixteenBitStereoWrapsAtRingEnd) {
  vexw::BitWriter w = Header(true, true, {0x01, 0x00, 0x01, 0x00});
  for (uint8_t b : {0x01, 0x02, 0x03, 0x04}) w.PutBits(b, 8);
  std::vector<uint8_t> ring = Decode(w.Bytes(true), 8, 64, 60);
  EXPECT_EQ(std::vector<uint8_t>(ring.begin() + 60, ring.end()), (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(ring.begin(), ring.begin() + 5), (std::vector<uint8_t>{5, 3, 3, 1, 0xAA}));
}

TEST(DeltaDecode, NoSoundBitWritesNothingAndZeroSizeReadsOnlyTrees) {
  Area area;
  std::vector<uint8_t> ring(16, 0xAA);
  std::vector<uint8_t> packed = {0x00, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(DeltaDecode(packed.data(), packed.size(), 8, area.bytes, ring.data(), ring.data() + 16,
                        ring.data()),
            0u);
  EXPECT_EQ(ring, std::vector<uint8_t>(16, 0xAA));
  packed = {0x29, 0x00, 0x04, 0x00};
  EXPECT_EQ(DeltaDecode(packed.data(), packed.size(), 0, area.bytes, ring.data(), ring.data() + 16,
                        ring.data()),
            0u);
  EXPECT_EQ(ring, std::vector<uint8_t>(16, 0xAA));
}

// Hostile chunks: cut short, trees that never end or overflow their area.
TEST(DeltaDecode, BrokenChunksStayInsideTheirBuffers) {
  Area area;
  // Cut inside the start value (a single-leaf tree needs no more bits after
  // it): exactly the bytes that exist are read (ASan checks).
  std::vector<uint8_t> full = {0x29, 0x00, 0x04, 0x00};
  for (size_t cut = 0; cut < 3; ++cut) {
    std::vector<uint8_t> packed(full.begin(), full.begin() + cut);
    std::vector<uint8_t> ring(8, 0xAA);
    uint32_t written = DeltaDecode(packed.data(), packed.size(), 8, area.bytes, ring.data(),
                                   ring.data() + ring.size(), ring.data());
    EXPECT_LT(written, 8u) << cut;
  }
  // A tree of nothing but branches: more entries than the area holds.
  std::vector<uint8_t> branches(600, 0xFF);
  std::vector<uint8_t> ring(8, 0xAA);
  EXPECT_EQ(DeltaDecode(branches.data(), branches.size(), 8, area.bytes, ring.data(),
                        ring.data() + ring.size(), ring.data()),
            0u);
  // A valid header and tree, then data that runs out mid-stream.
  vexw::BitWriter w;
  w.PutBit(1);
  w.PutBit(0);
  w.PutBit(0);
  w.PutBit(0);
  w.PutBit(1);
  w.PutBit(0);
  w.PutBits(0x01, 8);
  w.PutBit(0);
  w.PutBits(0x02, 8);
  w.PutBit(0);
  w.PutBits(0x40, 8);
  std::vector<uint8_t> packed = w.Bytes(false);
  std::vector<uint8_t> big(4096, 0xAA);
  uint32_t written = DeltaDecode(packed.data(), packed.size(), 4096, area.bytes, big.data(),
                                 big.data() + big.size(), big.data());
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 4096u);
}

// The writer's encoder and our decoder agree on random sound in all layouts.
TEST(DeltaDecode, RoundTripsTheWritersChunks) {
  std::mt19937 rng(7);
  for (int layout = 0; layout < 4; ++layout) {
    const bool stereo = layout & 2, wide = layout & 1;
    const int fs = vexw::SampleFrameBytes(stereo, wide);
    std::vector<uint8_t> pcm(size_t(fs) * 1500);
    int walk = 0;
    for (auto& b : pcm) {
      walk += int(rng() % 7) - 3;
      b = uint8_t(walk);
    }
    std::vector<uint8_t> body;
    ASSERT_TRUE(vexw::DeltaAudioBody(pcm, stereo, wide, &body));
    const uint32_t n = body[0] | body[1] << 8 | body[2] << 16 | uint32_t(body[3]) << 24;
    ASSERT_EQ(n, pcm.size());
    Area area;
    std::vector<uint8_t> ring(8192, 0);
    // Start near the end so the sound wraps.
    const size_t at = 8192 - 4 * 37;
    EXPECT_EQ(DeltaDecode(body.data() + 4, body.size() - 4, n, area.bytes, ring.data(),
                          ring.data() + ring.size(), ring.data() + at),
              n);
    std::vector<uint8_t> got(ring.begin() + at, ring.end());
    got.insert(got.end(), ring.begin(), ring.begin() + (n - got.size()));
    EXPECT_EQ(got, pcm) << "layout " << layout;
  }
}

}  // namespace

namespace {

// Both decoders on one chunk: the same count and the same ring, byte for byte.
void ExpectTablesMatchPlain(const std::vector<uint8_t>& packed, uint32_t n, size_t ringSize, size_t at) {
  Area a, b;
  std::vector<uint8_t> fast(ringSize, 0xAA), plain(ringSize, 0xAA);
  uint32_t got = DeltaDecode(packed.data(), packed.size(), n, a.bytes, fast.data(), fast.data() + ringSize,
                             fast.data() + at);
  uint32_t want = DeltaDecodePlain(packed.data(), packed.size(), n, b.bytes, plain.data(),
                                   plain.data() + ringSize, plain.data() + at);
  EXPECT_EQ(got, want);
  EXPECT_EQ(fast, plain);
}

}  // namespace

// The lookup tables against the bit-by-bit walk, on sound whose differences
// give short codes (a gentle walk), long codes past the table (a spread where
// some differences are far rarer than others, so the trees get deep), and
// every byte value (noise); all layouts, wrapping in the ring.
TEST(DeltaDecode, TablesMatchThePlainWalk) {
  std::mt19937 rng(11);
  for (int kind = 0; kind < 3; ++kind) {
    for (int layout = 0; layout < 4; ++layout) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " layout " << layout);
      const bool stereo = layout & 2, wide = layout & 1;
      const int fs = vexw::SampleFrameBytes(stereo, wide);
      std::vector<uint8_t> pcm(size_t(fs) * 3000);
      uint8_t prev = 0;
      for (auto& b : pcm) {
        int step = kind == 0 ? int(rng() % 7) - 3
                 : kind == 1 ? int(std::geometric_distribution<int>(0.35)(rng)) * (rng() % 2 ? 1 : -1)
                             : int(rng());
        b = uint8_t(prev + step);
        prev = b;
      }
      std::vector<uint8_t> packed;
      ASSERT_TRUE(vexw::DeltaEncode(pcm, stereo, wide, &packed));
      ExpectTablesMatchPlain(packed, uint32_t(pcm.size()), pcm.size() + 64, 64 - fs * 3 - 1);
      // Cut short: both stop at the same sample frame.
      for (size_t cut : {packed.size() / 2, packed.size() - 1}) {
        std::vector<uint8_t> shorter(packed.begin(), packed.begin() + cut);
        ExpectTablesMatchPlain(shorter, uint32_t(pcm.size()), pcm.size() + 64, 5);
      }
    }
  }
}

// Random and mutated chunks: whatever the bits, the two decoders agree and
// stay inside their buffers (the ASan build checks the latter).
TEST(DeltaDecode, TablesMatchThePlainWalkOnHostileChunks) {
  std::mt19937 rng(12);
  std::vector<uint8_t> pcm(4000);
  for (auto& b : pcm) b = uint8_t(rng() % 5 * (rng() % 9));
  std::vector<uint8_t> good;
  ASSERT_TRUE(vexw::DeltaEncode(pcm, true, true, &good));
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> packed;
    if (round % 2) {
      packed.resize(rng() % 400);
      for (auto& b : packed) b = uint8_t(rng());
      if (!packed.empty()) packed[0] |= 1;  // says it holds sound
    } else {
      packed = good;
      for (int flips = 0; flips < 1 + int(rng() % 8); ++flips) packed[rng() % packed.size()] ^= uint8_t(1u << (rng() % 8));
      packed.resize(packed.size() - rng() % 64);
    }
    ExpectTablesMatchPlain(packed, 1 + rng() % 4096, 97, rng() % 97);
  }
}
