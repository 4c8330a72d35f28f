// A picture laid over what a window shows (see PlatformWindowSetOverlay),
// blended at presentation time, so the client surface itself is never
// written. Shared by the window backends; only backend files include this.
#pragma once

#include <cstdint>
#include <vector>

struct OverlayImage {
  int32_t x = 0, y = 0, width = 0, height = 0;  // client pixels
  std::vector<uint32_t> argb;                   // 0xAARRGGBB, alpha 255 opaque
};

// Takes the given picture (none when argb is null or the size is empty).
void OverlaySet(OverlayImage* overlay, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                int32_t height);

struct OverlayArea {
  int32_t x = 0, y = 0, width = 0, height = 0;  // client pixels; empty when width or height is 0
};
// Takes the given picture as OverlaySet does and gives what the window must
// present again, in one present: the bounds of what the old picture covered
// and what the new one covers.
OverlayArea OverlayReplace(OverlayImage* overlay, const uint32_t* argb, int32_t x, int32_t y, int32_t width,
                           int32_t height);
// Blends the overlay onto a picture of width x height pixels of 8-bit red, green, blue.
void OverlayOnRgb(const OverlayImage& overlay, uint8_t* rgb, int32_t width, int32_t height);
// Blends the overlay onto the rectangle (x, y, width, height) of the client
// area held at dest (which points at (x, y)) in rows of pitch bytes, in a
// 16-bit (SURFACE_FORMAT_555, SURFACE_FORMAT_565) or 32-bit X, R, G, B format.
void OverlayOnPixels(const OverlayImage& overlay, uint8_t* dest, int32_t pitch, uint32_t format, int32_t x,
                     int32_t y, int32_t width, int32_t height);
