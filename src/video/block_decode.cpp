// The block decoder: one frame's video data into the decode target.
//
// The frame is a stream of runs, each a TypeTree value (block type, run length,
// solid colour) followed by the run's blocks. The inner loop is specialised per
// frame by pixel size, Y-doubling and version (DecodeBlocks<...>), so that each
// block type is a straight-line routine; all working state is local.
//
// Safety: the bit reader is bounded by the frame's video bytes and reads zeros
// past them; a block whose bits ran out is not written and ends the frame. A
// run that needs an absent tree ends the frame as well. In both cases the rest
// of the picture keeps what the target held and the change map says so.
#include <cstring>

#include <vex/vex.h>

#include "bitstream/huffman.h"
#include "video/target_rows.h"
#include "video/video_decode.h"

#if defined(__GNUC__)
#define VEX_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#else
#define VEX_ALWAYS_INLINE_LAMBDA
#endif

namespace {

constexpr uint16_t kRunLength[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,   17,  18,  19,  20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,  37,  38,   39,  40,  41,  42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58,  59,  128,  256, 512, 1024, 2048};

enum BlockType : uint32_t { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };
enum FullMode { kNormal, kDoubledFull, kPairedRows };

// Pattern masks of one 4-pixel row: pixel x is all ones when bit x is set.
// pair8: the same for two rows at once, indexed by their 8 pattern bits.
struct PatternMasks {
  uint32_t m8[16];
  uint64_t m16[16];
  uint64_t pair8[256];
  constexpr PatternMasks() : m8(), m16(), pair8() {
    for (int m = 0; m < 16; ++m) {
      for (int x = 0; x < 4; ++x) {
        if (m >> x & 1) {
          m8[m] |= 0xFFu << (8 * x);
          m16[m] |= uint64_t{0xFFFF} << (16 * x);
        }
      }
    }
    for (int m = 0; m < 256; ++m) pair8[m] = m8[m & 15] | uint64_t{m8[m >> 4]} << 32;
  }
};
constexpr PatternMasks kMasks;

// Pixel rows: 4 palette indices packed in a u32 (pixel 0 in the low byte); the
// 8-bit writer stores them as they are, the 16-bit one through the colour table.
template <int kBpp>
struct Pixels;

struct WideColours;

template <>
struct Pixels<1> {
  using Row = uint32_t;
  const WideColours* wide;  // unused: indices are stored as they are
  Row Convert(uint32_t four) const { return four; }
  // Rows 2k and 2k + 1 of a mono block, from the pattern's 8 bits of them.
  static uint64_t MonoPair(uint64_t lo8, uint64_t hi8, uint32_t bits8) {
    uint64_t m = kMasks.pair8[bits8];
    return (lo8 & ~m) | (hi8 & m);
  }
  Row Solid(uint32_t colour) const { return colour * 0x01010101u; }
  static void Store(uint8_t* p, Row v) { std::memcpy(p, &v, 4); }
};

// The 16-bit pixel of each index, widened once per frame into the forms the
// writer combines: as the low and as the high pixel of a 32-bit pair, and
// repeated four times. A row then takes four loads and three ORs, with no
// shifts or multiplies between the table and the store.
struct WideColours {
  uint32_t low[256];
  uint32_t high[256];
  uint64_t solid[256];
  void Build(const uint16_t* table) {
    for (int i = 0; i < 256; ++i) {
      low[i] = table[i];
      high[i] = uint32_t{table[i]} << 16;
      solid[i] = table[i] * 0x0001000100010001ull;
    }
  }
};

template <>
struct Pixels<2> {
  using Row = uint64_t;
  const WideColours* wide;
  Row Convert(uint32_t four) const {
    const uint32_t lo = wide->low[four & 255] | wide->high[four >> 8 & 255];
    const uint32_t hi = wide->low[four >> 16 & 255] | wide->high[four >> 24];
    return uint64_t{hi} << 32 | lo;
  }
  Row Solid(uint32_t colour) const { return wide->solid[colour]; }
  static void Store(uint8_t* p, Row v) { std::memcpy(p, &v, 8); }
};

template <int kBpp, bool kDoubled>
struct Writer {
  Pixels<kBpp> px;
  ptrdiff_t step;  // output row step

