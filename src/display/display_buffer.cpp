// Opening and closing display buffers, the choice of kind, the palette rules
// and the small services the player uses.
#include "display/display_buffer.h"

#include <vex/vex.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/full_screen.h"
#include "platform/window.h"

namespace {

// Screen facts shared by all buffers, filled once by MeasureScreen and cleared only by
// DisplayForgetScreenFactsForTesting.
DisplayScreenFacts g_facts{};
uint32_t g_reservedPerEnd = 0;  // the measured static colours per end

constexpr uint32_t kScreenCopyBytes = 64000;

// The measured flag makes this run once; if the platform query fails, a 16-bit screen is assumed.
void MeasureScreen() {
  if (g_facts.measured) return;
  ScreenInfo screen{};
  if (!PlatformScreenInfo(&screen)) {
    screen.planes = 1;
    screen.bitsPerPixel = 16;
  }
  // The exponent is capped at 24 bits. An 8-bit screen gives 256 colours and 256 palette entries;
  // a 16-bit one gives 65536 colours, with palette entries still capped at 256. Reserved colours
  // are halved per end only on 256-colour screens.
  uint32_t exponent = std::min<uint32_t>(screen.planes * screen.bitsPerPixel, 24);
  g_facts.screenColours = 1u << exponent;
  g_facts.paletteEntries = std::min<uint32_t>(256, g_facts.screenColours);
  g_reservedPerEnd = g_facts.screenColours == 256 ? screen.reservedColours / 2 : 0;
  g_facts.staticColours = g_reservedPerEnd;
  g_facts.measured = 1;
  // Flush the system palette: every entry the movies may use becomes black,
  // so that the first realisation starts from a known state.
  if (g_facts.screenColours <= 256) {
    uint8_t black[768] = {};
    uint32_t first = g_reservedPerEnd;
    // Only the entries between the two reserved ends are flushed: with 256 entries and 20
    // reserved, 10 per end, entries 10 to 245 (count 236) turn black.
    uint32_t count = g_facts.paletteEntries > 2 * first ? g_facts.paletteEntries - 2 * first : 0;
    PlatformSetSystemPalette(black, first, count);
  }
}

// Full-screen kinds take only unstretched pictures at most 320 wide and 240 or 200 tall, and need
// the platform's full-screen service.
bool FullScreenKindFits(uint32_t kind, uint32_t width, uint32_t height, bool stretched) {
  if (stretched || width > 320) return false;
  if (kind == SURFACE_FULL_320X240 && height > 240) return false;
  if (kind != SURFACE_FULL_320X240 && height > 200) return false;
  ScreenInfo screen{};
  return PlatformScreenInfo(&screen) && screen.fullScreenService;
}

// Direct copies go through the window's client surface; the set-up answers
// whether they can be used at all and makes the Blitter.
void SetUpDirectDraw(DisplayBuffer* b, bool smoothing, bool interlaced) {
  // Both handles are the window itself; they are cleared again on any failure, so a null
  // directDraw means no direct copies.
  b->directDraw = b->window;
  b->primarySurface = b->window;
  SurfaceLock lock{};
  // Flags stay 1 when unstretched; a stretched buffer reaches here only at exactly twice the size,
  // and smoothing is preferred over interlacing over plain doubling.
  uint32_t flags = 1;
  if (b->stretched) flags = smoothing ? BLIT_SMOOTH : interlaced ? BLIT_INTERLACE : BLIT_DOUBLE;
  // The lock only reads the pixel format and is released at once; any format other than 8-bit, 565
  // or 555 leaves ok false.
  bool ok = PlatformSurfaceLock(b->primarySurface, &lock);
  if (ok) {
    PlatformSurfaceUnlock(b->primarySurface, 0, 0, 0, 0);
    switch (lock.format) {
      case SURFACE_FORMAT_8: flags |= BLIT_FORMAT_8; break;
      case SURFACE_FORMAT_565: flags |= BLIT_FORMAT_565; break;
      case SURFACE_FORMAT_555: flags |= BLIT_FORMAT_555; break;
      default: ok = false; break;
    }
  }
  if (ok) {
    b->softwareCursor = CursorTest(b->primarySurface, nullptr);
    b->blitFlags = flags;
    b->blitter = BlitterCreate(flags);
    ok = b->blitter != nullptr;
  }
  if (!ok) {
    b->blitFlags = 0;
    b->directDraw = nullptr;
    b->primarySurface = nullptr;
  }
}

// This also frees half-built buffers, whose unset fields are still zero from the value-initialised
// new. The direct kind's bits point into the locked surface, so they are not freed here.
void FreeBuffer(DisplayBuffer* b) {
  if (b->kind != SURFACE_FULL_320X200_DIRECT) std::free(b->bits);
  std::free(b->screenCopy);
  std::free(b->batchList);
  delete b->palette;
  if (b->blitter) BlitterFree(b->blitter);
  if (b->fullScreenWindow) PlatformWindowDestroy(b->fullScreenWindow);
  delete b;
}

}  // namespace

