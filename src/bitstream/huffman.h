// Huffman trees of the packed streams: byte trees (8-bit values, used by the
// word trees and by the delta sound decoder) and the four word trees of a movie
// (16-bit values with three recent-value slots and a lookup table).
//
// ---- Byte trees --------------------------------------------------------------
// A byte tree lives in a caller's area of kByteTreeEntries 32-bit entries, in
// pre-order (a node, its 0-subtree, its 1-subtree):
//   leaf:   bit 31 set, bits 0-7 the value;
//   branch: bit 31 clear, the distance in bytes from this entry to its 1-subtree.
// Encoding: a bit 1 is a branch (then its 0- and 1-subtree), a bit 0 a leaf
// followed by 8 raw value bits; after the root's subtree one more bit, 0, ends
// the tree.
//
// ---- Word trees ------------------------------------------------------------------
// Node array entries, 32 bits, pre-order:
//   leaf:   high half = output value (what a decode returns), low half = coded
//           value (as built, never changed);
//   branch: high half = distance to the 1-subtree in units of 8 bytes (two
//           entries), low half = VexTrees::Marker.
// So `(entry & 0xFFFF) == Marker` tells a branch from a leaf. The colour remap
// may rewrite OUTPUT halves (bits 16-31) of leaves and of `Reset`; nothing may
// change low halves, distances or the marker after the build.
//
// Recent values: Recent[k] points at the entry that is slot k: the last leaf
// whose value equalled escape value k, or a spare entry after the NodeCount
// node entries. Slot contents are whole leaf entries and change with every
// decode; WordTreeReset puts `Reset` into all three at the start of each frame.
// (While a frame is decoded the block decoder keeps them in locals and writes
// them back at the end of each run, so between frames the entries are exact.)
// An absent tree has no nodes; its three slots all name `AbsentSpare`.
//
// Walking all leaves of a present tree (for the colour remap):
//   for (i = 0; i < tree.NodeCount; ++i)
//     if ((tree.Nodes[i] & 0xFFFF) != trees.Marker) ...leaf at tree.Nodes[i]...
// The slot leaves are among them (their content is the current recent value).
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

constexpr int kByteTreeEntries = 512;
constexpr uint32_t kByteTreeLeaf = 0x80000000u;

// Reads one byte tree into `nodes` (kByteTreeEntries entries). Returns false
// when the tree does not fit the area, its end bit is not 0, or the stream ran
// out; `nodes` then holds a single leaf of value 0, so decoding it stays safe.
bool ByteTreeBuild(BitReader& reader, uint32_t* nodes);

// Decodes one value with a tree made by ByteTreeBuild.
VEX_ALWAYS_INLINE uint8_t ByteTreeDecode(BitReader& reader, const uint32_t* nodes) {
  uint32_t i = 0;
  uint32_t e = nodes[0];
  while (!(e & kByteTreeLeaf)) {
    i += reader.ReadBit() ? e >> 2 : 1;
    e = nodes[i];
  }
  return static_cast<uint8_t>(e);
}

// Which tree is which, in the order of the tree block and of TreeTableSize.
enum : int { kPatternTree = 0, kColourTree = 1, kFullTree = 2, kTypeTree = 3 };
// Lookup table widths per tree. A code past the table costs a mispredicted
// branch and a second table, but a wider table costs cache: with slot hits
// settled on the short path, 11 bits measure fastest on the realistic movie
// (12 and 13 leave the colour and full trees' tables in the second-level
// cache). Decoding gives the same values whatever the widths.
constexpr unsigned kTreeLookupBits[4] = {11, 11, 11, 10};

struct WordTree {
  uint32_t* Nodes;       // NodeCount node entries, then the spare slot entries; null when absent
  uint32_t NodeCount;    // node entries the tree produced
  uint32_t* Recent[3];   // the RecentValues slots
  uint32_t Reset;        // entry the slots take at the start of every frame (0 as built)
  uint32_t* Lookup;      // 1 << LookupBits entries, see kLookup* below
  uint32_t LookupBits;   // kTreeLookupBits of the tree
  uint16_t Escape[3];    // escape values 0, 1, 2
  uint8_t Present;
  uint8_t LowPresent, HighPresent;  // whether the leaf bytes had trees (else read as 0)
  uint32_t AbsentSpare;  // what an absent tree's slots name
  const uint32_t* LongTable;  // = VexTrees::Long, for the decoders
};

