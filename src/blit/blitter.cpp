/*
 * Creates, configures and runs a blitter that copies a rectangle of 8-bit indexed pixels to a
 * destination at 1x or 2x, as 8-bit or 16-bit pixels. BlitterCreate derives a mode (0-3 or 6-9)
 * from the flags and places the record and the tables that mode needs in one zeroed, aligned
 * block. BlitterSetPalette gathers the palette into packed RGB and raises a version number only
 * when the palette changes. RefreshTables then rebuilds any colour or smoothing table built from
 * an older version. BlitterBlit turns the destination position into a byte address for the mode
 * and passes the rows to a plain routine or to one from the current routine table.
 */
#include <vex/blit.h>
#include <vex/vex.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "blit/cpu.h"
#include "blit/scale.h"
#include "platform/memory.h"

namespace {

constexpr size_t kColourTableBytes = 256 * 2;
constexpr size_t kPaletteBytes = 768;
constexpr size_t kSmoothTableBytes = 65536 * 2;  // reserved for either pixel size
// The tables follow the record on 32-byte boundaries.
constexpr size_t kRecordBytes = (sizeof(Blitter) + 31) & ~size_t{31};

// Modes 1, 2, 7 and 8 are the ones with entries in BlitRoutines, so only they can report the SIMD
// paths.
bool ModeHasFastPath(uint32_t mode) { return mode == 1 || mode == 2 || mode == 7 || mode == 8; }

// Indexed by mode; 4 and 5 have no name, so BlitterModeName writes an empty string for them.
const char* const kModeNames[10] = {
    "8-bit 1x", "8-bit 2x", "8-bit 2x Interlaced", "8-bit 2x Smoothing", nullptr, nullptr,
    "16-bit 1x", "16-bit 2x", "16-bit 2x Interlaced", "16-bit 2x Smoothing"};

// Each table records the palette version it was built from, so a call with no palette change
// rebuilds nothing. The colour table exists only for modes 6 and up, and the smoothing table only
// for modes 3 and 9.
void RefreshTables(Blitter* b) {
  const uint32_t format = b->flags & BLIT_FORMAT_MASK;
  if (b->mode >= 6 && b->colourTableVersion != b->paletteVersion) {
    BuildColourTable(b->palette, format, b->colourTable);
    b->colourTableVersion = b->paletteVersion;
  }
  if (b->mode != 3 && b->mode != 9) return;
  const uint32_t depth = b->mode < 6 ? 8 : 16;
  if (b->smoothTableDepth == depth && b->smoothTableVersion == b->paletteVersion) return;
  // The 8-bit build is long; keep the sound fed on both sides of it.
  VexServiceSound();
  if (depth == 8) {
    BuildSmoothTable8(b->palette, static_cast<uint8_t*>(b->smoothTable));
  } else {
    // A 16-bit mode with the unused format value has no pixel rule: the table stays as it is.
    BuildSmoothTable16(b->palette, format, static_cast<uint16_t*>(b->smoothTable));
  }
  VexServiceSound();
  b->smoothTableVersion = b->paletteVersion;
  b->smoothTableDepth = depth;
}

}  // namespace