const char* SurfaceKindName(uint32_t kind) {
  switch (kind) {
    case SURFACE_AUTOMATIC: return "Automatic";
    case SURFACE_FULL_320X240: return "Full screen 320x240";
    case SURFACE_FULL_320X200: return "Full screen 320x200";
    case SURFACE_FULL_320X200_DIRECT: return "Full screen 320x200 direct";
    case SURFACE_STANDARD_DIBS: return "Standard Windows DIBs";
    case SURFACE_DIB_SECTION: return "DIBSection";
    default: return nullptr;
  }
}

const DisplayScreenFacts& DisplayGetScreenFacts() { return g_facts; }

void DisplayForgetScreenFactsForTesting() {
  g_facts = DisplayScreenFacts{};
  g_reservedPerEnd = 0;
}

DisplayBuffer* DisplayBufferOpen(PlatformWindow* window, uint32_t kindRequest, uint32_t width,
                                 uint32_t height, uint32_t stretchWidth, uint32_t stretchHeight) {
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  MeasureScreen();
  // When the platform reports no static colours, one entry is still kept at each end.
  uint32_t staticColours = PlatformSystemPaletteNoStatic() ? 1 : g_reservedPerEnd;

  if (stretchWidth == 0) stretchWidth = width;
  if (stretchHeight == 0) stretchHeight = height;
  if (stretchWidth > 16384 || stretchHeight > 16384) return nullptr;
  // The same picture limit as every other caller: a header claiming more is
  // not worth gigabytes and seconds before the first frame.
  if (static_cast<uint64_t>(width) * height > kVexMaxPixels ||
      static_cast<uint64_t>(stretchWidth) * stretchHeight > kVexMaxPixels)
    return nullptr;
  bool stretched = stretchWidth != width || stretchHeight != height;
  // Set when four times the output size is not a multiple of the source size on either axis: width
  // 320 shown at 400 gives 1600 % 320 = 0, at 500 gives 2000 % 320 = 80, so 1. Only the DIB
  // section kind uses it.
  uint32_t rectCandidate = ((4 * stretchWidth) % width != 0 || (4 * stretchHeight) % height != 0) ? 1 : 0;

  bool noDirectDraw = (kindRequest & KIND_NO_DIRECT_DRAW) != 0;
  bool smoothing = (kindRequest & KIND_SMOOTHING) != 0;
  bool interlaced = (kindRequest & KIND_INTERLACED) != 0;
  uint32_t requested = kindRequest & ~KIND_REQUEST_FLAGS;

  // The kind: automatic tries the DIB section first (always there on this
  // platform), then plain bitmaps; an explicit kind qualifies or fails.
  uint32_t kind;
  if (requested == SURFACE_AUTOMATIC) {
    kind = SURFACE_DIB_SECTION;
  } else if (requested >= SURFACE_FULL_320X240 && requested <= SURFACE_FULL_320X200_DIRECT) {
    if (!FullScreenKindFits(requested, width, height, stretched)) return nullptr;
    kind = requested;
  } else if (requested == SURFACE_STANDARD_DIBS || requested == SURFACE_DIB_SECTION) {
    kind = requested;
  } else {
    return nullptr;
  }
  // Direct copies are used only for DIB sections on 256- to 65536-colour screens, unstretched or
  // doubled exactly, and unless KIND_NO_DIRECT_DRAW is set.
  bool useDirectDraw = kind == SURFACE_DIB_SECTION && g_facts.screenColours >= 256 &&
                       g_facts.screenColours <= 65536 &&
                       (!stretched || (stretchWidth == 2 * width && stretchHeight == 2 * height)) &&
                       !noDirectDraw;

  auto* b = new (std::nothrow) DisplayBuffer();
  if (!b) return nullptr;
  b->kind = kind;
  b->width = width;
  b->height = height;
  // Rows are rounded up to a multiple of 8 bytes: width 322 gives pitch 328.
  b->pitch = (width + 7) & ~7u;
  b->stretched = stretched ? 1 : 0;
  b->outWidth = stretchWidth;
  b->outHeight = stretchHeight;
  b->screenColours = g_facts.screenColours;
  b->colourTableLayout = PAL_BGR | PAL_QUAD;
  // blocks counts 64x4 areas and batchMax is half of them, or 16 under 32 blocks: 320x200 gives 5
  // * 50 = 250 blocks and a batchMax of 125.
  uint32_t blocks = (width / 64) * (height / 4);
  b->batchMax = blocks < 32 ? 16 : blocks / 2;
  b->window = window;

  switch (kind) {
    case SURFACE_STANDARD_DIBS:
    case SURFACE_DIB_SECTION:
      b->paletteEntries = g_facts.paletteEntries;
      b->firstFree = staticColours;
      // The movie's colours go in entries firstFree to freeEnd - 1: with 256 entries and 10 static
      // colours per end, 10 to 245.
      b->freeEnd = b->paletteEntries > staticColours ? b->paletteEntries - staticColours : 0;
      b->rectMode = kind == SURFACE_STANDARD_DIBS ? 1 : rectCandidate;
      b->bottomUp = 0;  // bitmaps are top-down where the platform has DIB sections
      b->bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(b->pitch) * height, 1));
      if (!b->bits) {
        FreeBuffer(b);
        return nullptr;
      }
      if (kind == SURFACE_DIB_SECTION) {
        b->bitmap = b->bits;
        b->memoryContext = window;
        if (useDirectDraw) SetUpDirectDraw(b, smoothing, interlaced);
      }
      break;
    case SURFACE_FULL_320X240:
    case SURFACE_FULL_320X200:
      b->paletteEntries = 256;
      b->firstFree = 0;
      b->freeEnd = 256;
      b->rectMode = 1;
      b->fullScreen = 1;
      b->bottomUp = 1;
      // With the 320x240 kind, a picture of at most 200 rows gets a 204-row buffer, and b->height
      // follows it.
      if (kind == SURFACE_FULL_320X240 && height <= 200) b->height = height = 204;
      b->bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(b->pitch) * height, 1));
      if (!b->bits) {
        FreeBuffer(b);
        return nullptr;
      }
      break;
    case SURFACE_FULL_320X200_DIRECT:
    default: {
      b->paletteEntries = 256;
      b->firstFree = 0;
      b->freeEnd = 256;
      b->rectMode = 2;
      b->fullScreen = 1;
      b->width = 320;
      b->height = 200;
      b->pitch = 320;
      // The screen memory is the display window's own surface, which it shows by itself.
      b->screenCopy = static_cast<uint8_t*>(std::calloc(kScreenCopyBytes, 1));
      if (!b->screenCopy || !FullScreenCreate(b)) {
        FreeBuffer(b);
        return nullptr;
      }
      SurfaceLock lock{};
      // The surface has to be exactly 320 bytes per row with at least 200 rows, because bits is
      // used as a 320x200 picture of that pitch.
      if (!PlatformSurfaceLock(b->fullScreenWindow, &lock) || lock.pitch != 320 || lock.height < 200) {
        FreeBuffer(b);
        return nullptr;
      }
      b->bits = lock.pixels;
      break;
    }
  }

  b->freeCount = b->freeEnd - b->firstFree;
  // The direct kind's bits are the screen surface itself, so it is not filled here.
  if (b->rectMode != 2) DisplayBufferFill(b, 0);
  // The colour table starts as the system palette, converted from RGB triples to BGR quads (red at
  // offset 2), the PAL_BGR | PAL_QUAD layout given to the blitter.
  if (b->screenColours <= 256) {
    uint8_t rgb[768];
    PlatformGetSystemPalette(rgb);
    for (uint32_t i = 0; i < b->paletteEntries; ++i) {
      b->colourTable[i * 4 + 0] = rgb[i * 3 + 2];
      b->colourTable[i * 4 + 1] = rgb[i * 3 + 1];
      b->colourTable[i * 4 + 2] = rgb[i * 3 + 0];
      b->colourTable[i * 4 + 3] = 0;
    }
  }
  // The direct kind already made its window; other full-screen kinds create it here, and any
  // failure frees the whole buffer.
  if (b->fullScreen) {
    if ((!b->fullScreenWindow && !FullScreenCreate(b)) || !FullScreenStart(b)) {
      FreeBuffer(b);
      return nullptr;
    }
  }
  return b;
}

