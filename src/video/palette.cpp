// The palette chunk: turns the movie's current palette into this frame's.
#include <cstring>

#include <vex/vex.h>

#include "video/video_decode.h"

namespace {

// 6-bit colour components to 8 bits: i << 2 | i >> 4, so 63 gives 255.
struct ColourScaleTable {
  uint8_t v[64];
  constexpr ColourScaleTable() : v() {
    for (int i = 0; i < 64; ++i) v[i] = static_cast<uint8_t>(i << 2 | i >> 4);
  }
};
constexpr ColourScaleTable ColourScale;

// Applies the change codes of a chunk of `bytes` bytes (its length byte first)
// to `palette`. Keeps and copies read `previous`, never entries already
// rewritten by the same chunk. Codes that would run past entry 255, read past
// the previous palette or past the chunk are cut there.
void ApplyPaletteCodes(const uint8_t* chunk, uint32_t bytes, const uint8_t* previous,
                       uint8_t* palette) {
  uint32_t i = 0;
  uint32_t p = 1;
  while (i < 256 && p < bytes) {
    uint32_t b = chunk[p];
    if (b & 0x80) {
      uint32_t n = (b & 127) + 1;
      p += 1;
      i += n < 256 - i ? n : 256 - i;  // kept entries are already the previous ones
    } else if (b & 0x40) {
      if (p + 1 >= bytes) break;
      uint32_t s = chunk[p + 1];
      uint32_t n = (b & 63) + 1;
      p += 2;
      if (n > 256 - i) n = 256 - i;
      // Entries whose source would lie past 255 keep their previous colour.
      uint32_t inside = n < 256 - s ? n : 256 - s;
      std::memcpy(palette + 3 * i, previous + 3 * s, 3 * inside);
      i += n;
    } else {
      if (p + 2 >= bytes) break;
      // Components are 6-bit; higher bits are dropped.
      palette[3 * i] = ColourScale.v[b & 63];
      palette[3 * i + 1] = ColourScale.v[chunk[p + 1] & 63];
      palette[3 * i + 2] = ColourScale.v[chunk[p + 2] & 63];
      p += 3;
      i += 1;
    }
  }
}

}  // namespace

void DecodePaletteChunk(Vex* vex) {
  if (!vex) return;
  const uint8_t* chunk = vex->PaletteChunk;
  if (!chunk || vex->PaletteChunkBytes == 0) {
    vex->PaletteChanged = 0;
    return;
  }
  uint32_t bytes = 4u * chunk[0];
  if (bytes > vex->PaletteChunkBytes) bytes = vex->PaletteChunkBytes;
  uint8_t previous[768];
  std::memcpy(previous, vex->Palette, sizeof previous);
  ApplyPaletteCodes(chunk, bytes, previous, vex->Palette);
  if (static_cast<int32_t>(vex->FrameNumber) != vex->PaletteFrame) {
    vex->PaletteChanged = 1;
    vex->PaletteSeen = 1;
  } else {
    vex->PaletteChanged = 0;
  }
}
