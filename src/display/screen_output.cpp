// Moving pixels from a display buffer to the screen: bitmap copies (plain or
// stretched), direct copies through the Blitter, whole frames for the
// full-screen kinds, batches of rectangles, and palette realisation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "display/display_buffer.h"
#include "display/full_screen.h"
#include "platform/window.h"

namespace {

// The bounding box of what one call wrote into the client surface.
struct Dirty {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  void Add(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x + w);
    y1 = std::max(y1, y + h);
  }
  void Flush(PlatformWindow* w) const {
    if (x1 > x0 && y1 > y0) PlatformSurfaceUnlock(w, x0, y0, x1 - x0, y1 - y0);
  }
};

// The pixel each palette index becomes in the surface's format.
void BuildPixelTable(const DisplayBuffer* b, uint32_t format, uint32_t table[256]) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t bl = b->colourTable[i * 4], g = b->colourTable[i * 4 + 1], r = b->colourTable[i * 4 + 2];
    switch (format) {
      case SURFACE_FORMAT_8: table[i] = i; break;
      case SURFACE_FORMAT_555: table[i] = ConvertColour555(r, g, bl); break;
      case SURFACE_FORMAT_565: table[i] = ConvertColour565(r, g, bl); break;
      default: table[i] = r << 16 | g << 8 | bl; break;
    }
  }
}

void PutPixel(uint8_t* p, uint32_t bytesPerPixel, uint32_t value) {
  switch (bytesPerPixel) {
    case 1: *p = static_cast<uint8_t>(value); break;
    case 2: p[0] = static_cast<uint8_t>(value); p[1] = static_cast<uint8_t>(value >> 8); break;
    default: std::memcpy(p, &value, 4); break;
  }
}

const uint8_t* BufferRow(const DisplayBuffer* b, uint32_t row) {
  uint32_t memRow = b->bottomUp ? b->height - 1 - row : row;
  return b->bits + static_cast<size_t>(memRow) * b->pitch;
}

