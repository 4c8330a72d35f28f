#include "bitstream/huffman.h"

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// While a word tree is read, leaves carry this flag and branches their distance
// in entries; the final form needs the marker, known only after all four trees.
constexpr uint32_t kBuildLeaf = 0x80000000u;

// Pre-order reading with the stack of open branches threaded through their own
// (not yet written) entries: a branch is pushed when read; a leaf completes the
// 0-subtree of the innermost branch still in its 0-subtree, which is popped and
// gets its distance. A leaf with nothing to pop completes the whole tree.
// `leaf` reads a leaf's value and returns the entry to store.
template <typename LeafFn>
bool ReadPreOrder(BitReader& reader, uint32_t* nodes, uint32_t capacity, uint32_t* count,
                  LeafFn leaf, uint32_t leaf_flag, uint32_t max_distance) {
  uint32_t n = 0;
  uint32_t top = kNone;
  for (;;) {
    if (n >= capacity) return false;
    uint32_t bit = reader.ReadBit();
    if (reader.RanOut()) return false;
    if (bit) {
      nodes[n] = top;  // link to the next open branch; overwritten when popped
      top = n++;
      continue;
    }
    nodes[n++] = leaf_flag | leaf();
    if (reader.RanOut()) return false;
    if (top == kNone) break;
    uint32_t parent = top;
    top = nodes[parent];
    uint32_t distance = n - parent;
    if (distance > max_distance) return false;
    nodes[parent] = distance;
  }
  *count = n;
  // The end bit.
  if (reader.ReadBit() != 0 || reader.RanOut()) return false;
  return true;
}

}  // namespace

bool ByteTreeBuild(BitReader& reader, uint32_t* nodes) {
  uint32_t count = 0;
  bool ok = ReadPreOrder(
      reader, nodes, kByteTreeEntries, &count, [&] { return reader.ReadBits(8); }, kByteTreeLeaf,
      kByteTreeEntries);
  if (!ok) {
    nodes[0] = kByteTreeLeaf;
    return false;
  }
  // Distances are kept in bytes.
  for (uint32_t i = 0; i < count; ++i)
    if (!(nodes[i] & kByteTreeLeaf)) nodes[i] *= 4;
  return true;
}

namespace {

// Reads one word tree in build form (leaves: kBuildLeaf | value with escape
// leaves already 0; branches: distance in entries). Slots point into nodes.
bool ReadWordTree(BitReader& reader, WordTree& tree, uint32_t capacity) {
  if (!reader.ReadBit()) {
    tree.Present = 0;
    return !reader.RanOut();
  }
  uint32_t low[kByteTreeEntries];
  uint32_t high[kByteTreeEntries];
  tree.LowPresent = static_cast<uint8_t>(reader.ReadBit());
  if (tree.LowPresent && !ByteTreeBuild(reader, low)) return false;
  tree.HighPresent = static_cast<uint8_t>(reader.ReadBit());
  if (tree.HighPresent && !ByteTreeBuild(reader, high)) return false;
  for (int k = 0; k < 3; ++k) tree.Escape[k] = static_cast<uint16_t>(reader.ReadBits(16));
  if (reader.RanOut()) return false;
  // The three spare entries must fit behind the nodes.
  if (capacity < 4) return false;
  uint32_t count = 0;
  bool ok = ReadPreOrder(
      reader, tree.Nodes, capacity - 3, &count,
      [&] {
        uint32_t lo = tree.LowPresent ? ByteTreeDecode(reader, low) : 0;
        uint32_t hi = tree.HighPresent ? ByteTreeDecode(reader, high) : 0;
        return lo | hi << 8;
      },
      kBuildLeaf, 2 * 0xFFFFu);
  if (!ok) return false;
  tree.Present = 1;
  tree.NodeCount = count;
  uint32_t* slot[3] = {nullptr, nullptr, nullptr};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t e = tree.Nodes[i];
    if (!(e & kBuildLeaf)) continue;
    uint32_t value = e & 0xFFFF;
    for (int k = 0; k < 3; ++k) {
      if (value == tree.Escape[k]) {
        slot[k] = &tree.Nodes[i];  // a later match takes the slot over
        tree.Nodes[i] = kBuildLeaf;
        break;
      }
    }
  }
  uint32_t spare = count;
  for (int k = 0; k < 3; ++k) tree.Recent[k] = slot[k] ? slot[k] : &tree.Nodes[spare++];
  return true;
}

