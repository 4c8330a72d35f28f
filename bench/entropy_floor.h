// The entropy floor of the block decoder: the least any decoder of a frame's
// video must do, for `vex bench` and the floor benchmark to measure the real
// decoder against.
//
// The floor is a minimal table-driven Huffman loop that consumes the same
// codes of the same frame in the same order, knowing beforehand which tree
// each one belongs to (the schedule, found once by a plain walk of the frame),
// writing no pixel and keeping no recent values. Its tables are the usual
// two-level form: per tree a first table of up to 12 bits, entry = value << 16
// | code length; a code longer than that has flag 0x40 and the offset (bits
// 12-31) and width (bits 8-11) of a second table over the following bits,
// whose entries have the first form. Codes longer than both (flag 0x80) walk
// on bit by bit (node index in bits 12-31); real movies have next to none.
// The raw mode bits of a full-colour run in a VXL4 movie are a fifth "tree"
// of two 1-bit entries, so the loop stays one straight path.
//
// Header-only, and no part of the library: only the benchmarks and `vex bench`
// (through floor_probe.h) measure against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "bitstream/huffman.h"

class EntropyFloor {
 public:
  static constexpr uint32_t kFirstBits = 12, kSecondBits = 10;
  // Schedule entry of a raw bit (the mode bits of a VXL4 full-colour run).
  static constexpr uint8_t kRawBit = 4;

  // False when a tree is too large for the entry form (node indices and table
  // offsets of 20 bits); Run then does nothing.
  bool Build(const VexTrees* trees) {
    ok_ = true;
    marker_ = trees->Marker;
    for (int k = 0; k < 4; ++k) {
      const WordTree& t = trees->Tree[k];
      nodes_[k] = t.Nodes;
      table_[k].clear();
      bits_[k] = 0;
      if (!t.Present || t.NodeCount >= kMaxIndex) {
        if (t.Present) ok_ = false;
        table_[k].assign(1, 0);
        continue;
      }
      bits_[k] = std::max<uint32_t>(Depth(k, 0, kFirstBits), 1);
      std::vector<uint32_t>& tab = table_[k];
      tab.resize(size_t{1} << bits_[k]);
      for (uint32_t index = 0; index < (1u << bits_[k]); ++index) {
        uint32_t node;
        uint32_t e = Entry(k, 0, index, bits_[k], &node);
        if (e & 0x80) {
          uint32_t width = Depth(k, node, kSecondBits);
          uint32_t offset = static_cast<uint32_t>(tab.size());
          if (offset >= kMaxIndex) {
            ok_ = false;
            break;
          }
          tab.resize(offset + (size_t{1} << width));
          for (uint32_t sub = 0; sub < (1u << width); ++sub) {
            uint32_t deeper;
            tab[offset + sub] = Entry(k, node, sub, width, &deeper);
          }
          e = offset << 12 | 0x40 | width << 8 | bits_[k];
        }
        tab[index] = e;
      }
    }
    table_[kRawBit] = {0u << 16 | 1, 1u << 16 | 1};
    bits_[kRawBit] = 1;
    return ok_;
  }