// The bitmap copy: the rectangle of the buffer to (dx, dy) of the client area
// with the size dw x dh, each destination pixel taking the source pixel its
// position falls on (a stretch that drops or repeats pixels, never blends).
void BitmapCopy(const DisplayBuffer* b, const SurfaceLock& s, const uint32_t table[256], int32_t x,
                int32_t y, int32_t w, int32_t h, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                Dirty* dirty) {
  if (w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
  // The source rectangle must lie inside the buffer.
  if (x < 0 || y < 0 || static_cast<uint32_t>(x + w) > b->width || static_cast<uint32_t>(y + h) > b->height) return;
  int32_t cx0 = std::max(dx, 0), cy0 = std::max(dy, 0);
  int32_t cx1 = std::min<int64_t>(static_cast<int64_t>(dx) + dw, s.width);
  int32_t cy1 = std::min<int64_t>(static_cast<int64_t>(dy) + dh, s.height);
  if (cx1 <= cx0 || cy1 <= cy0) return;
  for (int32_t j = cy0; j < cy1; ++j) {
    int32_t sy = y + static_cast<int32_t>(static_cast<int64_t>(j - dy) * h / dh);
    const uint8_t* src = BufferRow(b, static_cast<uint32_t>(sy));
    uint8_t* d = s.pixels + static_cast<size_t>(j) * s.pitch;
    if (dw == w) {
      for (int32_t i = cx0; i < cx1; ++i) PutPixel(d + static_cast<size_t>(i) * s.bytesPerPixel, s.bytesPerPixel, table[src[x + i - dx]]);
    } else {
      for (int32_t i = cx0; i < cx1; ++i) {
        int32_t sx = x + static_cast<int32_t>(static_cast<int64_t>(i - dx) * w / dw);
        PutPixel(d + static_cast<size_t>(i) * s.bytesPerPixel, s.bytesPerPixel, table[src[sx]]);
      }
    }
  }
  dirty->Add(cx0, cy0, cx1 - cx0, cy1 - cy0);
}

// One rectangle by the bitmap copy of kinds 4 and 5.
void BitmapCopyRect(const DisplayBuffer* b, const SurfaceLock& s, const uint32_t table[256],
                    const BatchEntry& e, Dirty* dirty) {
  if (e.width <= 0 || e.height <= 0) return;
  if (!b->stretched) {
    BitmapCopy(b, s, table, e.x, e.y, e.width, e.height, e.offsetX + e.x, e.offsetY + e.y, e.width,
               e.height, dirty);
    return;
  }
  uint32_t xs = static_cast<uint32_t>(static_cast<uint64_t>(e.x) * b->outWidth / b->width);
  uint32_t ys = static_cast<uint32_t>(static_cast<uint64_t>(e.y) * b->outHeight / b->height);
  uint32_t ws = static_cast<uint32_t>(static_cast<uint64_t>(e.width) * b->outWidth / b->width);
  uint32_t hs = static_cast<uint32_t>(static_cast<uint64_t>(e.height) * b->outHeight / b->height);
  BitmapCopy(b, s, table, e.x, e.y, e.width, e.height, e.offsetX + static_cast<int32_t>(xs),
             e.offsetY + static_cast<int32_t>(ys), static_cast<int32_t>(ws), static_cast<int32_t>(hs), dirty);
}

void BitmapCopyList(const DisplayBuffer* b, const BatchEntry* list, uint32_t count) {
  SurfaceLock s{};
  if (!PlatformSurfaceLock(b->window, &s)) return;
  uint32_t table[256];
  BuildPixelTable(b, s.format, table);
  Dirty dirty;
  for (uint32_t i = 0; i < count; ++i) BitmapCopyRect(b, s, table, list[i], &dirty);
  dirty.Flush(b->window);
}

void ComputeClip(DisplayBuffer* b) {
  ScreenInfo screen{};
  PlatformScreenInfo(&screen);
  b->clipRect[0] = screen.workLeft;
  b->clipRect[1] = screen.workTop;
  b->clipRect[2] = screen.workRight;
  b->clipRect[3] = screen.workBottom;
  // A window as large as the screen (it has no parents here) may use all of it.
  int32_t cw = 0, ch = 0, l = 0, t = 0, r = 0, bo = 0;
  PlatformWindowClientSize(b->window, &cw, &ch);
  PlatformWindowBorders(b->window, &l, &t, &r, &bo);
  if (cw + l + r >= screen.width && ch + t + bo >= screen.height) {
    b->clipRect[0] = 0;
    b->clipRect[1] = 0;
    b->clipRect[2] = screen.width;
    b->clipRect[3] = screen.height;
  }
}

// Direct copies of a list of rectangles; false when the bitmap copy must be used.
bool DirectCopyList(DisplayBuffer* b, const BatchEntry* list, uint32_t count) {
  SurfaceLock s{};
  if (!PlatformSurfaceLock(b->primarySurface, &s)) return false;
  uint32_t expected = s.format == SURFACE_FORMAT_8 ? BLIT_FORMAT_8
                      : s.format == SURFACE_FORMAT_565 ? BLIT_FORMAT_565
                      : s.format == SURFACE_FORMAT_555 ? BLIT_FORMAT_555 : 1;
  if ((b->blitFlags & BLIT_FORMAT_MASK) != expected) return false;
  int32_t clientX = 0, clientY = 0;
  PlatformWindowClientOrigin(b->window, &clientX, &clientY);
  int32_t scale = b->stretched ? 2 : 1;
  // The area a copy may write, in screen pixels: the clip rectangle, and
  // never beyond the client surface.
  int32_t left = std::max(b->clipRect[0], clientX), top = std::max(b->clipRect[1], clientY);
  int32_t right = std::min(b->clipRect[2], clientX + s.width);
  int32_t bottom = std::min(b->clipRect[3], clientY + s.height);
  Dirty dirty;
  for (uint32_t i = 0; i < count; ++i) {
    const BatchEntry& e = list[i];
    if (e.width <= 0 || e.height <= 0) continue;
    int32_t sx = e.x, sy = e.y, sw = e.width, sh = e.height;
    if (sx < 0 || sy < 0 || static_cast<uint32_t>(sx + sw) > b->width || static_cast<uint32_t>(sy + sh) > b->height) continue;
    int32_t ox = clientX + e.offsetX, oy = clientY + e.offsetY;  // origin on screen
    int64_t dx0 = ox + static_cast<int64_t>(sx) * scale, dy0 = oy + static_cast<int64_t>(sy) * scale;
    int64_t dx1 = dx0 + static_cast<int64_t>(sw) * scale, dy1 = dy0 + static_cast<int64_t>(sh) * scale;
    if (dx1 <= left || dy1 <= top || dx0 >= right || dy0 >= bottom) continue;
    // Cut the source by the same amount; a doubled cut at the left or top
    // rounds up so that no column outside the area is written.
    if (dx0 < left) { int32_t c = static_cast<int32_t>((left - dx0 + scale - 1) / scale); sx += c; sw -= c; }
    if (dy0 < top) { int32_t c = static_cast<int32_t>((top - dy0 + scale - 1) / scale); sy += c; sh -= c; }
    if (dx1 > right) sw -= static_cast<int32_t>((dx1 - right + scale - 1) / scale);
    if (dy1 > bottom) sh -= static_cast<int32_t>((dy1 - bottom + scale - 1) / scale);
    if (sw <= 0 || sh <= 0) continue;
    // The surface starts at the client origin.
    int32_t originX = e.offsetX, originY = e.offsetY;
    uint8_t* base = s.pixels + static_cast<int64_t>(originY) * s.pitch + static_cast<int64_t>(originX) * s.bytesPerPixel;
    BlitterBlit(b->blitter, base, s.pitch, sx, sy, b->bits, static_cast<int32_t>(b->pitch), sx, sy,
                static_cast<uint32_t>(sw), static_cast<uint32_t>(sh));
    dirty.Add(originX + sx * scale, originY + sy * scale, sw * scale, sh * scale);
  }
  dirty.Flush(b->primarySurface);
  return true;
}

LogicalPalette* EnsurePalette(DisplayBuffer* b) {
  if (b->palette) return b->palette;
  auto* lp = new (std::nothrow) LogicalPalette();
  if (!lp) return nullptr;
  lp->count = b->paletteEntries;
  for (uint32_t i = 0; i < b->paletteEntries && i < 256; ++i) {
    lp->entries[i][0] = b->colourTable[i * 4 + 2];
    lp->entries[i][1] = b->colourTable[i * 4 + 1];
    lp->entries[i][2] = b->colourTable[i * 4 + 0];
    lp->entries[i][3] = (i >= b->firstFree && i < b->freeEnd) ? PALETTE_NO_COLLAPSE : 0;
  }
  b->palette = lp;
  return lp;
}

// Selecting the logical palette into the window and realising it: on a
// 256-colour screen the movie's entries take their places in the system
// palette; deeper screens have nothing to realise.
uint32_t SelectAndRealise(DisplayBuffer* b) {
  LogicalPalette* lp = EnsurePalette(b);
  if (!lp || b->screenColours > 256 || b->freeEnd <= b->firstFree) return 0;
  uint8_t rgb[768];
  for (uint32_t i = b->firstFree; i < b->freeEnd; ++i) std::memcpy(rgb + (i - b->firstFree) * 3, lp->entries[i], 3);
  return PlatformSetSystemPalette(rgb, b->firstFree, b->freeEnd - b->firstFree);
}

}  // namespace