// A lookup entry: bits 0-3 the bits consumed, bits 4-5 the recent-value slot
// the node is (k + 1; 0 for other nodes), bit 7 set when the node is a branch
// (the code is longer than the table: the walk goes on bit by bit from it),
// bits 8-31 the node's index.
//
// With second-level tables (VexTrees::Long) the entries of codes longer than
// the table have kLookupLong set instead: bits 0-3 give the second table's
// index width k and bits 8-31 its offset in VexTrees::Long. All the first
// table's bits are consumed and the next k bits index the second table, whose
// entries have the first form.
//
// Bits 6-7 send a decoder off its short path; the slot bits it settles there.
constexpr uint32_t kLookupBitsMask = 15;
constexpr unsigned kLookupSlotShift = 4;
constexpr uint32_t kLookupLong = 1u << 6;
constexpr uint32_t kLookupBranch = 1u << 7;
constexpr unsigned kLookupNodeShift = 8;
// Node arrays larger than the entry can name are refused.
constexpr uint32_t kMaxTreeEntries = 1u << 24;

// The four word trees of a movie; one VexAllocate block of `Bytes` bytes with the
// lookup tables and node arrays behind this header.
struct VexTrees {
  WordTree Tree[4];  // kPatternTree, kColourTree, kFullTree, kTypeTree
  uint32_t Marker;   // the branch marker shared by all four trees
  uint32_t Bytes;
  uint32_t* Long;    // second-level tables of all four trees (own block), or null
  uint32_t LongBytes;
};

// Puts the reset entry into the three slots.
inline void WordTreeReset(WordTree& tree) {
  uint32_t r = tree.Reset;
  *tree.Recent[0] = r;
  *tree.Recent[1] = r;
  *tree.Recent[2] = r;
}

VEX_ALWAYS_INLINE void WordTreeRecent(WordTree& tree, uint32_t entry) {
  uint32_t* const* s = tree.Recent;
  if (entry != *s[0]) {
    *s[2] = *s[1];
    *s[1] = *s[0];
    *s[0] = entry;
  }
}

// Decodes one value of a present tree: one lookup resolves up to kBits bits,
// longer codes go on bit by bit from the node the table names.
template <unsigned kBits>
VEX_ALWAYS_INLINE uint32_t WordTreeDecodeFast(BitReader& reader, WordTree& tree, uint32_t marker) {
  uint32_t look = tree.Lookup[reader.Peek(kBits)];
  if (look & kLookupLong) {
    reader.Skip(kBits);
    look = tree.LongTable[(look >> kLookupNodeShift) + reader.Peek(look & kLookupBitsMask)];
  }
  reader.Skip(look & kLookupBitsMask);
  const uint32_t* nodes = tree.Nodes;
  uint32_t i = look >> kLookupNodeShift;
  uint32_t e = nodes[i];
  // Slot leaves need no care here: their entries in the node array hold the
  // recent values themselves.
  while ((e & 0xFFFF) == marker) {
    i += reader.ReadBit() ? (e >> 16) * 2 : 1;
    e = nodes[i];
  }
  WordTreeRecent(tree, e);
  return e >> 16;
}

inline uint32_t WordTreeDecode(BitReader& reader, WordTree& tree, uint32_t marker) {
  static_assert(kTreeLookupBits[kPatternTree] == kTreeLookupBits[kColourTree] &&
                    kTreeLookupBits[kColourTree] == kTreeLookupBits[kFullTree],
                "WordTreeDecode dispatches on two widths");
  if (tree.LookupBits == kTreeLookupBits[kTypeTree])
    return WordTreeDecodeFast<kTreeLookupBits[kTypeTree]>(reader, tree, marker);
  return WordTreeDecodeFast<kTreeLookupBits[kColourTree]>(reader, tree, marker);
}

// The same decode without the table: a walk from the root, one bit per step.
// The reference the table-driven decode is checked against.
uint32_t WordTreeDecodePlain(BitReader& reader, WordTree& tree, uint32_t marker);

// Reads the four word trees from a tree block into a VexTrees laid out in
// `area` (VexTreesBytes bytes). False when any tree is malformed (does not fit
// its capacity, lacks its end bit, runs past the stream, or has a branch
// distance that cannot be stored) or when no branch marker is free.
// `capacity[k]` is tree k's node array size in entries (TreeTableSize / 4).
bool BuildWordTrees(BitReader& reader, const uint32_t capacity[4], VexTrees* trees);
// Second-level tables for codes longer than the lookup tables: the entries
// they need (0 when no code is longer), and building them into `area` (that
// many entries), which also switches the lookup entries over to them. Without
// them decoding walks on bit by bit, with the same results.
uint32_t LongCodeTableEntries(const VexTrees* trees);
void BuildLongCodeTables(VexTrees* trees, uint32_t* area);
// Bytes a VexTrees needs for the given node array capacities (in entries).
uint64_t VexTreesBytes(const uint32_t capacity[4]);
// Points the tree pointers into a block of VexTreesBytes bytes (zeroed).
void VexTreesLayout(VexTrees* trees, const uint32_t capacity[4]);
