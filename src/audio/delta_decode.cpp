#include "audio/delta_decode.h"

#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/huffman.h"

namespace {

// Lookup tables over the byte trees, built per chunk: an index of kTableBits
// stream bits (fewer when the tree is shallower) names the leaf its code
// reaches and the code's length; codes longer than the table continue bit by
// bit from the node the entry names. A chunk holds a few thousand values per
// lane at most, so the table is filled by one pass over the tree (each index
// written once) rather than by a walk per index.
constexpr unsigned kTableBits = 10;
// Entry: bit 15 clear: bits 0-7 the value, bits 8-11 the code length.
//        bit 15 set: bits 0-8 the node reached after all the table's bits.
constexpr uint16_t kTableLong = 0x8000;

struct LaneTable {
  uint16_t entry[1u << kTableBits];
  unsigned bits;  // the table's width: the tree's depth up to kTableBits
};

// Fills `t` from a tree made by ByteTreeBuild (so every distance stays inside
// the tree and every walk ends on a leaf).
void BuildLaneTable(const uint32_t* nodes, LaneTable& t) {
  struct Open {
    uint32_t node, code, depth;
  };
  // The depth first: a shallow tree gets a small table.
  unsigned depth = 0;
  {
    Open stack[kTableBits + 2];
    unsigned top = 0;
    stack[top++] = {0, 0, 0};
    while (top) {
      Open o = stack[--top];
      uint32_t e = nodes[o.node];
      if (e & kByteTreeLeaf || o.depth == kTableBits) {
        if (o.depth > depth) depth = o.depth;
        continue;
      }
      stack[top++] = {o.node + 1, 0, o.depth + 1};
      stack[top++] = {o.node + (e >> 2), 0, o.depth + 1};
    }
  }
  t.bits = depth;
  const uint32_t size = 1u << depth;
  Open stack[kTableBits + 2];
  unsigned top = 0;
  stack[top++] = {0, 0, 0};
  while (top) {
    Open o = stack[--top];
    uint32_t e = nodes[o.node];
    if (e & kByteTreeLeaf || o.depth == depth) {
      // Codes are taken least significant bit first: every index whose low
      // `depth` bits are this code leads here.
      const uint16_t entry = e & kByteTreeLeaf ? static_cast<uint16_t>((e & 0xFF) | o.depth << 8)
                                               : static_cast<uint16_t>(kTableLong | o.node);
      for (uint32_t i = o.code; i < size; i += 1u << o.depth) t.entry[i] = entry;
      continue;
    }
    stack[top++] = {o.node + 1, o.code, o.depth + 1};
    stack[top++] = {o.node + (e >> 2), o.code | 1u << o.depth, o.depth + 1};
  }
}

// One lane's differences through its table. kTopped: the loop tops the
// reader up before each sample frame (whose lanes take at most 4 x
// kTableBits bits through the tables), so a lookup need not test.
template <bool kTopped>
struct TableLane {
  static constexpr bool kTopsUp = kTopped;
  const LaneTable* t;
  const uint32_t* nodes;
  VEX_ALWAYS_INLINE uint32_t operator()(BitReader& bits) const {
    const uint32_t e = t->entry[kTopped ? bits.PeekTopped(t->bits) : bits.Peek(t->bits)];
    if (__builtin_expect(!(e & kTableLong), 1)) {
      bits.Skip(e >> 8);
      return e & 0xFF;
    }
    bits.Skip(t->bits);
    uint32_t i = e & 0x1FF;
    uint32_t n = nodes[i];
    while (!(n & kByteTreeLeaf)) {
      i += bits.ReadBit() ? n >> 2 : 1;
      n = nodes[i];
    }
    if (kTopped) bits.TopUp();  // keeps the promise for the lanes after this one
    return n & 0xFF;
  }
};

// The same, a bit at a time from the root: the reference the tables are held to.
struct PlainLane {
  static constexpr bool kTopsUp = false;
  const uint32_t* nodes;
  VEX_ALWAYS_INLINE uint32_t operator()(BitReader& bits) const { return ByteTreeDecode(bits, nodes); }
};

// Writes one sample frame (fs bytes of v, little-endian) at w, wrapping at the
// ring's end. Returns the position after it.
inline uint8_t* PutFrame(uint8_t* w, uint32_t v, uint32_t fs, uint8_t* ringStart, uint8_t* ringEnd) {
  if (uint32_t(ringEnd - w) >= fs) {
    switch (fs) {
      case 1: *w = uint8_t(v); break;
      case 2: w[0] = uint8_t(v); w[1] = uint8_t(v >> 8); break;
      default: std::memcpy(w, &v, 4); break;  // hosts are little-endian
    }
    w += fs;
  } else {
    for (uint32_t i = 0; i < fs; ++i) {
      *w++ = uint8_t(v >> (8 * i));
      if (w == ringEnd) w = ringStart;
    }
  }
  return w == ringEnd ? ringStart : w;
}

// The layout's running sample frame, the frame size and the lanes' update,
// one loop per layout so the inner loop makes no layout test.
template <int Layout, typename Lane>
uint32_t DecodeLoop(BitReader& bits, const Lane* lanes, uint32_t n, uint8_t* ringStart, uint8_t* ringEnd,
                    uint8_t* w) {
  constexpr uint32_t fs = Layout == 0 ? 1 : Layout == 3 ? 4 : 2;
  const Lane t0 = lanes[0];
  const Lane t1 = lanes[Layout == 0 ? 0 : 1];
  const Lane t2 = lanes[Layout == 3 ? 2 : 0];
  const Lane t3 = lanes[Layout == 3 ? 3 : 0];
  uint32_t v;
  if (Layout == 0) {  // 8-bit mono
    v = bits.ReadBits(8);
  } else if (Layout == 1) {  // 16-bit mono: high byte first
    uint32_t hi = bits.ReadBits(8);
    v = hi << 8 | bits.ReadBits(8);
  } else if (Layout == 2) {  // 8-bit stereo: right first
    uint32_t right = bits.ReadBits(8);
    v = bits.ReadBits(8) | right << 8;
  } else {  // 16-bit stereo: right high, right low, left high, left low
    uint32_t rh = bits.ReadBits(8), rl = bits.ReadBits(8), lh = bits.ReadBits(8), ll = bits.ReadBits(8);
    v = (lh << 8 | ll) | (rh << 8 | rl) << 16;
  }
  if (bits.RanOut()) return 0;
  uint32_t left = n;
  while (left >= fs) {
    w = PutFrame(w, v, fs, ringStart, ringEnd);
    left -= fs;
    if (left < fs) break;
    if (Lane::kTopsUp && Layout != 0) bits.TopUp();
    if (Layout == 0) {
      v = (v + t0(bits)) & 0xFFu;
    } else if (Layout == 1) {
      uint32_t d0 = t0(bits);
      uint32_t d1 = t1(bits);
      v = (v + d0 + (d1 << 8)) & 0xFFFFu;
    } else if (Layout == 2) {
      uint32_t d0 = t0(bits);
      uint32_t d1 = t1(bits);
      v = ((v + d0) & 0xFFu) | (((v >> 8) + d1) & 0xFFu) << 8;
    } else {
      uint32_t d0 = t0(bits);
      uint32_t d1 = t1(bits);
      uint32_t d2 = t2(bits);
      uint32_t d3 = t3(bits);
      v = ((v + d0 + (d1 << 8)) & 0xFFFFu) | (((v >> 16) + d2 + (d3 << 8)) & 0xFFFFu) << 16;
    }
    if (bits.RanOut()) return n - left;
  }
  // A size that is not a whole number of frames: the odd bytes stay the
  // caller's to fill.
  return n - left;
}

}  // namespace

