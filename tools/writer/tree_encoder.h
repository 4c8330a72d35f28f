// Huffman trees as they are stored in a movie: byte trees (8-bit leaves) and word
// trees (16-bit leaves coded through two byte trees, with three recent-value slots).
//
// Typical use: gather the values a tree must produce, build the encoder from them,
// write the tree into the tree block with Write(), then for every frame call
// ResetSlots() and Encode() each value in decoding order.
#ifndef VEX_WRITER_TREE_ENCODER_H_
#define VEX_WRITER_TREE_ENCODER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "writer/bit_writer.h"

namespace vexw {

struct SymbolLength {
  uint32_t symbol;
  int length;
};

// Code lengths of an optimal prefix code for `counts` (index = symbol), used symbols
// only, no length above `max_length`. A single used symbol gets length 0 (a tree that
// is one leaf and costs no bits); no used symbol gives an empty list.
std::vector<SymbolLength> HuffmanLengths(const std::vector<uint64_t>& counts, int max_length);
// The same lengths by the plain heap merge, the reference HuffmanLengths is held to.
std::vector<SymbolLength> HuffmanLengthsPlain(const std::vector<uint64_t>& counts, int max_length);

// A complete binary prefix tree whose leaves carry a symbol. Bit 0 leads to the
// first child, bit 1 to the second; the serialised order is pre-order.
class CodeTree {
 public:
  struct Leaf {
    uint32_t symbol;
    uint64_t code;  // stream order: the first bit to write is bit 0
    int length;
  };

  CodeTree();  // a single leaf of symbol 0

  // Canonical tree for the given lengths (which must fill the code space exactly;
  // one symbol of length 0 gives a single leaf). Returns false on a bad set.
  static bool FromLengths(const std::vector<SymbolLength>& lengths, CodeTree* out);
  // Hand-chosen tree: each leaf's symbol and its code as '0'/'1' characters, first
  // bit first. The codes must form a complete prefix tree ("" alone is a single
  // leaf). The same symbol may appear on several leaves. Returns false otherwise.
  static bool FromCodes(const std::vector<std::pair<uint32_t, std::string>>& leaves,
                        CodeTree* out);

  size_t NodeCount() const { return nodes_.size(); }
  // Leaves in pre-order, which is the order a reader meets them.
  const std::vector<Leaf>& Leaves() const { return leaves_; }
  // Pre-order shape: 1 per branch, 0 per leaf followed by write_leaf(leaf index).
  template <typename F>
  void WriteShape(BitWriter& out, F write_leaf) const;

 private:
  struct Node {
    int child[2] = {-1, -1};
    int leaf = -1;  // index into leaves_ for a leaf node
  };
  bool Insert(uint32_t symbol, uint64_t code, int length);
  bool Finish();  // checks completeness and lists leaves in pre-order

  std::vector<Node> nodes_;
  std::vector<Leaf> leaves_;
};

// A tree over byte values, stored as: pre-order, 1 = branch, 0 = leaf followed by
// the 8 raw value bits, then one closing 0 bit.
class ByteTreeEncoder {
 public:
  ByteTreeEncoder() = default;  // a single leaf of value 0
  // Huffman tree for the counts (256 entries); no used value gives a single leaf 0.
  // `plain`: lengths by HuffmanLengthsPlain (the same tree, more slowly).
  static ByteTreeEncoder FromCounts(const std::vector<uint64_t>& counts, int max_length = 16,
                                    bool plain = false);
  // Hand-chosen tree; every symbol must be below 256.
  static bool FromTree(const CodeTree& tree, ByteTreeEncoder* out);

  void Write(BitWriter& out) const;
  // Writes the code of `value`; false (nothing written) when no leaf holds it.
  bool Encode(BitWriter& out, uint8_t value) const;
  int CodeLength(uint8_t value) const { return best_[value] < 0 ? -1 : tree_.Leaves()[best_[value]].length; }
  bool Has(uint8_t value) const { return best_[value] >= 0; }
  const CodeTree& tree() const { return tree_; }

