// The decode target record as the block decoder sees it: where the rows of a
// movie's picture are, in which format they are written, and the change map
// the decoder fills. Opening, attaching and the strip walk over the map belong
// to the movie layer (movie/decode_target.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Format byte bits read by the decoder.
constexpr uint8_t kFormat16Bit = 0x80;  // 16-bit output through ColourTable16
constexpr uint8_t kFormat565 = 0x40;    // with kFormat16Bit: 5-6-5, else 5-5-5
constexpr uint8_t kFormatVxl4 = 0x02;   // full blocks carry their sub-mode

// One record per movie, allocated with VexAllocate; vex->TargetSize is its
// allocated size. The change map follows this header; the 16-bit colour
// table, when there is one, takes the last 512 bytes of the record.
struct DecodeTarget {
  uint8_t Valid;
  uint8_t Doubled;        // Y-doubled: every stored row is written twice
  uint8_t Format;         // kFormat* bits
  uint8_t BytesPerPixel;  // 1 or 2
  uint8_t* FirstPixel;    // top-left pixel of block 0
  ptrdiff_t RowStep;      // bytes from one output row to the next (negative bottom-up)
  uint32_t BlockRowLines; // output rows per block row: 4, or 8 when doubled
  uint32_t BlocksPerRow;
  uint32_t BlockRows;
  uint32_t Width;         // picture width in pixels, for the strip walk
  uint32_t H;             // stored height in lines
  uint32_t Size;          // bytes this geometry needs (<= vex->TargetSize)

  // The change map: one byte per 16 blocks in raster order, then the end byte.
  uint8_t* Map;
  uint32_t Groups;        // ceil(blocks / 16)
  uint32_t MapBytes;      // Groups + 1

  uint16_t* ColourTable16;  // 256 entries for 16-bit targets, else null

  // Strip walk over the map.
  uint8_t WalkDone;
  uint8_t WalkCarry;
  uint8_t WalkStarted;
  uint32_t WalkX;         // pixels
  uint32_t WalkY;         // lines
  uint32_t WalkPos;       // next map byte
};

// Starts the strip walk anew (each decoded frame).
inline void ResetStripWalk(DecodeTarget* t) {
  t->WalkDone = 0;
  t->WalkCarry = 0;
  t->WalkStarted = 0;
  t->WalkX = 0;
  t->WalkY = 0;
  t->WalkPos = 0;
}

// Fills the colour table from the movie's palette in the target's 16-bit format.
void FillColourTable16(DecodeTarget* t, const uint8_t* palette);
