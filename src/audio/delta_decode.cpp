#include "audio/delta_decode.h"

#include <cstring>

#include "video/bit_reader.h"
#include "video/huffman.h"

namespace {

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
template <int Layout>
uint32_t DecodeLoop(BitReader& bits, const uint32_t* trees, uint32_t n, uint8_t* ringStart,
                    uint8_t* ringEnd, uint8_t* w) {
  constexpr uint32_t fs = Layout == 0 ? 1 : Layout == 3 ? 4 : 2;
  const uint32_t* t0 = trees;
  const uint32_t* t1 = trees + kByteTreeEntries;
  const uint32_t* t2 = trees + 2 * kByteTreeEntries;
  const uint32_t* t3 = trees + 3 * kByteTreeEntries;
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
    if (Layout == 0) {
      v = (v + ByteTreeDecode(bits, t0)) & 0xFFu;
    } else if (Layout == 1) {
      uint32_t d0 = ByteTreeDecode(bits, t0);
      uint32_t d1 = ByteTreeDecode(bits, t1);
      v = (v + d0 + (d1 << 8)) & 0xFFFFu;
    } else if (Layout == 2) {
      uint32_t d0 = ByteTreeDecode(bits, t0);
      uint32_t d1 = ByteTreeDecode(bits, t1);
      v = ((v + d0) & 0xFFu) | (((v >> 8) + d1) & 0xFFu) << 8;
    } else {
      uint32_t d0 = ByteTreeDecode(bits, t0);
      uint32_t d1 = ByteTreeDecode(bits, t1);
      uint32_t d2 = ByteTreeDecode(bits, t2);
      uint32_t d3 = ByteTreeDecode(bits, t3);
      v = ((v + d0 + (d1 << 8)) & 0xFFFFu) | (((v >> 16) + d2 + (d3 << 8)) & 0xFFFFu) << 16;
    }
    if (bits.RanOut()) return n - left;
  }
  // A size that is not a whole number of frames: the odd bytes stay the
  // caller's to fill.
  return n - left;
}

}  // namespace

uint32_t DeltaDecode(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                     uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos) {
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
  switch (layout) {
    case 0: return DecodeLoop<0>(bits, trees, n, ringStart, ringEnd, writePos);
    case 1: return DecodeLoop<1>(bits, trees, n, ringStart, ringEnd, writePos);
    case 2: return DecodeLoop<2>(bits, trees, n, ringStart, ringEnd, writePos);
    default: return DecodeLoop<3>(bits, trees, n, ringStart, ringEnd, writePos);
  }
}
