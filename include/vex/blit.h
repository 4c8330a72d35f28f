// Presentation: copying the decoded 8-bit picture to a display surface at 1x or 2x
// (plain, interlaced or smoothed) in 8 or 16 bits, and the colour arithmetic it needs.
//
// Memory: a Blitter is one block holding the record and every table it will use; it is
// allocated by BlitterCreate and released by BlitterFree, nothing else is allocated later.
// Palettes and pixels passed in stay the caller's.
#pragma once

#include <cstdint>

#include "vex/export.h"

// ---------------------------------------------------------------------------------------
// Pixel formats, shared with the decode target: the top two bits of a 32-bit word.
constexpr uint32_t BLIT_FORMAT_8 = 0;             // 8-bit palette indices
constexpr uint32_t BLIT_FORMAT_555 = 0x80000000u; // 16-bit, red 10-14, green 5-9, blue 0-4
constexpr uint32_t BLIT_FORMAT_565 = 0xC0000000u; // 16-bit, red 11-15, green 5-10, blue 0-4
constexpr uint32_t BLIT_FORMAT_MASK = 0xC0000000u;

// BlitFlags: scale bits, ORed with one pixel format.
constexpr uint32_t BLIT_1X = 1;          // unscaled (informative; the mode rule ignores it)
constexpr uint32_t BLIT_DOUBLE = 2;      // every source pixel becomes a 2x2 block
constexpr uint32_t BLIT_SMOOTH = 4;      // 2x with blended in-between pixels
constexpr uint32_t BLIT_INTERLACE = 8;   // 2x, only every other destination line written

// ---------------------------------------------------------------------------------------
// PaletteLayout: how a caller's palette array is laid out.
constexpr uint32_t PAL_WIDE = 1;       // components two bytes apart, entries twice as long
constexpr uint32_t PAL_BGR = 2;        // blue first, red last
constexpr uint32_t PAL_QUAD = 4;       // four bytes per entry
constexpr uint32_t PAL_PAD_FIRST = 8;  // with PAL_QUAD: pad byte first, colour bytes after

// The types and functions live in namespace vex, so that a program embedding the
// library keeps names such as Blitter for itself; the using-declarations at the end
// let callers keep writing them unqualified.
namespace vex {

struct PaletteOffsets {
  uint32_t red, green, blue;  // byte positions inside an entry
  uint32_t length;            // bytes per entry; entry n starts at n * length
};

VEX_API PaletteOffsets PaletteLayoutOffsets(uint32_t layout);

// Reads 256 entries of `palette` (in `layout`) into 768 bytes of red, green, blue.
VEX_API void GatherPalette(const uint8_t* palette, uint32_t layout, uint8_t rgb[768]);

// ---------------------------------------------------------------------------------------
// 16-bit colour. Components are truncated, never rounded.
inline uint16_t ConvertColour555(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r & 0xFF) >> 3) << 10 | ((g & 0xFF) >> 3) << 5 | (b & 0xFF) >> 3);
}
inline uint16_t ConvertColour565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>(((r & 0xFF) >> 3) << 11 | ((g & 0xFF) >> 2) << 5 | (b & 0xFF) >> 3);
}

// ColourTable: entry i is palette entry i (768-byte red, green, blue) converted for
// `format` (BLIT_FORMAT_555 or BLIT_FORMAT_565). Returns false, building nothing, for
// any other format.
VEX_API bool BuildColourTable(const uint8_t rgb[768], uint32_t format, uint16_t table[256]);

// 16-bit SmoothTable: entry a*256+b is the conversion of the pair's halved-then-summed
// components. Returns false, building nothing, for a format other than 5-5-5 or 5-6-5.
VEX_API bool BuildSmoothTable16(const uint8_t rgb[768], uint32_t format, uint16_t table[65536]);

// 8-bit SmoothTable: entry a*256+b is the palette index nearest to the pair's mid colour;
// among equally near entries the one with the smallest red wins, then the smallest index.
VEX_API void BuildSmoothTable8(const uint8_t rgb[768], uint8_t table[65536]);

// ---------------------------------------------------------------------------------------
// The blit object of one display surface.
struct Blitter {
  uint32_t flags;               // the BlitFlags given at creation
  uint8_t* palette;             // 768-byte copy of the display palette; null in modes 0-2
  void* smoothTable;            // 65,536 bytes (mode 3) or words (mode 9); null otherwise
  uint16_t* colourTable;        // 256 16-bit pixels; null in 8-bit modes
  uint32_t mode;                // BlitMode 0-3 or 6-9
  uint32_t paletteVersion;      // counts the palettes accepted
  uint32_t colourTableVersion;  // paletteVersion the colour table was built for
  uint32_t smoothTableVersion;  // paletteVersion the smoothing table was built for
  uint32_t smoothTableDepth;    // 8 or 16 as last built, 0 before
  uint32_t firstPalette;        // 1 until a palette has been taken
};

// The mode a set of flags selects: 6 for a 16-bit format else 0, plus 3 when smoothing,
// otherwise 2 when interlacing, otherwise 1 when doubling.
VEX_API uint32_t BlitModeFromFlags(uint32_t flags);

// Null when memory is short. Tables hold no palette's colours until BlitterSetPalette.
VEX_API Blitter* BlitterCreate(uint32_t flags);
VEX_API void BlitterFree(Blitter* blitter);

// Takes a palette of 256 entries in `layout`. Modes 0-2 ignore it; an unchanged palette
// (after the first) rebuilds nothing. May call VexServiceSound around the long table build.
VEX_API void BlitterSetPalette(Blitter* blitter, const uint8_t* palette, uint32_t layout);

// Copies the width x height source rectangle at (srcX, srcY) to the destination; for 2x
// modes dstX and dstY are in source pixels and doubled inside. Pitches are in bytes. No
// clipping: both rectangles must lie inside their buffers.
VEX_API void BlitterBlit(Blitter* blitter, uint8_t* dstBase, int32_t dstPitch, int32_t dstX, int32_t dstY,
                         const uint8_t* srcBase, int32_t srcPitch, int32_t srcX, int32_t srcY,
                         uint32_t width, uint32_t height);

// Longest name plus the suffix and the terminator.
constexpr uint32_t BLIT_MODE_NAME_SIZE = 32;

// Writes the mode's name ("16-bit 2x", plus " using MMX" on the fast path for modes 1, 2,
// 7, 8) into `text` (BLIT_MODE_NAME_SIZE bytes) and returns `text`; null for a null blitter.
VEX_API char* BlitterModeName(const Blitter* blitter, char* text);

}  // namespace vex

using vex::PaletteOffsets;
using vex::PaletteLayoutOffsets;
using vex::GatherPalette;
using vex::ConvertColour555;
using vex::ConvertColour565;
using vex::BuildColourTable;
using vex::BuildSmoothTable16;
using vex::BuildSmoothTable8;
using vex::Blitter;
using vex::BlitModeFromFlags;
using vex::BlitterCreate;
using vex::BlitterFree;
using vex::BlitterSetPalette;
using vex::BlitterBlit;
using vex::BlitterModeName;
using vex::BLIT_MODE_NAME_SIZE;

// ---------------------------------------------------------------------------------------
// Palette remapping onto a display palette the player does not control: every movie colour
// is mapped to the nearest of the first `count` entries of `palette` (in `layout`), never
// to `reservedIndex`, and the movie's decoding tables are rewritten to produce the display
// indices. Pixels already decoded keep their indices. A null movie does nothing.
struct Vex;
VEX_API void VexRemapColors(Vex* vex, const uint8_t* palette, uint32_t count, uint32_t layout,
                            int32_t reservedIndex);
