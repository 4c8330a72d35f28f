// Palette chunk coding: the change from the reader's previous palette to the next.
//
// Codes: b >= 128 keeps the next (b & 127) + 1 entries; 64 <= b < 128 followed by
// s copies the next (b & 63) + 1 entries from previous entries s, s+1, ...; b < 64
// followed by two bytes g, bl sets the next entry to the new colour (b, g, bl), three
// 6-bit components each widened through ColourScale. Keeps and copies always read
// the previous palette, never entries rewritten by the same chunk.
#ifndef VEX_WRITER_PALETTE_ENCODER_H_
#define VEX_WRITER_PALETTE_ENCODER_H_

#include <array>
#include <cstdint>
#include <vector>

namespace vexw {

// 256 entries of red, green, blue.
using Palette = std::array<uint8_t, 768>;

// 6-bit component i widens to (i << 2) | (i >> 4).
uint8_t ColourScale(uint8_t six_bit);
// The 6-bit component whose widened value is nearest to `c` (the lower on a tie).
uint8_t ColourTo6Bit(uint8_t c);
// The palette a reader ends up with when `palette` is sent as new colours.
Palette QuantizePalette(const Palette& palette);

// The shortest code bytes (without the length byte) that turn `previous` (the
// reader's current palette) into QuantizePalette(next).
std::vector<uint8_t> PaletteCodes(const Palette& previous, const Palette& next);

// A whole palette chunk: length byte L, the codes, zero padding up to 4 x L bytes.
// The codes are taken as given. Empty when they do not fit (more than 1019 bytes).
std::vector<uint8_t> MakePaletteChunk(const std::vector<uint8_t>& codes);

}  // namespace vexw

#endif  // VEX_WRITER_PALETTE_ENCODER_H_