uint32_t CursorTest(PlatformWindow* primarySurface, const void* cursor) {
  // The pointer is drawn by the window system above our windows and never
  // into a client surface, so direct writes cannot disturb it.
  (void)primarySurface;
  (void)cursor;
  return 0;
}

void DisplayBufferClearWindow(DisplayBuffer* b) {
  if (!b || !b->window) return;
  SurfaceLock s{};
  if (!PlatformSurfaceLock(b->window, &s)) return;
  int32_t w = std::min<int32_t>(static_cast<int32_t>(b->outWidth), s.width);
  int32_t h = std::min<int32_t>(static_cast<int32_t>(b->outHeight), s.height);
  uint32_t black = 0;
  if (s.format == SURFACE_FORMAT_8) black = 0;  // entry 0 of the system palette is black
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = s.pixels + static_cast<size_t>(y) * s.pitch;
    for (int32_t x = 0; x < w; ++x) PutPixel(d + static_cast<size_t>(x) * s.bytesPerPixel, s.bytesPerPixel, black);
  }
  PlatformSurfaceUnlock(b->window, 0, 0, w, h);
}

uint32_t DisplayBufferBlit(DisplayBuffer* b, DrawContext context, int32_t offsetX, int32_t offsetY,
                           int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!b) return 0;
  if (b->batchMode == 2 && b->batchList && b->batchCount < b->batchMax) {
    b->batchList[b->batchCount++] = BatchEntry{offsetX, offsetY, x, y, width, height};
    b->batchCursor = b->batchList + b->batchCount;
    b->batchContext = context;
    return 0;
  }
  b->shown = 1;
  if (b->fullScreen) {
    if (b->kind == SURFACE_FULL_320X200_DIRECT) return 0;
    FullScreenSendFrame(b);
    return BLIT_WHOLE_BUFFER;
  }
  if (!context) context = b->window;  // fetched here; nothing to release on this platform
  SelectAndRealise(b);

  uint32_t result = 0;
  BatchEntry single{offsetX, offsetY, x, y, width, height};
  const BatchEntry* list = &single;
  uint32_t count = 1;
  if (b->paletteDirty) {
    single = BatchEntry{offsetX, offsetY, 0, 0, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height)};
    b->paletteDirty = 0;
    b->batchMode = 0;
    result = BLIT_WHOLE_BUFFER;
  } else if (b->batchMode == 1) {
    list = b->batchList;
    count = b->batchCount;
    b->batchCount = 0;
    b->batchCursor = b->batchList;
    if (count == 0) return result;
    single = list[0];
  }

  if (b->kind == SURFACE_DIB_SECTION && b->blitter) {
    if (!PlatformWindowVisible(b->window)) return result;
    if (PlatformFocusWindow() != b->window) {
      if (b->directActive) {
        // Leaving the foreground: one whole copy by the bitmap path.
        b->directActive = 0;
        single = BatchEntry{single.offsetX, single.offsetY, 0, 0, static_cast<int32_t>(b->width),
                            static_cast<int32_t>(b->height)};
        list = &single;
        count = 1;
        b->batchMode = 0;
        result = BLIT_WHOLE_BUFFER;
      }
      BitmapCopyList(b, list, count);
      return result;
    }
    if (!b->clipKnown) {
      ComputeClip(b);
      b->clipKnown = 1;
    }
    if (!b->directActive) {
      b->directActive = 1;
      single = BatchEntry{single.offsetX, single.offsetY, 0, 0, static_cast<int32_t>(b->width),
                          static_cast<int32_t>(b->height)};
      list = &single;
      count = 1;
      b->batchMode = 0;
      result = BLIT_WHOLE_BUFFER;
      // Interlaced copies leave every other line alone: start from black.
      if (b->blitFlags & BLIT_INTERLACE) DisplayBufferClearWindow(b);
    }
    if (DirectCopyList(b, list, count)) return result;
  }
  BitmapCopyList(b, list, count);
  return result;
}