  // Stored row r of the block at p.
  void Put(uint8_t* p, int r, typename Pixels<kBpp>::Row v) const {
    if (kDoubled) {
      Pixels<kBpp>::Store(p + 2 * r * step, v);
      Pixels<kBpp>::Store(p + (2 * r + 1) * step, v);
    } else {
      Pixels<kBpp>::Store(p + r * step, v);
    }
  }
  // k solid blocks from p, one block at a time with one wide store per row.
  void Fill(uint8_t* p, uint32_t k, uint32_t colour) const {
    const typename Pixels<kBpp>::Row v = px.Solid(colour);
    for (uint32_t i = 0; i < k; ++i, p += 4 * kBpp)
      for (int r = 0; r < (kDoubled ? 8 : 4); ++r) Pixels<kBpp>::Store(p + r * step, v);
  }
};

// A word tree whose recent values live in locals for the length of a run:
// the slot leaves' entries in the node array are read into r0..r2 when the
// run starts and written back when it ends, so a decode updates registers
// instead of three entries in memory. The lookup entry says when the node
// reached is a slot; codes longer than the table compare the node's index.
struct RunTree {
  WordTree& tree;
  const uint32_t* lookup;
  const uint32_t* longTable;
  const uint32_t* nodes;
  uint32_t marker;
  uint32_t r0 = 0, r1 = 0, r2 = 0;
  uint32_t slot[3];  // node index of each slot, or ~0 for a spare entry

  RunTree(WordTree& t, uint32_t m)
      : tree(t), lookup(t.Lookup), longTable(t.LongTable), nodes(t.Nodes), marker(m) {
    for (int k = 0; k < 3; ++k) {
      ptrdiff_t at = t.Nodes ? t.Recent[k] - t.Nodes : -1;
      slot[k] = at >= 0 && static_cast<uint32_t>(at) < t.NodeCount ? static_cast<uint32_t>(at) : ~0u;
    }
  }
  void Load() {
    r0 = *tree.Recent[0];
    r1 = *tree.Recent[1];
    r2 = *tree.Recent[2];
  }
  void Store() {
    *tree.Recent[2] = r2;
    *tree.Recent[1] = r1;
    *tree.Recent[0] = r0;
  }
  // kBits: the first table's width. kTopped: the caller topped the reader up
  // before this value and at most one other since (at most 19 bits each
  // through the two table levels: 11 + 8), so the bits a lookup may need
  // are there and Peek need not test. A walk past the tables tops up again
  // when it ends, which keeps that promise for the value after it.
  template <unsigned kBits, bool kTopped = false>
  VEX_ALWAYS_INLINE uint32_t Decode(BitReader& br) {
    uint32_t look = lookup[kTopped ? br.PeekTopped(kBits) : br.Peek(kBits)];
    uint32_t e;
    if (__builtin_expect(look & (kLookupLong | kLookupBranch), 0)) {
      e = Slow<kBits, kTopped>(br, look);
    } else {
      br.Skip(look & kLookupBitsMask);
      e = nodes[look >> kLookupNodeShift];
      // A slot hit (four in ten values of a real movie) is settled here,
      // from the entry's slot bits, without the call to the slow path.
      const uint32_t s = look & (3u << kLookupSlotShift);
      e = s == (1u << kLookupSlotShift) ? r0 : e;
      e = s == (2u << kLookupSlotShift) ? r1 : e;
      e = s == (3u << kLookupSlotShift) ? r2 : e;
    }
    // Whether the value is new follows the picture. (Written as masks the
    // compiler keeps it free of branches, but measures slower on the
    // realistic movie than the branch it makes of these.)
    const bool fresh = e != r0;
    r2 = fresh ? r1 : r2;
    r1 = fresh ? r0 : r1;
    r0 = e;
    return e >> 16;
  }

  // Codes past the first table (some of which end on slot leaves).
  template <unsigned kBits, bool kTopped>
  VEX_ALWAYS_INLINE uint32_t Slow(BitReader& br, uint32_t look) {
    if (look & kLookupLong) {
      br.Skip(kBits);
      const uint32_t k = look & kLookupBitsMask;
      look = longTable[(look >> kLookupNodeShift) + (kTopped ? br.PeekTopped(k) : br.Peek(k))];
    }
    br.Skip(look & kLookupBitsMask);
    uint32_t i = look >> kLookupNodeShift;
    uint32_t e = nodes[i];
    uint32_t s = look >> kLookupSlotShift & 3;
    if (look & kLookupBranch) {
      do {
        i += br.ReadBit() ? (e >> 16) * 2 : 1;
        e = nodes[i];
      } while ((e & 0xFFFF) == marker);
      s = i == slot[0] ? 1 : i == slot[1] ? 2 : i == slot[2] ? 3 : 0;
      if (kTopped) br.TopUp();
    }
    return s == 0 ? e : s == 1 ? r0 : s == 2 ? r1 : r2;
  }
};

// The change map bookkeeping: b counts the blocks of all runs so far (full
// run lengths), groups below m / 16 are settled. Groups from m / 16 on are
// scratch until a run settles them or Finish clears them, so a short run may
// store a whole 4-byte word of its value there: the bytes past its groups are
// rewritten later. The record keeps at least 31 bytes after the last group.
struct MapMarker {
  uint8_t* map;
  uint32_t groups;
  uint32_t b = 0;
  uint32_t m = 0;

