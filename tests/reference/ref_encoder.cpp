/*
 * Builds test movies from the bits up. BitOut packs bits into bytes least significant bit first,
 * and MakeShape grows prefix trees whose leaves keep their root-to-leaf codes. WriteByteTree and
 * WriteWordTree lay those trees out in pre-order. WordCoder picks, for each wanted value, a leaf
 * whose current output matches, and updates three recent-value slots after every code; Reset sets
 * them back to zero. Assemble joins the header, the per-frame size words and type bytes, the tree
 * block and the padded frames, and RandomPaletteChunk makes a palette chunk whose codes cover 256
 * entries.
 */
#include "ref_encoder.h"

#include <cstring>

namespace refenc {

// Bit n of the stream lands in bit n % 8 of byte n / 8, and a zero byte is appended whenever
// count_ reaches a multiple of 8: the bits 1, 0, 1 give the byte 0x05.
void BitOut::Bit(uint32_t b) {
  if (count_ % 8 == 0) bytes_.push_back(0);
  if (b & 1) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
  ++count_;
}

// Only the k low bits of v are used: Raw(6, 3) writes 0, 1, 1.
void BitOut::Raw(uint32_t v, int k) {
  for (int i = 0; i < k; ++i) Bit((v >> i) & 1);
}

std::vector<uint8_t> BitOut::Bytes() const {
  // The padding goes on a copy, so bits can still be added afterwards; for example, 5 bytes become
  // 8.
  std::vector<uint8_t> b = bytes_;
  while (b.size() % 4) b.push_back(0);
  return b;
}

namespace {

// Splits values[lo, hi) until one value is left, so it needs hi > lo, and MakeShape needs at least
// one value. path holds the branch bits from the root, 0 into the left part and 1 into the right,
// and is popped on return.
void Grow(const std::vector<uint32_t>& values, size_t lo, size_t hi, std::vector<uint8_t>& path,
          std::mt19937& rng, double skew, Shape* s) {
  if (hi - lo == 1) {
    s->preorder.push_back(0);
    s->leaves.push_back(values[lo]);
    s->codes.push_back(path);
    return;
  }
  // The branch flag goes before both subtrees, which gives pre-order: values a, b, c with skew 0
  // give the shape 1 0 1 0 0 and the codes a 0, b 10, c 11.
  s->preorder.push_back(1);
  size_t cut = lo + (hi - lo) / 2;
  // With probability skew the cut peels one value off either end instead, so repeated skews give
  // chains up to n - 1 deep.
  if (std::uniform_real_distribution<double>(0, 1)(rng) < skew) {
    cut = (rng() & 1) ? lo + 1 : hi - 1;
  }
  path.push_back(0);
  Grow(values, lo, cut, path, rng, skew, s);
  path.back() = 1;
  Grow(values, cut, hi, path, rng, skew, s);
  path.pop_back();
}

}  // namespace

Shape MakeShape(const std::vector<uint32_t>& values, std::mt19937& rng, double skew) {
  Shape s;
  std::vector<uint8_t> path;
  Grow(values, 0, values.size(), path, rng, skew, &s);
  return s;
}

void WriteByteTree(BitOut& out, const Shape& tree) {
  size_t leaf = 0;
  // A leaf's flag is followed by its 8-bit value, and leaves are taken in the order they were
  // grown.
  for (uint8_t t : tree.preorder) {
    out.Bit(t);
    if (t == 0) out.Raw(tree.leaves[leaf++], 8);
  }
  out.Bit(0);
}

const std::vector<uint8_t>* CodeOf(const Shape& tree, uint32_t value) {
  for (size_t i = 0; i < tree.leaves.size(); ++i) {
    if (tree.leaves[i] == value) return &tree.codes[i];
  }
  return nullptr;
}

// The layout is a presence bit, then a flag and tree for the low byte, then the same for the high
// byte, then three 16-bit escapes, then the word tree's flags. Each leaf is followed by its
// low-byte and high-byte codes through whichever byte trees are present. Each leaf's bytes must be
// leaves of those byte trees, because CodeOf's result is dereferenced.
void WriteWordTree(BitOut& out, const WordTreeRecipe& t) {
  if (!t.present) {
    out.Bit(0);
    return;
  }
  out.Bit(1);
  out.Bit(t.low ? 1 : 0);
  if (t.low) WriteByteTree(out, *t.low);
  out.Bit(t.high ? 1 : 0);
  if (t.high) WriteByteTree(out, *t.high);
  for (uint16_t e : t.escape) out.Raw(e, 16);
  size_t leaf = 0;
  for (uint8_t s : t.tree.preorder) {
    out.Bit(s);
    if (s != 0) continue;
    uint32_t v = t.tree.leaves[leaf++];
    if (t.low) out.Code(*CodeOf(*t.low, v & 255));
    if (t.high) out.Code(*CodeOf(*t.high, v >> 8));
  }
  out.Bit(0);
}

// A leaf equal to escape k becomes a slot leaf for slot k, with plain value 0, and the first
// matching k wins. When several leaves match one escape, only the last in pre-order keeps the
// slot, and earlier ones become plain leaves giving 0. desc and rng are held by reference and must
// outlive the coder.
WordCoder::WordCoder(const WordTreeRecipe& desc, std::mt19937& rng) : desc_(desc), rng_(rng) {
  const auto& leaves = desc.tree.leaves;
  slot_of_leaf_.assign(leaves.size(), -1);
  plain_value_.assign(leaves.size(), 0);
  int last[3] = {-1, -1, -1};
  for (size_t i = 0; i < leaves.size(); ++i) {
    plain_value_[i] = static_cast<uint16_t>(leaves[i]);
    for (int k = 0; k < 3; ++k) {
      if (leaves[i] == desc.escape[k]) {
        plain_value_[i] = 0;
        if (last[k] >= 0) slot_of_leaf_[last[k]] = -1;
        last[k] = static_cast<int>(i);
        slot_of_leaf_[i] = k;
        break;
      }
    }
  }
}

// Collects every leaf whose output now equals value: a slot leaf gives the high 16 bits of its
// slot, and a plain leaf gives its own value. One is chosen at random, so a value may be coded
// through different leaves.
bool WordCoder::Put(BitOut& out, uint16_t value) {
  std::vector<size_t> options;
  for (size_t i = 0; i < slot_of_leaf_.size(); ++i) {
    int k = slot_of_leaf_[i];
    uint16_t v = k >= 0 ? static_cast<uint16_t>(slots_[k] >> 16) : plain_value_[i];
    if (v == value) options.push_back(i);
  }
  if (options.empty()) return false;
  size_t leaf = options[rng_() % options.size()];
  out.Code(desc_.tree.codes[leaf]);
  int k = slot_of_leaf_[leaf];
  // The new entry repeats a slot's word, or packs a plain value into both halves, and is pushed
  // only when it differs from slot 0. For example, slots A, B, C become B, A, B after choosing
  // slot 1, X, A, B after a new value X, and stay unchanged after repeating slot 0.
  uint32_t e = k >= 0 ? slots_[k] : (uint32_t(value) << 16 | value);
  if (e != slots_[0]) {
    slots_[2] = slots_[1];
    slots_[1] = slots_[0];
    slots_[0] = e;
  }
  return true;
}

namespace {
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> Assemble(const RawMovie& m) {
  BitOut trees;
  for (const WordTreeRecipe& t : m.trees) WriteWordTree(trees, t);
  std::vector<uint8_t> tree_block = trees.Bytes();
  // These extra bytes follow the trees' 4-byte padding and count toward the tree block size in the
  // header.
  tree_block.insert(tree_block.end(), m.tree_padding.begin(), m.tree_padding.end());

  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> types;
  for (const RawFrame& f : m.frames) {
    std::vector<uint8_t> bytes;
    // Type bit 0 marks a palette chunk and bit t + 1 marks audio chunk t. The frame's bytes are
    // those chunks in that order, then the video, padded to 4.
    uint8_t type = 0;
    if (!f.palette_chunk.empty()) {
      type |= 1;
      bytes = f.palette_chunk;
    }
    for (int t = 0; t < 7; ++t) {
      if (!f.audio[t]) continue;
      type |= static_cast<uint8_t>(2u << t);
      bytes.insert(bytes.end(), f.audio[t]->begin(), f.audio[t]->end());
    }
    bytes.insert(bytes.end(), f.video.begin(), f.video.end());
    while (bytes.size() % 4) bytes.push_back(0);
    frames.push_back(bytes);
    types.push_back(type);
  }

  std::vector<uint8_t> o;
  for (char c : {'V', 'X', 'L'}) o.push_back(static_cast<uint8_t>(c));
  o.push_back(static_cast<uint8_t>('0' + m.version));
  Put32(o, m.width);
  Put32(o, m.height);
  Put32(o, m.frame_count);
  Put32(o, static_cast<uint32_t>(m.frame_rate));
  Put32(o, m.header_flags);
  for (int t = 0; t < 7; ++t) Put32(o, 0);
  Put32(o, static_cast<uint32_t>(tree_block.size()));
  // Each tree gets 4 * (entries + 3): a tree with 5 pre-order entries gives 32, and an absent tree
  // gives 12.
  for (const WordTreeRecipe& t : m.trees) Put32(o, static_cast<uint32_t>(4 * (Entries(t) + 3)));
  for (int t = 0; t < 7; ++t) Put32(o, m.audio_format[t]);
  Put32(o, 0);
  for (size_t i = 0; i < frames.size(); ++i)
    Put32(o, static_cast<uint32_t>(frames[i].size()) | (m.frames[i].size_flags & 3));
  o.insert(o.end(), types.begin(), types.end());
  o.insert(o.end(), tree_block.begin(), tree_block.end());
  for (const auto& f : frames) o.insert(o.end(), f.begin(), f.end());
  return o;
}

std::vector<uint8_t> RandomPaletteChunk(std::mt19937& rng) {
  std::vector<uint8_t> codes;
  int i = 0;
  // Each code covers 1 to 128 entries, 1 to 64 entries, or one entry, and never more than are
  // left, so the loop ends at exactly 256.
  while (i < 256) {
    int left = 256 - i;
    int kind = rng() % 3;
    if (kind == 0) {
      int count = 1 + rng() % std::min(left, 128);
      codes.push_back(static_cast<uint8_t>(0x80 | (count - 1)));
      i += count;
    } else if (kind == 1) {
      int count = 1 + rng() % std::min(left, 64);
      int s = rng() % (257 - count);
      codes.push_back(static_cast<uint8_t>(0x40 | (count - 1)));
      codes.push_back(static_cast<uint8_t>(s));
      i += count;
    } else {
      codes.push_back(static_cast<uint8_t>(rng() % 64));
      codes.push_back(static_cast<uint8_t>(rng() % 64));
      codes.push_back(static_cast<uint8_t>(rng() % 64));
      i += 1;
    }
  }
  // The first byte counts the whole chunk, itself included, in 4-byte words rounded up: 10 code
  // bytes give 3 words, which is 12 bytes with one padding byte. The maximum of 768 code bytes
  // gives 193 words, which still fits the byte.
  size_t words = (codes.size() + 1 + 3) / 4;
  std::vector<uint8_t> chunk;
  chunk.push_back(static_cast<uint8_t>(words));
  chunk.insert(chunk.end(), codes.begin(), codes.end());
  while (chunk.size() < 4 * words) chunk.push_back(static_cast<uint8_t>(rng()));  // padding
  return chunk;
}

}  // namespace refenc