void BuildLookup(WordTree& tree) {
  uint32_t* nodes = tree.Nodes;
  uint32_t size = 1u << tree.LookupBits;
  for (uint32_t index = 0; index < size; ++index) {
    uint32_t i = 0;
    uint32_t used = 0;
    while (used < tree.LookupBits && !(nodes[i] & kBuildLeaf)) {
      i += (index >> used) & 1 ? nodes[i] : 1;
      ++used;
    }
    uint32_t slot = 0;
    for (uint32_t k = 0; k < 3; ++k)
      if (tree.Recent[k] == &nodes[i]) slot = k + 1;
    uint32_t branch = nodes[i] & kBuildLeaf ? 0 : kLookupBranch;
    tree.Lookup[index] = i << kLookupNodeShift | branch | slot << kLookupSlotShift | used;
    tree.LongTable = nullptr;
  }
}

}  // namespace

uint64_t VexTreesBytes(const uint32_t capacity[4]) {
  uint64_t bytes = (sizeof(VexTrees) + 15) & ~uint64_t{15};
  for (int k = 0; k < 4; ++k) bytes += uint64_t{4} << kTreeLookupBits[k];
  for (int k = 0; k < 4; ++k) bytes += uint64_t{capacity[k]} * 4;
  return bytes;
}

void VexTreesLayout(VexTrees* trees, const uint32_t capacity[4]) {
  uint8_t* p = reinterpret_cast<uint8_t*>(trees) + ((sizeof(VexTrees) + 15) & ~size_t{15});
  for (int k = 0; k < 4; ++k) {
    WordTree& t = trees->Tree[k];
    t.LookupBits = kTreeLookupBits[k];
    t.Lookup = reinterpret_cast<uint32_t*>(p);
    p += 4u << t.LookupBits;
  }
  for (int k = 0; k < 4; ++k) {
    WordTree& t = trees->Tree[k];
    t.Nodes = capacity[k] ? reinterpret_cast<uint32_t*>(p) : nullptr;
    p += size_t{capacity[k]} * 4;
    for (int s = 0; s < 3; ++s) t.Recent[s] = &t.AbsentSpare;
  }
}

bool BuildWordTrees(BitReader& reader, const uint32_t capacity[4], VexTrees* trees) {
  for (int k = 0; k < 4; ++k) {
    WordTree& t = trees->Tree[k];
    if (!ReadWordTree(reader, t, capacity[k])) return false;
    if (!t.Present) {
      t.NodeCount = 0;
      for (int s = 0; s < 3; ++s) t.Recent[s] = &t.AbsentSpare;
      continue;
    }
    BuildLookup(t);
  }

  // The smallest value that no leaf of any present tree holds.
  std::vector<uint8_t> used(65536, 0);
  for (int k = 0; k < 4; ++k) {
    const WordTree& t = trees->Tree[k];
    for (uint32_t i = 0; i < t.NodeCount; ++i)
      if (t.Nodes[i] & kBuildLeaf) used[t.Nodes[i] & 0xFFFF] = 1;
  }
  uint32_t marker = 0;
  while (marker < 65536 && used[marker]) ++marker;
  if (marker == 65536) return false;
  trees->Marker = marker;

  for (int k = 0; k < 4; ++k) {
    WordTree& t = trees->Tree[k];
    for (uint32_t i = 0; i < t.NodeCount; ++i) {
      uint32_t e = t.Nodes[i];
      if (e & kBuildLeaf) {
        uint32_t v = e & 0xFFFF;
        t.Nodes[i] = v << 16 | v;
      } else {
        t.Nodes[i] = (e / 2) << 16 | marker;
      }
    }
    t.Reset = 0;
    WordTreeReset(t);
  }
  return true;
}

