/*
 * Builds a random movie from one mt19937 seeded with seed. It picks geometry, frame count, flags
 * and frame rate, draws block-type and value sets, and shapes a coding tree for each with
 * RandomTree. Each frame's random video is sized so every block could use the longest codes.
 * Random palette and sound chunks are added before Assemble packs the RawMovie.
 */
#include "own_movie_gen.h"

#include <algorithm>
#include <set>

namespace refenc {

namespace {

std::vector<uint32_t> Bytes(const std::vector<uint32_t>& values, int shift) {
  std::set<uint32_t> s;
  for (uint32_t v : values) s.insert((v >> shift) & 255);
  return {s.begin(), s.end()};
}

std::array<uint16_t, 3> RandomEscapes(std::mt19937& rng, const std::vector<uint32_t>& values) {
  std::array<uint16_t, 3> e;
  for (auto& v : e) {
    // Two times in three an escape is a value the tree holds, otherwise any 16-bit number.
    v = rng() % 3 ? static_cast<uint16_t>(values[rng() % values.size()])
                  : static_cast<uint16_t>(rng());
  }
  return e;
}

WordTreeRecipe RandomTree(std::mt19937& rng, const std::vector<uint32_t>& values) {
  WordTreeRecipe t;
  t.present = true;
  t.escape = RandomEscapes(rng, values);
  // Skew is 0, 0.3, 0.6 or 0.9.
  double skew = (rng() % 4) * 0.3;
  t.tree = MakeShape(values, rng, skew);
  for (int half = 0; half < 2; ++half) {
    std::vector<uint32_t> bytes = Bytes(values, 8 * half);
    if (bytes.size() == 1 && bytes[0] == 0 && rng() % 2) continue;  // written absent
    // Up to three extra random bytes become leaves no value uses.
    for (int extra = rng() % 4; extra > 0; --extra) bytes.push_back(rng() & 255);
    std::shuffle(bytes.begin(), bytes.end(), rng);
    (half ? t.high : t.low) = MakeShape(bytes, rng, (rng() % 3) * 0.4);
  }
  return t;
}

size_t MaxCode(const WordTreeRecipe& t) {
  size_t m = 0;
  for (const auto& c : t.tree.codes) m = std::max(m, c.size());
  return m;
}

}  // namespace

std::vector<uint8_t> RandomOwnMovie(uint32_t seed) {
  std::mt19937 rng(seed);
  RawMovie m;
  m.version = rng() % 2 ? 4 : 2;
  // Multiples of 4 divide the picture into whole 4-by-4 blocks: 4 to 96 wide, 4 to 64 high.
  m.width = 4 * (1 + rng() % 24);
  m.height = 4 * (1 + rng() % 16);
  m.frame_count = 1 + rng() % 5;
  bool ring = rng() % 2;
  m.header_flags = (ring ? 1 : 0) | (rng() % 4 == 0 ? 4 : 0) | (rng() % 8 == 0 ? 0xF0 : 0);
  m.frame_rate = static_cast<int32_t>(rng() % 3) - 1;
  // Which block types this movie uses decides which trees must exist. The
  // mono trees always do: an escape leaf read before any value gives 0, a mono block.
  bool use_mono = rng() % 4, use_full = rng() % 4;
  std::vector<uint32_t> types;
  int count = 1 + rng() % 30;  // one leaf: every type decode costs no bits
  for (int i = 0; i < count; ++i) {
    uint32_t type = rng() % 4;
    if ((type == 0 && !use_mono) || (type == 1 && !use_full)) type = 2 + rng() % 2;
    uint32_t run = rng() % 3 == 0 ? rng() % 64 : rng() % 6;
    // Type in bits 0-1, run (0 to 63) in bits 2-7, a random byte in bits 8-15.
    types.push_back(type | run << 2 | (rng() & 255) << 8);
  }
  auto values = [&](int n, uint32_t mask) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(rng() & mask);
    return v;
  };
  m.trees[3] = RandomTree(rng, types);
  {
    m.trees[0] = RandomTree(rng, values(1 + rng() % 60, 0xFFFF));
    m.trees[1] = RandomTree(rng, values(1 + rng() % 60, rng() % 2 ? 0x1F1F : 0x00FF));
  }
  if (use_full) m.trees[2] = RandomTree(rng, values(1 + rng() % 80, rng() % 2 ? 0x3F3F : 0xFF00));
  const size_t total = (m.width / 4) * (m.height / 4);
  // Bits one block may take: its type code, 2 bits, then the longer of the two value codes or
  // eight tree-2 codes. Video gets total times this in bytes, plus 64 random bytes.
  size_t per_block = MaxCode(m.trees[3]) + 2 +
                     std::max(MaxCode(m.trees[0]) + MaxCode(m.trees[1]), 8 * MaxCode(m.trees[2]));
  const size_t frames = m.frame_count + (ring ? 1 : 0);
  m.frames.resize(frames);
  for (size_t f = 0; f < frames; ++f) {
    RawFrame& fr = m.frames[f];
    if (f == 0 || rng() % 2) fr.palette_chunk = RandomPaletteChunk(rng);
    for (int t = 0; t < 7; ++t) {
      if (rng() % 5) continue;
      std::vector<uint8_t> c(4 + rng() % 30);
      for (auto& b : c) b = static_cast<uint8_t>(rng());
      uint32_t len = static_cast<uint32_t>(c.size());
      // The first four bytes hold the chunk's own length, low byte first.
      for (int i = 0; i < 4; ++i) c[i] = static_cast<uint8_t>(len >> (8 * i));
      fr.audio[t] = c;
    }
    fr.video.resize(total * per_block / 8 + 64);
    for (auto& b : fr.video) b = static_cast<uint8_t>(rng());
    fr.size_flags = rng() & 3;
  }
  for (int t = 0; t < 7; ++t) m.audio_format[t] = (1u << 30) | 11025;
  // Two times in three no padding, otherwise 1 to 9 random bytes.
  m.tree_padding.resize(rng() % 3 ? 0 : 1 + rng() % 9);
  for (auto& b : m.tree_padding) b = static_cast<uint8_t>(rng());
  return Assemble(m);
}

}  // namespace refenc
