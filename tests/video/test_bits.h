// Hand-made bit streams for the video tests, written without the movie writer
// so that the decoder is checked against an independent encoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vex/vex.h>

#include "movie/decode_target.h"
#include "video/video_decode.h"

namespace vt {

// Bits in stream order, least significant first within each byte.
struct Bits {
  std::vector<uint8_t> bits;

  Bits& Bit(uint32_t b) {
    bits.push_back(static_cast<uint8_t>(b & 1));
    return *this;
  }
  // A raw field, first bit least significant.
  Bits& Raw(uint32_t value, int k) {
    for (int i = 0; i < k; ++i) Bit(value >> i);
    return *this;
  }
  // "0110 1" in stream order; blanks are ignored.
  Bits& Str(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') Bit(c == '1');
    return *this;
  }
  Bits& Code(const std::pair<uint32_t, int>& code) {  // path bits, first bit in bit 0
    return Raw(code.first, code.second);
  }
  Bits& Append(const Bits& o) {
    bits.insert(bits.end(), o.bits.begin(), o.bits.end());
    return *this;
  }
  size_t size() const { return bits.size(); }
  // Packed bytes, padded with `pad` zero bytes.
  std::vector<uint8_t> Bytes(size_t pad = 0) const {
    std::vector<uint8_t> out((bits.size() + 7) / 8 + pad, 0);
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] |= static_cast<uint8_t>(bits[i] << (i % 8));
    return out;
  }
};

// A tree shape in pre-order: true = branch, false = leaf, with the leaves'
// values in order. Codes are the paths, first bit in bit 0.
struct Shape {
  std::vector<bool> branch;
  std::vector<uint32_t> values;  // one per leaf, in pre-order
  std::vector<std::pair<uint32_t, int>> codes;  // one per leaf

  // A balanced shape over `values`.
  static Shape Balanced(const std::vector<uint32_t>& values) {
    Shape s;
    s.values = values;
    s.Build(0, values.size(), 0, 0);
    return s;
  }
  void Build(size_t from, size_t to, uint32_t path, int depth) {
    if (to - from == 1) {
      branch.push_back(false);
      codes.push_back({path, depth});
      return;
    }
    branch.push_back(true);
    size_t mid = from + (to - from) / 2;
    Build(from, mid, path, depth + 1);
    Build(mid, to, path | 1u << depth, depth + 1);
  }
  // A lopsided shape over `values` by random splits: many codes run well past
  // the 12-bit lookup (depth kept below 31 so that codes fit 32 bits).
  template <typename Rng>
  static Shape Random(Rng& rng, const std::vector<uint32_t>& values) {
    Shape s;
    for (;;) {
      s.branch.clear();
      int deepest = 0;
      s.Split(rng, values.size(), 0, &deepest);
      if (deepest < 31) break;
    }
    s.values = values;
    s.ComputeCodes();
    return s;
  }
  template <typename Rng>
  void Split(Rng& rng, size_t leaves, int depth, int* deepest) {
    if (leaves == 1) {
      branch.push_back(false);
      if (depth > *deepest) *deepest = depth;
      return;
    }
    branch.push_back(true);
    size_t left = 1 + rng() % (leaves - 1);
    Split(rng, left, depth + 1, deepest);
    Split(rng, leaves - left, depth + 1, deepest);
  }
  // Codes from an arbitrary pre-order shape (values assigned already).
  void ComputeCodes() {
    codes.clear();
    size_t i = 0;
    Walk(i, 0, 0);
  }
  void Walk(size_t& i, uint32_t path, int depth) {
    bool b = branch[i++];
    if (!b) {
      codes.push_back({path, depth});
      return;
    }
    Walk(i, path, depth + 1);
    Walk(i, path | (depth < 32 ? 1u << depth : 0), depth + 1);
  }
  std::pair<uint32_t, int> CodeOf(uint32_t value) const {
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] == value) return codes[i];
    return {0, -1};
  }
  size_t Entries() const { return branch.size(); }
};

// Byte tree bits for a shape whose values are bytes.
inline void PutByteTree(Bits& out, const Shape& s) {
  size_t leaf = 0;
  for (bool b : s.branch) {
    if (b) {
      out.Bit(1);
    } else {
      out.Bit(0).Raw(s.values[leaf++], 8);
    }
  }
  out.Bit(0);
}

// A word tree: its shape, escape values and the byte trees used for its leaves.
struct WordTreeRecipe {
  Shape shape;
  uint16_t escape[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  bool lowTree = true, highTree = true;

  static WordTreeRecipe Of(const std::vector<uint32_t>& values) {
    WordTreeRecipe w;
    w.shape = Shape::Balanced(values);
    return w;
  }
  void Put(Bits& out) const {
    out.Bit(1);
    std::vector<uint32_t> lows, highs;
    for (uint32_t v : shape.values) {
      if (std::find(lows.begin(), lows.end(), v & 255) == lows.end()) lows.push_back(v & 255);
      if (std::find(highs.begin(), highs.end(), v >> 8) == highs.end()) highs.push_back(v >> 8);
    }
    Shape low = Shape::Balanced(lows), high = Shape::Balanced(highs);
    out.Bit(lowTree);
    if (lowTree) PutByteTree(out, low);
    out.Bit(highTree);
    if (highTree) PutByteTree(out, high);
    for (int k = 0; k < 3; ++k) out.Raw(escape[k], 16);
    size_t leaf = 0;
    for (bool b : shape.branch) {
      if (b) {
        out.Bit(1);
      } else {
        uint32_t v = shape.values[leaf++];
        out.Bit(0);
        if (lowTree) out.Code(low.CodeOf(v & 255));
        if (highTree) out.Code(high.CodeOf(v >> 8));
      }
    }
    out.Bit(0);
  }
  uint32_t TableSize() const { return 4 * static_cast<uint32_t>(shape.Entries() + 3); }
};

// A movie handle with just what the video decoder reads, its four trees built
// from tree descriptions (null = absent).
struct TestMovie {
  std::unique_ptr<Vex> vex{new Vex()};
  std::vector<uint8_t> treeBlock;

  TestMovie(const char* magic, uint32_t width, uint32_t height) {
    std::memcpy(vex->Magic, magic, 4);
    vex->Width = width;
    vex->Height = height;
    vex->PaletteFrame = -1;
  }
  ~TestMovie() {
    FreeDecodeTarget(vex.get());
    FreeWordTrees(vex.get());
  }
  bool Build(const WordTreeRecipe* trees[4]) {
    Bits b;
    for (int k = 0; k < 4; ++k) {
      if (trees[k]) {
        trees[k]->Put(b);
        vex->TreeTableSize[k] = trees[k]->TableSize();
      } else {
        b.Bit(0);
        vex->TreeTableSize[k] = 12;
      }
    }
    treeBlock = b.Bytes();
    vex->TreeBlockSize = static_cast<uint32_t>(treeBlock.size());
    return BuildAllWordTrees(vex.get(), treeBlock.data(), static_cast<uint32_t>(treeBlock.size()));
  }
};

}  // namespace vt