namespace {

// The widest second-level table: 8 more bits, 256 entries.
constexpr uint32_t kLongMaxBits = 8;

bool IsBranch(uint32_t e, uint32_t marker) { return (e & 0xFFFF) == marker; }

// Depth of the deepest leaf and the entry count of the subtree at `root`,
// depth capped at `cap` (a pre-order subtree is contiguous, so its size comes
// from following the rightmost 1-branches).
uint32_t SubtreeBits(const uint32_t* nodes, uint32_t root, uint32_t marker, uint32_t cap) {
  // Each step passes at least two entries: 256 steps settle any width up to 8.
  uint32_t end = root;
  for (int step = 0; step < 256 && IsBranch(nodes[end], marker); ++step) end += (nodes[end] >> 16) * 2;
  uint32_t entries = end - root + 1;
  // A table wider than the subtree has entries would be mostly repeats.
  uint32_t bits = 1;
  while (bits < cap && (2u << bits) <= entries + 1) ++bits;
  return bits;
}

uint32_t SlotCode(const WordTree& t, uint32_t node) {
  for (uint32_t k = 0; k < 3; ++k)
    if (t.Recent[k] == &t.Nodes[node]) return k + 1;
  return 0;
}

// Calls fn(index, node) for every first-level index that ends on a branch.
template <typename F>
void ForEachLongIndex(const WordTree& t, F fn) {
  if (!t.Present) return;
  uint32_t size = 1u << t.LookupBits;
  for (uint32_t index = 0; index < size; ++index) {
    uint32_t look = t.Lookup[index];
    if (look & kLookupBranch) fn(index, look >> kLookupNodeShift);
  }
}

}  // namespace

uint32_t LongCodeTableEntries(const VexTrees* trees) {
  uint64_t total = 0;
  for (const WordTree& t : trees->Tree)
    ForEachLongIndex(t, [&](uint32_t, uint32_t node) {
      total += 1u << SubtreeBits(t.Nodes, node, trees->Marker, kLongMaxBits);
    });
  return total > 0x01000000u ? 0 : static_cast<uint32_t>(total);
}

void BuildLongCodeTables(VexTrees* trees, uint32_t* area) {
  const uint32_t marker = trees->Marker;
  uint32_t used = 0;
  trees->Long = area;
  for (WordTree& t : trees->Tree) {
    t.LongTable = area;
    ForEachLongIndex(t, [&](uint32_t index, uint32_t root) {
      uint32_t bits = SubtreeBits(t.Nodes, root, marker, kLongMaxBits);
      uint32_t* table = area + used;
      for (uint32_t sub = 0; sub < (1u << bits); ++sub) {
        uint32_t i = root, steps = 0;
        while (steps < bits && IsBranch(t.Nodes[i], marker)) {
          i += (sub >> steps) & 1 ? (t.Nodes[i] >> 16) * 2 : 1;
          ++steps;
        }
        uint32_t branch = IsBranch(t.Nodes[i], marker) ? kLookupBranch : 0;
        table[sub] = i << kLookupNodeShift | branch | SlotCode(t, i) << kLookupSlotShift | steps;
      }
      t.Lookup[index] = used << kLookupNodeShift | kLookupLong | bits;
      used += 1u << bits;
    });
  }
}

uint32_t WordTreeDecodePlain(BitReader& reader, WordTree& tree, uint32_t marker) {
  uint32_t i = 0;
  uint32_t e = tree.Nodes[0];
  while ((e & 0xFFFF) == marker) {
    i += reader.ReadBit() ? (e >> 16) * 2 : 1;
    e = tree.Nodes[i];
  }
  WordTreeRecent(tree, e);
  return e >> 16;
}
