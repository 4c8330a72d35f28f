/*
 * Keeps one ARGB picture for a window and blends it into outgoing frames without writing the
 * client surface. OverlaySet copies the picture in. OverlayReplace does the same and also returns
 * the area to present again. At presentation, OverlayOnRgb blends onto a packed RGB frame and
 * OverlayOnPixels onto a 15-, 16- or 32-bit surface rectangle. Both clip through ForEachCovered
 * and mix each channel with Mix.
 */
#include "platform/posix/desktop/overlay.h"

#include <algorithm>
#include <cstring>

#include "platform/window.h"

namespace {

// Blends one 8-bit channel linearly, with rounding: under 0, over 255 and alpha 128 give (0*127 +
// 255*128 + 127)/255 = 128.
uint8_t Mix(uint32_t under, uint32_t over, uint32_t alpha) {
  return static_cast<uint8_t>((under * (255 - alpha) + over * alpha + 127) / 255);
}

// Calls fn(overlayPixel, column, row) for the part of the overlay inside the rectangle.
template <typename Fn>
void ForEachCovered(const OverlayImage& o, int32_t x, int32_t y, int32_t width, int32_t height, Fn fn) {
  // Only the intersection of the rectangle and the overlay is visited; a disjoint pair leaves x1
  // <= x0 or y1 <= y0, and the loops do nothing. Pixels with alpha 0 are skipped.
  if (o.argb.empty()) return;
  const int32_t x0 = std::max(x, o.x), x1 = std::min(x + width, o.x + o.width);
  const int32_t y0 = std::max(y, o.y), y1 = std::min(y + height, o.y + o.height);
  for (int32_t r = y0; r < y1; ++r)
    for (int32_t c = x0; c < x1; ++c) {
      const uint32_t p = o.argb[static_cast<size_t>(r - o.y) * o.width + (c - o.x)];
      if (p >> 24) fn(p, c, r);
    }
}

}  // namespace

void OverlaySet(OverlayImage* o, const uint32_t* argb, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!argb || width <= 0 || height <= 0) {
    *o = OverlayImage{};
    return;
  }
  o->x = x;
  o->y = y;
  o->width = width;
  o->height = height;
  // The caller's buffer must hold width*height pixels; they are copied into the vector.
  o->argb.assign(argb, argb + static_cast<size_t>(width) * height);
}

OverlayArea OverlayReplace(OverlayImage* o, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                           int32_t height) {
  const OverlayImage before = *o;
  OverlaySet(o, argb, x, y, width, height);
  int32_t x0 = o->x, y0 = o->y;
  int32_t x1 = x0 + o->width, y1 = y0 + o->height;
  // With no old picture the new bounds stand alone, and with no new one the old bounds are
  // repainted. With both, their bounding box is used: old (0,0) 10x10 and new (5,5) 10x10 give
  // (0,0) 15x15.
  if (!before.argb.empty()) {
    if (o->argb.empty()) {
      x0 = before.x; y0 = before.y; x1 = before.x + before.width; y1 = before.y + before.height;
    } else {
      x0 = std::min(x0, before.x); y0 = std::min(y0, before.y);
      x1 = std::max(x1, before.x + before.width); y1 = std::max(y1, before.y + before.height);
    }
  }
  OverlayArea area;
  // When both pictures are empty, the default all-zero area is returned.
  if (x1 > x0 && y1 > y0) area = OverlayArea{x0, y0, x1 - x0, y1 - y0};
  return area;
}

void OverlayOnRgb(const OverlayImage& o, uint8_t* rgb, int32_t width, int32_t height) {
  ForEachCovered(o, 0, 0, width, height, [&](uint32_t p, int32_t c, int32_t r) {
    uint8_t* d = rgb + (static_cast<size_t>(r) * width + c) * 3;
    const uint32_t a = p >> 24;
    d[0] = Mix(d[0], p >> 16 & 255, a);
    d[1] = Mix(d[1], p >> 8 & 255, a);
    d[2] = Mix(d[2], p & 255, a);
  });
}

void OverlayOnPixels(const OverlayImage& o, uint8_t* dest, int32_t pitch, uint32_t format, int32_t x, int32_t y,
                     int32_t width, int32_t height) {
  // Every format other than 32-bit is taken as two bytes per pixel.
  const size_t bytes = format == SURFACE_FORMAT_32 ? 4 : 2;
  ForEachCovered(o, x, y, width, height, [&](uint32_t p, int32_t c, int32_t r) {
    // dest points at (x, y), so the overlay's window coordinates are shifted back by x and y.
    uint8_t* d = dest + static_cast<size_t>(r - y) * pitch + static_cast<size_t>(c - x) * bytes;
    const uint32_t a = p >> 24;
    uint32_t red, green, blue;
    if (format == SURFACE_FORMAT_32) {
      uint32_t v;
      std::memcpy(&v, d, 4);
      red = v >> 16 & 255; green = v >> 8 & 255; blue = v & 255;
      v = static_cast<uint32_t>(Mix(red, p >> 16 & 255, a)) << 16 |
          static_cast<uint32_t>(Mix(green, p >> 8 & 255, a)) << 8 | Mix(blue, p & 255, a);
      std::memcpy(d, &v, 4);
      return;
    }
    // 16-bit pixels are read low byte first.
    const uint32_t v = d[0] | d[1] << 8;
    const bool wide = format == SURFACE_FORMAT_565;
    red = wide ? v >> 11 & 31 : v >> 10 & 31;
    green = wide ? v >> 5 & 63 : v >> 5 & 31;
    blue = v & 31;
    // Widening repeats the top bits in the low ones so that full scale reaches 255: the 5-bit 31
    // becomes 248|7 = 255.
    red = red << 3 | red >> 2;
    green = wide ? (green << 2 | green >> 4) : (green << 3 | green >> 2);
    blue = blue << 3 | blue >> 2;
    red = Mix(red, p >> 16 & 255, a);
    green = Mix(green, p >> 8 & 255, a);
    blue = Mix(blue, p & 255, a);
    // Narrowing drops the low bits again, packing to 5-6-5 or 5-5-5.
    const uint32_t out = wide ? (red >> 3) << 11 | (green >> 2) << 5 | blue >> 3
                              : (red >> 3) << 10 | (green >> 3) << 5 | blue >> 3;
    d[0] = static_cast<uint8_t>(out);
    d[1] = static_cast<uint8_t>(out >> 8);
  });
}