 private:
  void Index();
  CodeTree tree_;
  std::array<int, 256> best_{};  // shortest leaf per value, -1 when absent
};

// Values one word tree must produce, frame by frame, in decoding order.
using WordSequence = std::vector<std::vector<uint16_t>>;

struct WordTreeOptions {
  // Let the tree code a value through a recent-value slot when that is cheaper.
  bool use_recent_values = true;
  int max_code_length = 20;
  // Build the tree the plain way (every occurrence on its own, heap-merged
  // Huffman codes), code frames one after another and each value through
  // its leaf (EncodePlain): the reference the fast way must match bit for bit.
  bool plain = false;
};

// What Build needs to know of a word tree's values, gathered one frame at a
// time so that a long movie never holds them all: how often each value comes
// with each set of recent-value slots holding it. The plain way needs every
// value in order, so with WordTreeOptions::plain the values themselves are kept.
class WordStats {
 public:
  explicit WordStats(const WordTreeOptions& options = {});
  // One frame's values in decoding order (the slots start at 0 in every frame).
  void AddFrame(const uint16_t* values, size_t count);
  void AddFrame(const std::vector<uint16_t>& values) { AddFrame(values.data(), values.size()); }
  bool empty() const { return !any_; }
  // Adds to per_value[v] (65536 entries) how often v has come so far.
  void AddOccurrences(std::vector<uint64_t>* per_value) const;

 private:
  friend class WordTreeEncoder;
  bool use_recent_values_;
  bool plain_;
  bool any_ = false;
  std::vector<uint64_t> count_;  // value << 3 | slot mask; sized at the first value
  WordSequence frames_;          // plain only
};

// A word tree: presence bit; presence bit + low-byte tree; presence bit + high-byte
// tree; three 16-bit escape values; the pre-order tree whose leaves are coded through
// the byte trees; a closing 0 bit. An absent tree is the single bit 0.
//
// Leaf meaning, as a reader builds it: a leaf whose value equals escape value k (the
// first k that matches) is recent-value slot k and produces that slot's current
// content; when several leaves match the same escape value the last is the slot and
// the earlier ones produce 0. Every produced value v then shifts the slots (when v is
// not already in slot 0: slot 2 = slot 1, slot 1 = slot 0, slot 0 = v). All slots
// hold 0 at the start of every frame.
class WordTreeEncoder {
 public:
  WordTreeEncoder();  // absent
  static WordTreeEncoder Absent() { return WordTreeEncoder(); }
  // The cheapest tree we find for the sequence; absent when it holds no value.
  static WordTreeEncoder Build(const WordSequence& frames, const WordTreeOptions& options = {});
  // The same tree from the statistics of the frames (gathered with the same options).
  static WordTreeEncoder FromStats(const WordStats& stats, const WordTreeOptions& options = {});
  // Build's reference: the same tree from every occurrence on its own.
  static WordTreeEncoder BuildPlain(const WordSequence& frames, const WordTreeOptions& options = {});
  // Hand-chosen tree: `leaves` has the leaves' coded values as symbols; a missing
  // byte tree is written as absent (presence bit 0) and then every leaf must have 0
  // in that byte, which is written with no bits. Returns false and a reason when the
  // parts do not fit together.
  static bool FromParts(const CodeTree& leaves, std::array<uint16_t, 3> escapes,
                        const std::optional<ByteTreeEncoder>& low,
                        const std::optional<ByteTreeEncoder>& high, WordTreeEncoder* out,
                        std::string* error = nullptr);

  bool present() const { return present_; }
  // Node entries of the tree (branches + leaves); 0 when absent.
  size_t NodeEntries() const { return present_ ? tree_.NodeCount() : 0; }
  // Bytes a reader's node array needs: 4 x (node entries + 3).
  uint32_t TreeTableSize() const { return static_cast<uint32_t>(4 * (NodeEntries() + 3)); }
  const std::array<uint16_t, 3>& escapes() const { return escapes_; }
  const CodeTree& tree() const { return tree_; }

  // Writes the tree as it is stored in the tree block.
  void Write(BitWriter& out) const;