  // Appends to `order` the tree of every code of one frame's video (`blocks`
  // blocks), found by a plain walk that stops where the decoder would. The
  // walk changes the trees' recent values, as a decode of the frame does.
  // `sum`, when given, gets the sum of the values and raw bits read, which
  // Run's result must equal.
  static void Schedule(VexTrees* trees, const uint8_t* data, uint32_t bytes, uint32_t blocks, bool vxl4,
                       std::vector<uint8_t>* order, uint32_t* sum = nullptr) {
    uint32_t total = 0;
    static constexpr uint16_t kRunLength[64] = {
        1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  20,  21,  22,
        23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41,  42,  43,  44,
        45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};
    for (auto& t : trees->Tree) WordTreeReset(t);
    BitReader r;
    r.Start(data, bytes);
    WordTree* tree = trees->Tree;
    const uint32_t marker = trees->Marker;
    const bool ok[4] = {tree[kColourTree].Present && tree[kPatternTree].Present, tree[kFullTree].Present != 0,
                        true, true};
    uint32_t done = 0;
    while (done < blocks && tree[kTypeTree].Present) {
      order->push_back(kTypeTree);
      uint32_t v = WordTreeDecodePlain(r, tree[kTypeTree], marker);
      total += v;
      uint32_t type = v & 3;
      uint32_t perBlock = type == 0 ? 2 : type == 1 ? 8 : 0;
      if (vxl4 && type == 1) {
        order->push_back(kRawBit);
        if (r.ReadBit()) {
          perBlock = 2;
          total += 1;
        } else {
          order->push_back(kRawBit);
          if (r.ReadBit()) {
            perBlock = 4;
            total += 1;
          }
        }
      }
      if (r.RanOut() || !ok[type]) break;
      uint32_t n = std::min<uint32_t>(kRunLength[v >> 2 & 63], blocks - done);
      for (uint32_t i = 0; i < n && !r.RanOut(); ++i) {
        for (uint32_t j = 0; j < perBlock; ++j) {
          int k = type == 0 ? (j == 0 ? kColourTree : kPatternTree) : kFullTree;
          order->push_back(static_cast<uint8_t>(k));
          total += WordTreeDecodePlain(r, tree[k], marker);
        }
      }
      if (r.RanOut()) break;
      done += n;
    }
    if (sum) *sum = total;
  }

  // The minimal loop over one frame's `count` scheduled codes: returns a sum
  // of the values so that nothing is optimised away.
  uint32_t Run(const uint8_t* data, uint32_t bytes, const uint8_t* order, size_t count) const {
    if (!ok_) return 0;
    BitReader r;
    r.Start(data, bytes);
    const uint32_t* tab[5] = {table_[0].data(), table_[1].data(), table_[2].data(), table_[3].data(),
                              table_[4].data()};
    const uint32_t mask[5] = {(1u << bits_[0]) - 1, (1u << bits_[1]) - 1, (1u << bits_[2]) - 1,
                              (1u << bits_[3]) - 1, 1};
    uint32_t sum = 0;
    for (size_t s = 0; s < count; ++s) {
      const uint8_t k = order[s];
      uint32_t e = tab[k][r.Peek(32) & mask[k]];
      if (__builtin_expect(e & 0xC0, 0)) {
        if (e & 0x40) {
          r.Skip(e & 31);
          e = tab[k][(e >> 12) + r.PeekTopped(e >> 8 & 15)];
        }
        if (e & 0x80) {
          r.Skip(e & 31);
          const uint32_t* nodes = nodes_[k];
          uint32_t i = e >> 12;
          uint32_t n = nodes[i];
          while ((n & 0xFFFF) == marker_) {
            i += r.ReadBit() ? (n >> 16) * 2 : 1;
            n = nodes[i];
          }
          e = n & 0xFFFF0000u;
        }
      }
      r.Skip(e & 31);
      sum += e >> 16;
    }
    return sum;
  }

 private:
  bool Branch(int k, uint32_t i) const { return (nodes_[k][i] & 0xFFFF) == marker_; }
  // Depth of the deepest leaf below `root`, or `cap` when that is less.
  uint32_t Depth(int k, uint32_t root, uint32_t cap) const {
    uint32_t depth = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [i, d] = stack.back();
      stack.pop_back();
      if (!Branch(k, i) || d == cap) {
        depth = std::max(depth, d);
        continue;
      }
      stack.push_back({i + 1, d + 1});
      stack.push_back({i + (nodes_[k][i] >> 16) * 2, d + 1});
    }
    return depth;
  }
  // Walks at most `width` bits of `index` from `root`: the entry for it.
  uint32_t Entry(int k, uint32_t root, uint32_t index, uint32_t width, uint32_t* node) const {
    uint32_t i = root, used = 0;
    while (used < width && Branch(k, i)) {
      i += (index >> used) & 1 ? (nodes_[k][i] >> 16) * 2 : 1;
      ++used;
    }
    *node = i;
    return Branch(k, i) ? i << 12 | 0x80 | used : (nodes_[k][i] & 0xFFFF0000u) | used;
  }

  static constexpr uint32_t kMaxIndex = 1u << 20;
  std::vector<uint32_t> table_[5];
  bool ok_ = false;
  uint32_t bits_[5] = {};
  const uint32_t* nodes_[4] = {};
  uint32_t marker_ = 0;
};