  VEX_ALWAYS_INLINE void Run(uint32_t type, uint32_t n) {
    b += n;
    const uint32_t value = type != kSkip;
    const uint32_t hi = value ? (b + 15) / 16 : b / 16;
    const uint32_t from = m / 16;
    if (hi <= from + 4) {
      uint32_t word = value * 0x01010101u;
      std::memcpy(map + from, &word, 4);
    } else {
      uint32_t to = hi < groups ? hi : groups;
      if (from < to) std::memset(map + from, static_cast<int>(value), to - from);
    }
    if (hi * 16 > m) m = hi * 16;
  }
  // The end byte, and every group the frame did not reach (when it stopped
  // early). The byte after the last group is cleared even when the runs went
  // past it, since a reused record may hold an older, larger map there.
  void Finish(uint32_t mapBytes) {
    uint32_t from = m / 16;
    if (from > groups) from = groups;
    if (from < mapBytes) std::memset(map + from, 0, mapBytes - from);
  }
};

template <int kBpp, bool kDoubled, bool kVxl4>
bool DecodeBlocks(VexTrees* trees, DecodeTarget* t, const uint8_t* data, uint32_t bytes) {
  BitReader br;
  br.Start(data, bytes);
  const uint32_t marker = trees->Marker;
  WordTree& typeTree = trees->Tree[kTypeTree];
  WordTree& colourTree = trees->Tree[kColourTree];
  WordTree& patternTree = trees->Tree[kPatternTree];
  WordTree& fullTree = trees->Tree[kFullTree];
  // Which block types the trees can decode; a run of another type ends the frame.
  const bool typeOk[4] = {colourTree.Present && patternTree.Present, fullTree.Present != 0, true, true};

  WideColours wide;
  if constexpr (kBpp == 2) wide.Build(t->ColourTable16);
  Writer<kBpp, kDoubled> out{{&wide}, t->RowStep};
  const uint32_t perRow = t->BlocksPerRow;
  const uint32_t total = perRow * t->BlockRows;
  const ptrdiff_t blockRowStep = t->RowStep * static_cast<ptrdiff_t>(t->BlockRowLines);
  uint8_t* row = t->FirstPixel;
  uint32_t col = 0;
  uint32_t done = 0;
  MapMarker map{t->Map, t->Groups};

  auto next = [&]() VEX_ALWAYS_INLINE_LAMBDA {
    ++done;
    if (++col == perRow) {
      col = 0;
      row += blockRowStep;
    }
  };
  RunTree colourRun(colourTree, marker), patternRun(patternTree, marker), fullRun(fullTree, marker);
  // The type tree's recent values stay in locals for the whole frame.
  RunTree typeRun(typeTree, marker);
  typeRun.Load();

  while (done < total && typeTree.Present) {
    uint32_t v = typeRun.Decode<kTreeLookupBits[kTypeTree]>(br);
    uint32_t type = v & 3;
    uint32_t n = kRunLength[v >> 2 & 63];
    FullMode mode = kNormal;
    if (kVxl4 && type == kFull) {
      if (br.ReadBit())
        mode = kDoubledFull;
      else if (br.ReadBit())
        mode = kPairedRows;
    }
    if (br.RanOut()) break;
    if (!typeOk[type]) break;
    map.Run(type, n);
    if (n > total - done) n = total - done;

    switch (type) {
      case kSkip: {
        done += n;
        col += n;
        if (col >= perRow) {
          row += blockRowStep * static_cast<ptrdiff_t>(col / perRow);
          col %= perRow;
        }
        break;
      }
      case kSolid: {
        uint32_t c = v >> 8;
        while (n) {
          uint32_t k = perRow - col < n ? perRow - col : n;
          out.Fill(row + col * 4 * kBpp, k, c);
          n -= k;
          done += k;
          col += k;
          if (col == perRow) {
            col = 0;
            row += blockRowStep;
          }
        }
        break;
      }
      case kMono: {
        colourRun.Load();
        patternRun.Load();
        for (; n; --n) {
          br.TopUp();
          uint32_t c = colourRun.Decode<kTreeLookupBits[kColourTree], true>(br);
          uint32_t p = patternRun.Decode<kTreeLookupBits[kPatternTree], true>(br);
          if (br.RanOut()) {
            colourRun.Store();
            patternRun.Store();
            goto finish;
          }
          uint32_t lo = c & 255, hi = c >> 8;
          uint8_t* b = row + col * 4 * kBpp;
          if constexpr (kBpp == 1) {
            const uint64_t lo8 = lo * 0x0101010101010101ull, hi8 = hi * 0x0101010101010101ull;
            const uint64_t top = Pixels<1>::MonoPair(lo8, hi8, p & 255);
            const uint64_t bottom = Pixels<1>::MonoPair(lo8, hi8, p >> 8);
            out.Put(b, 0, static_cast<uint32_t>(top));
            out.Put(b, 1, static_cast<uint32_t>(top >> 32));
            out.Put(b, 2, static_cast<uint32_t>(bottom));
            out.Put(b, 3, static_cast<uint32_t>(bottom >> 32));
          } else {
            // Both colours converted once per block; a row takes hi where its
            // mask is set: l ^ ((l ^ h) & mask).
            const uint64_t l = out.px.Solid(lo), x = l ^ out.px.Solid(hi);
            out.Put(b, 0, l ^ (x & kMasks.m16[p & 15]));
            out.Put(b, 1, l ^ (x & kMasks.m16[p >> 4 & 15]));
            out.Put(b, 2, l ^ (x & kMasks.m16[p >> 8 & 15]));
            out.Put(b, 3, l ^ (x & kMasks.m16[p >> 12]));
          }
          next();
        }
        colourRun.Store();
        patternRun.Store();
        break;
      }
      case kFull: {
        // Values come in pairs (A, B) of at most 19 bits each through the two
        // table levels, so one top-up per pair serves both.
        fullRun.Load();
        uint32_t r[4];
        auto block = [&]() VEX_ALWAYS_INLINE_LAMBDA {
          uint8_t* b = row + col * 4 * kBpp;
          out.Put(b, 0, out.px.Convert(r[0]));
          out.Put(b, 1, out.px.Convert(r[1]));
          out.Put(b, 2, out.px.Convert(r[2]));
          out.Put(b, 3, out.px.Convert(r[3]));
          next();
        };
        auto pair = [&]() VEX_ALWAYS_INLINE_LAMBDA {
          br.TopUp();
          uint32_t a = fullRun.Decode<kTreeLookupBits[kFullTree], true>(br);
          return fullRun.Decode<kTreeLookupBits[kFullTree], true>(br) | a << 16;
        };
        if (mode == kNormal) {
          for (; n; --n) {
            r[0] = pair();
            r[1] = pair();
            r[2] = pair();
            r[3] = pair();
            if (br.RanOut()) break;
            block();
          }
        } else if (mode == kPairedRows) {
          for (; n; --n) {
            r[0] = r[1] = pair();
            r[2] = r[3] = pair();
            if (br.RanOut()) break;
            block();
          }
        } else {
          for (; n; --n) {
            uint32_t ab = pair();
            uint32_t a = ab >> 16, b = ab & 0xFFFF;
            r[0] = r[1] = (a & 255) * 0x0101u | (a >> 8) * 0x01010000u;
            r[2] = r[3] = (b & 255) * 0x0101u | (b >> 8) * 0x01010000u;
            if (br.RanOut()) break;
            block();
          }
        }
        fullRun.Store();
        if (n) goto finish;  // the stream ran out
        break;
      }
    }
  }
finish:
  typeRun.Store();
  map.Finish(t->MapBytes);
  return done >= total;
}

using DecodeFn = bool (*)(VexTrees*, DecodeTarget*, const uint8_t*, uint32_t);

// [16-bit][doubled][VXL4]
constexpr DecodeFn kDecoders[2][2][2] = {
    {{DecodeBlocks<1, false, false>, DecodeBlocks<1, false, true>},
     {DecodeBlocks<1, true, false>, DecodeBlocks<1, true, true>}},
    {{DecodeBlocks<2, false, false>, DecodeBlocks<2, false, true>},
     {DecodeBlocks<2, true, false>, DecodeBlocks<2, true, true>}},
};

}  // namespace

// The 16-bit rule: components truncated to 5 (or 6 for green in 5-6-5) bits.
void FillColourTable16(DecodeTarget* t, const uint8_t* palette) {
  if (!t->ColourTable16) return;
  bool is565 = (t->Format & kFormat565) != 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
    t->ColourTable16[i] = static_cast<uint16_t>(
        is565 ? (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3) : (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
  }
}

bool DecodeFrameVideo(Vex* vex) {
  if (!vex) return true;
  DecodeTarget* t = vex->Target;
  if (!t || !t->Valid) return true;
  ResetStripWalk(t);
  const bool is16 = (t->Format & kFormat16Bit) != 0;
  if (is16 && vex->PaletteSeen) FillColourTable16(t, vex->Palette);
  VexTrees* trees = vex->Trees;
  if (!trees) {
    std::memset(t->Map, 0, t->MapBytes);
    return false;
  }
  for (auto& tree : trees->Tree) WordTreeReset(tree);
  const uint8_t* data = vex->VideoData;
  uint32_t bytes = data ? vex->VideoBytes : 0;
  return kDecoders[is16][t->Doubled != 0][(t->Format & kFormatVxl4) != 0](trees, t, data, bytes);
}