namespace vex {

// The format bits give the base (6 for 16-bit, 0 for 8-bit). Smoothing outranks interlace, which
// outranks doubling, so only one amount is added. Example: a 16-bit format with BLIT_INTERLACE and
// BLIT_DOUBLE gives 6 + 2 = 8.
uint32_t BlitModeFromFlags(uint32_t flags) {
  uint32_t mode = (flags & BLIT_FORMAT_MASK) ? 6 : 0;
  if (flags & BLIT_SMOOTH) {
    mode += 3;
  } else if (flags & BLIT_INTERLACE) {
    mode += 2;
  } else if (flags & BLIT_DOUBLE) {
    mode += 1;
  }
  return mode;
}

Blitter* BlitterCreate(uint32_t flags) {
  const uint32_t mode = BlitModeFromFlags(flags);
  const bool wantsColourTable = mode >= 6;
  // Mode 3 keeps the RGB palette only to build its 8-bit smoothing table. Modes 0-2 keep none, so
  // BlitterSetPalette ignores palettes for them.
  const bool wantsPalette = mode == 3 || mode >= 6;
  const bool wantsSmoothTable = (flags & BLIT_SMOOTH) != 0;
  const size_t size = kRecordBytes + (wantsColourTable ? kColourTableBytes : 0) +
                      (wantsPalette ? kPaletteBytes : 0) +
                      (wantsSmoothTable ? kSmoothTableBytes : 0);
  auto* block = static_cast<uint8_t*>(AlignedAlloc(size));
  if (!block) return nullptr;
  // Zeroing the tables too means a blit before the first palette shows black instead of
  // whatever the heap held.
  std::memset(block, 0, size);
  auto* b = reinterpret_cast<Blitter*>(block);
  // Tables follow the record in a fixed order: colour table, palette, smoothing table. 512 and 768
  // are both multiples of 32, so each table's offset from the block start stays 32-byte aligned.
  uint8_t* next = block + kRecordBytes;
  if (wantsColourTable) {
    b->colourTable = reinterpret_cast<uint16_t*>(next);
    next += kColourTableBytes;
  }
  if (wantsPalette) {
    b->palette = next;
    next += kPaletteBytes;
  }
  if (wantsSmoothTable) b->smoothTable = next;
  b->flags = flags;
  b->mode = mode;
  // Forces the first palette to build the tables even when it equals the zeroed palette storage.
  b->firstPalette = 1;
  return b;
}

void BlitterFree(Blitter* blitter) { AlignedFree(blitter); }

void BlitterSetPalette(Blitter* blitter, const uint8_t* palette, uint32_t layout) {
  if (!blitter || !palette || !blitter->palette) return;
  uint8_t rgb[768];
  GatherPalette(palette, layout, rgb);
  // An unchanged palette keeps the version and the tables as they are.
  if (!blitter->firstPalette && std::memcmp(rgb, blitter->palette, sizeof rgb) == 0) return;
  // The version is raised before RefreshTables runs, so every table now lags behind it and is
  // rebuilt.
  ++blitter->paletteVersion;
  std::memcpy(blitter->palette, rgb, sizeof rgb);
  RefreshTables(blitter);
  blitter->firstPalette = 0;
}

void BlitterBlit(Blitter* blitter, uint8_t* dstBase, int32_t dstPitch, int32_t dstX, int32_t dstY,
                 const uint8_t* srcBase, int32_t srcPitch, int32_t srcX, int32_t srcY,
                 uint32_t width, uint32_t height) {
  if (!blitter || !dstBase || !srcBase || width == 0 || height == 0) return;
  // Address arithmetic in the pointer's width, so large surfaces do not wrap.
  const ptrdiff_t dp = dstPitch, sp = srcPitch, dx = dstX, dy = dstY, w = width;
  const uint8_t* src = srcBase + static_cast<ptrdiff_t>(srcY) * sp + srcX;
  // srcSkip is the byte count from the end of one source row to the start of the next.
  const ptrdiff_t srcSkip = sp - w;
  const BlitRoutines& routines = CurrentBlitRoutines();
  // Destination offsets scale with the output. The 2x modes start at row 2*dstY, and 16-bit pixels
  // take two bytes each. Example: mode 7 at x=3, y=5 with pitch 1280 starts at 2*5*1280 + 4*3 =
  // 12812.
  switch (blitter->mode) {
    case 0:
      Blit8Copy(dstBase + dy * dp + dx, dp - w, src, srcSkip, width, height);
      break;
    case 1:
      routines.double8(dstBase + 2 * (dy * dp + dx), dp, src, srcSkip, width, height);
      break;
    case 2:
      // Interlace writes only every other output row, so the skip also spans the unwritten row:
      // 2*dp less the 2*w bytes just written.
      routines.interlace8(dstBase + 2 * (dy * dp + dx), 2 * (dp - w), src, srcSkip, width, height);
      break;
    case 3:
      // The smoothing routines take the full source pitch because they also read the row above.
      Blit8Smooth(dstBase + 2 * (dy * dp + dx), dp, src, sp, width, height,
                  static_cast<const uint8_t*>(blitter->smoothTable));
      break;
    case 6:
      Blit16Copy(dstBase + dy * dp + 2 * dx, dp - 2 * w, src, srcSkip, width, height,
                 blitter->colourTable);
      break;
    case 7:
      routines.double16(dstBase + 2 * dy * dp + 4 * dx, dp, src, srcSkip, width, height,
                        blitter->colourTable);
      break;
    case 8:
      routines.interlace16(dstBase + 2 * dy * dp + 4 * dx, 2 * dp - 4 * w, src, srcSkip, width,
                           height, blitter->colourTable);
      break;
    case 9:
      Blit16Smooth(dstBase + 2 * dy * dp + 4 * dx, dp, src, sp, width, height,
                   static_cast<const uint16_t*>(blitter->smoothTable));
      break;
    default:
      break;
  }
}

// text must hold BLIT_MODE_NAME_SIZE bytes. SetMmxUse(2) changes no setting; it only works out the
// level again, so the suffix appears only while the fast routines are in use.
char* BlitterModeName(const Blitter* blitter, char* text) {
  if (!blitter || !text) return nullptr;
  const uint32_t mode = blitter->mode;
  const char* name = mode < 10 ? kModeNames[mode] : nullptr;
  if (!name) {
    text[0] = '\0';
    return text;
  }
  std::snprintf(text, BLIT_MODE_NAME_SIZE, "%s%s", name,
                ModeHasFastPath(mode) && SetMmxUse(2) ? " using MMX" : "");
  return text;
}

}  // namespace vex