namespace {

template <typename Lane>
uint32_t DecodeLayout(int layout, BitReader& bits, const Lane* lanes, uint32_t n, uint8_t* ringStart,
                      uint8_t* ringEnd, uint8_t* w) {
  switch (layout) {
    case 0: return DecodeLoop<0>(bits, lanes, n, ringStart, ringEnd, w);
    case 1: return DecodeLoop<1>(bits, lanes, n, ringStart, ringEnd, w);
    case 2: return DecodeLoop<2>(bits, lanes, n, ringStart, ringEnd, w);
    default: return DecodeLoop<3>(bits, lanes, n, ringStart, ringEnd, w);
  }
}

uint32_t Decode(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos, bool plain) {
  if (!packed || !treeArea || ringStart >= ringEnd || writePos < ringStart || writePos >= ringEnd)
    return 0;
  BitReader bits;
  bits.Start(packed, packedBytes);
  if (!bits.ReadBit()) return 0;  // no sound in this chunk
  const uint32_t stereo = bits.ReadBit();
  const uint32_t wide = bits.ReadBit();
  const int layout = int(stereo << 1 | wide);  // 0 8m, 1 16m, 2 8s, 3 16s
  const int lanes = layout == 0 ? 1 : layout == 3 ? 4 : 2;
  uint32_t* trees = reinterpret_cast<uint32_t*>(treeArea);
  for (int lane = 0; lane < lanes; ++lane) {
    bits.ReadBit();  // read and not tested
    if (!ByteTreeBuild(bits, trees + lane * kByteTreeEntries)) return 0;
  }
  if (n == 0) return 0;
  if (plain) {
    PlainLane plainLanes[4];
    for (int lane = 0; lane < lanes; ++lane) plainLanes[lane] = {trees + lane * kByteTreeEntries};
    return DecodeLayout(layout, bits, plainLanes, n, ringStart, ringEnd, writePos);
  }
  LaneTable tables[4];
  TableLane<true> topped[4];
  for (int lane = 0; lane < lanes; ++lane) {
    BuildLaneTable(trees + lane * kByteTreeEntries, tables[lane]);
    topped[lane] = {&tables[lane], trees + lane * kByteTreeEntries};
  }
  // One lane gains nothing from a refill per value: it tests as it goes.
  if (layout == 0) {
    const TableLane<false> single[1] = {{&tables[0], trees}};
    return DecodeLoop<0>(bits, single, n, ringStart, ringEnd, writePos);
  }
  return DecodeLayout(layout, bits, topped, n, ringStart, ringEnd, writePos);
}

}  // namespace

uint32_t DeltaDecode(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                     uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos) {
  return Decode(packed, packedBytes, n, treeArea, ringStart, ringEnd, writePos, false);
}

uint32_t DeltaDecodePlain(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                          uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos) {
  return Decode(packed, packedBytes, n, treeArea, ringStart, ringEnd, writePos, true);
}