void DisplayBufferBeginBatch(DisplayBuffer* b) {
  if (!b) return;
  if (!b->batchList) {
    b->batchList = static_cast<BatchEntry*>(std::calloc(b->batchMax, sizeof(BatchEntry)));
    b->batchCursor = b->batchList;
  }
  if (b->batchList) {
    b->batchMode = 2;
    b->batchCount = 0;
    b->batchCursor = b->batchList;
  }
}

uint32_t DisplayBufferEndBatch(DisplayBuffer* b) {
  if (!b) return 0;
  if (b->batchMode != 2) {
    b->batchMode = 0;
    return 0;
  }
  b->batchMode = 1;
  uint32_t result = DisplayBufferBlit(b, b->batchContext, 0, 0, 0, 0, 0, 0);
  b->batchMode = 0;
  b->batchCount = 0;
  return result;
}

uint32_t DisplayBufferRealizePalette(DisplayBuffer* b) {
  if (!b || b->fullScreen) return 0;
  uint32_t changed = SelectAndRealise(b);
  if (b->shown) PlatformWindowInvalidate(b->window);
  return changed;
}

bool DisplayBufferHandleEvent(DisplayBuffer* b, const WindowEvent& e) {
  if (!b || !b->fullScreen) return false;
  if (e.window == b->fullScreenWindow && e.type == WINDOW_EVENT_FOCUS) {
    FullScreenActivate(b, e.gained);
    return true;
  }
  // Restoring the hidden player window brings the display window back instead.
  if (e.window == b->window && e.type == WINDOW_EVENT_RESTORED) {
    PlatformWindowActivate(b->fullScreenWindow);
    return true;
  }
  return false;
}
