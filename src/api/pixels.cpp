// The 8-bit picture in the caller's pixel format, at the displayed height.
#include <cstring>

#include "api/api_decoder.h"

namespace vexapi {

namespace {

// The caller's rows need not be aligned for T: pixels are stored bytewise.
template <typename T>
void MapRow(const uint8_t* src, const uint8_t* blankIndex, uint32_t width, const T* lut, uint8_t* dst) {
  if (!src) {
    const T v = lut[*blankIndex];
    for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + sizeof(T) * x, &v, sizeof(T));
    return;
  }
  for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + sizeof(T) * x, &lut[src[x]], sizeof(T));
}

}  // namespace

void ConvertPicture(const uint8_t* picture, uint32_t width, uint32_t storedHeight, vex_row_mode rows,
                    const uint8_t* palette, void* pixels, ptrdiff_t pitch, vex_pixel_format format) {
  const uint32_t shown = rows == VEX_ROWS_PLAIN ? storedHeight : storedHeight * 2;
  uint32_t lut32[256];
  uint16_t lut16[256];
  for (int i = 0; i < 256; ++i) {
    const uint32_t r = palette[3 * i], g = palette[3 * i + 1], b = palette[3 * i + 2];
    // Byte order in memory R,G,B,A or B,G,R,A, whatever the host's word order.
    uint8_t px[4] = {uint8_t(r), uint8_t(g), uint8_t(b), 255};
    if (format == VEX_PIXEL_BGRA8888) {
      px[0] = uint8_t(b);
      px[2] = uint8_t(r);
    }
    std::memcpy(&lut32[i], px, 4);
    lut16[i] = static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
  }
  static const uint8_t kBlank = 0;  // rows an interlaced movie never writes hold index 0
  auto* base = static_cast<uint8_t*>(pixels);
  for (uint32_t y = 0; y < shown; ++y) {
    const uint8_t* src;
    if (rows == VEX_ROWS_PLAIN) {
      src = picture + static_cast<size_t>(y) * width;
    } else if (rows == VEX_ROWS_DOUBLED) {
      src = picture + static_cast<size_t>(y / 2) * width;
    } else {
      src = (y & 1) ? nullptr : picture + static_cast<size_t>(y / 2) * width;
    }
    uint8_t* dst = base + static_cast<ptrdiff_t>(y) * pitch;
    switch (format) {
      case VEX_PIXEL_RGBA8888:
      case VEX_PIXEL_BGRA8888:
        MapRow<uint32_t>(src, &kBlank, width, lut32, dst);
        break;
      case VEX_PIXEL_RGB565:
        MapRow<uint16_t>(src, &kBlank, width, lut16, dst);
        break;
      case VEX_PIXEL_INDEX8:
        if (src) {
          std::memcpy(dst, src, width);
        } else {
          std::memset(dst, kBlank, width);
        }
        break;
      case VEX_PIXEL_RGB24:
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* c = palette + 3 * (src ? src[x] : kBlank);
          dst[3 * x] = c[0];
          dst[3 * x + 1] = c[1];
          dst[3 * x + 2] = c[2];
        }
        break;
    }
  }
}

}  // namespace vexapi