void DisplayBufferClose(DisplayBuffer* b) {
  if (!b) return;
  if (b->fullScreen) FullScreenEnd(b);
  FreeBuffer(b);
}

void DisplayBufferSetPalette(DisplayBuffer* b, const uint8_t* palette, uint32_t layout) {
  if (!b || !palette) return;
  // shown is set even when the palette is then ignored because the screen has fewer than 256
  // entries.
  b->shown = 1;
  if (b->paletteEntries < 256) return;
  auto* lp = b->palette ? b->palette : new (std::nothrow) LogicalPalette();
  if (!lp) return;
  b->palette = lp;
  lp->count = 256;
  // With static colours, the entries outside the free range are copied from colourTable into the
  // logical palette, turned back from BGR to RGB.
  if (b->firstFree != 0) {
    for (uint32_t i = 0; i < 256; ++i) {
      if (i >= b->firstFree && i < b->freeEnd) continue;
      lp->entries[i][0] = b->colourTable[i * 4 + 2];
      lp->entries[i][1] = b->colourTable[i * 4 + 1];
      lp->entries[i][2] = b->colourTable[i * 4 + 0];
      lp->entries[i][3] = 0;
    }
  }
  PaletteOffsets off = PaletteLayoutOffsets(layout);
  for (uint32_t i = b->firstFree; i < b->freeEnd; ++i) {
    const uint8_t* e = palette + static_cast<size_t>(i) * off.length;
    uint8_t r = e[off.red], g = e[off.green], bl = e[off.blue];
    // A colour equal to a static one would be merged with it by the screen:
    // move it one step away in red so that the movie keeps its own entry.
    for (uint32_t j = b->freeEnd; j < 256; ++j) {
      const uint8_t* s = b->colourTable + j * 4;
      // Red moves one step while keeping clear of the ends: low bits 3 step down (7 becomes 6, 255
      // becomes 254), otherwise up (8 becomes 9).
      if (s[2] == r && s[1] == g && s[0] == bl) r = (r & 3) == 3 ? r - 1 : r + 1;
    }
    lp->entries[i][0] = r;
    lp->entries[i][1] = g;
    lp->entries[i][2] = bl;
    // Movie entries are marked PALETTE_NO_COLLAPSE, and colourTable gets the same colour as a BGR
    // quad.
    lp->entries[i][3] = PALETTE_NO_COLLAPSE;
    b->colourTable[i * 4 + 0] = bl;
    b->colourTable[i * 4 + 1] = g;
    b->colourTable[i * 4 + 2] = r;
    b->colourTable[i * 4 + 3] = 0;
  }
  if (b->fullScreen) {
    FullScreenSendPalette(b);
  } else {
    lp->count = b->paletteEntries;  // the bitmap's colour table is colourTable itself
  }
  // Screens with more than 256 colours only mark the palette dirty; the blitter always receives
  // the updated colourTable.
  if (b->screenColours > 256) b->paletteDirty = 1;
  if (b->blitter) BlitterSetPalette(b->blitter, b->colourTable, PAL_BGR | PAL_QUAD);
}

void DisplayBufferFill(DisplayBuffer* b, uint8_t index) {
  if (!b || !b->bits) return;
  // Each row gets width bytes; the padding up to pitch is not touched.
  for (uint32_t r = 0; r < b->height; ++r)
    std::memset(b->bits + static_cast<size_t>(r) * b->pitch, index, b->width);
}

void DisplayBufferShowAll(DisplayBuffer* b) {
  if (b) DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height));
}

bool DisplayBufferHasFocus(const DisplayBuffer* b) {
  if (!b) return false;
  if (b->fullScreen) return b->fullScreenActive != 0;
  return PlatformFocusWindow() == b->window;
}

void DisplayBufferDescribe(const DisplayBuffer* b, char* text) {
  text[0] = 0;
  if (!b) return;
  const char* name = SurfaceKindName(b->kind);
  // The accelerated description needs both a blitter and a known clip; text must hold 128 bytes.
  if (b->blitter && b->clipKnown) {
    char mode[BLIT_MODE_NAME_SIZE];
    std::snprintf(text, 128, "%s with accelerated blitting (%s)", name,
                  BlitterModeName(b->blitter, mode));
  } else {
    std::snprintf(text, 128, "%s", name);
  }
}