  // Per-frame coding. ResetSlots at the start of each frame's video, then Encode
  // the values in decoding order.
  void ResetSlots() { slots_ = {0, 0, 0}; }
  // Writes the cheapest code that produces `value` now and moves the slots as the
  // reader will. False (nothing written, slots unchanged) when no leaf can.
  bool Encode(BitWriter& out, uint16_t value) { return Encode(out, value, &slots_); }
  // The same with the caller's slots, leaving the encoder's own alone: threads
  // may code different frames with one encoder this way.
  bool Encode(BitWriter& out, uint16_t value, std::array<uint16_t, 3>* slots) const;
  // Encode through the leaves themselves, the reference for its packed codes.
  bool EncodePlain(BitWriter& out, uint16_t value, std::array<uint16_t, 3>* slots) const;
  // Encode's codes for coders that keep them in hand: per value, code << 5 |
  // length (kNoCode: no plain leaf produces it), and the same for the three
  // slot leaves. Null when the tree is absent or a code is too long to pack.
  static constexpr uint32_t kNoCode = UINT32_MAX;
  const uint32_t* PackedCodes() const { return packed_.empty() ? nullptr : packed_.data(); }
  const std::array<uint32_t, 3>& PackedSlotCodes() const { return packed_slot_; }
  // Bits Encode would write for `value` now, -1 when it cannot be produced.
  int Cost(uint16_t value) const;
  // Sets used[v] for every value a leaf stores (a slot leaf, or an earlier leaf of an
  // escape value, stores 0). A reader tells branches from leaves with a value that
  // no leaf of the movie's four trees stores, so at least one must stay free.
  void MarkStoredValues(std::vector<bool>* used) const;
  const std::array<uint16_t, 3>& slots() const { return slots_; }

 private:
  struct LeafInfo {
    int slot;        // -1 = plain leaf
    uint16_t value;  // what a plain leaf produces
  };
  bool Index(std::string* error);
  int BestLeaf(uint16_t value, const std::array<uint16_t, 3>& slots) const;
  template <typename Item>
  static WordTreeEncoder BuildFrom(const std::vector<Item>& items, const WordTreeOptions& options, bool plain);

  bool present_ = false;
  std::optional<ByteTreeEncoder> low_, high_;
  std::array<uint16_t, 3> escapes_{};
  CodeTree tree_;
  std::vector<LeafInfo> info_;                    // per leaf, pre-order
  std::vector<int32_t> plain_best_;               // value -> shortest plain leaf, -1: none
  std::array<int, 3> slot_leaf_{-1, -1, -1};
  // The same as codes, code << 5 | length, for trees whose codes are all at
  // most kPackedLengthMax bits (else empty): one look-up per value.
  static constexpr int kPackedLengthMax = 26;
  std::vector<uint32_t> packed_;
  std::array<uint32_t, 3> packed_slot_{kNoCode, kNoCode, kNoCode};
  std::array<uint16_t, 3> slots_{};
};

inline int WordTreeEncoder::BestLeaf(uint16_t value, const std::array<uint16_t, 3>& slots) const {
  if (!present_) return -1;
  const auto& leaves = tree_.Leaves();
  int best = plain_best_[value];
  for (int k = 0; k < 3; ++k) {
    const int leaf = slot_leaf_[k];
    if (leaf < 0 || slots[k] != value) continue;
    if (best < 0 || leaves[leaf].length < leaves[best].length) best = leaf;
  }
  return best;
}

inline bool WordTreeEncoder::Encode(BitWriter& out, uint16_t value, std::array<uint16_t, 3>* slots) const {
  if (!packed_.empty()) {
    // BestLeaf's choice: the plain leaf, or a slot holding the value whose
    // code is strictly shorter.
    uint32_t best = packed_[value];
    for (int k = 0; k < 3; ++k) {
      const uint32_t slot = packed_slot_[k];
      if (slot == kNoCode || (*slots)[k] != value) continue;
      if (best == kNoCode || (slot & 31) < (best & 31)) best = slot;
    }
    if (best == kNoCode) return false;
    out.PutBits(best >> 5, static_cast<int>(best & 31));
    if (value != (*slots)[0]) *slots = {value, (*slots)[0], (*slots)[1]};
    return true;
  }
  return EncodePlain(out, value, slots);
}

inline bool WordTreeEncoder::EncodePlain(BitWriter& out, uint16_t value, std::array<uint16_t, 3>* slots) const {
  const int leaf = BestLeaf(value, *slots);
  if (leaf < 0) return false;
  const CodeTree::Leaf& l = tree_.Leaves()[leaf];
  out.PutBits(l.code, l.length);
  if (value != (*slots)[0]) *slots = {value, (*slots)[0], (*slots)[1]};
  return true;
}

template <typename F>
void CodeTree::WriteShape(BitWriter& out, F write_leaf) const {
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (n.leaf >= 0) {
      out.PutBit(0);
      write_leaf(n.leaf);
    } else {
      out.PutBit(1);
      stack.push_back(n.child[1]);
      stack.push_back(n.child[0]);
    }
  }
}

}  // namespace vexw

#endif  // VEX_WRITER_TREE_ENCODER_H_
