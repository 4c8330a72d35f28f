// BlitterBlit in every mode on arbitrary rectangles, pitches and destination alignments:
// the plain path, the 128-bit fast path and the wide path (where the processor has one)
// must write the same bytes, and none may write outside the destination area, which is
// allocated to the exact byte so that AddressSanitizer sees any store past it.
//
// Input: mode, width, height, source x and y, destination x and y, extra pitch, start
// offset, palette (one of four), then the source pixels (repeated to fill the source).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <vex/blit.h>

#include "blit/cpu.h"
#include "blit/scale.h"

namespace {

const uint32_t kFlags[] = {BLIT_1X, BLIT_DOUBLE, BLIT_INTERLACE, BLIT_SMOOTH,
                           BLIT_1X | BLIT_FORMAT_565, BLIT_DOUBLE | BLIT_FORMAT_555,
                           BLIT_INTERLACE | BLIT_FORMAT_565, BLIT_SMOOTH | BLIT_FORMAT_555};

// One blitter per mode and palette, made once: the 8-bit smoothing table takes
// milliseconds to build, too long to redo for every input.
constexpr int kPalettes = 4;

struct Blitters {
  Blitter* b[8][kPalettes];
  Blitters() {
    for (int p = 0; p < kPalettes; ++p) {
      std::mt19937 rng(static_cast<uint32_t>(p));
      uint8_t palette[768];
      for (auto& v : palette) v = static_cast<uint8_t>(rng());
      for (int i = 0; i < 8; ++i) {
        b[i][p] = BlitterCreate(kFlags[i]);
        if (!b[i][p]) abort();
        BlitterSetPalette(b[i][p], palette, 0);
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  static Blitters blitters;
  Blitter* b = blitters.b[data[0] % 8][data[9] % kPalettes];
  const uint32_t w = 1 + data[1] % 200, h = 1 + data[2] % 6;
  const uint32_t srcX = data[3] % 8, srcY = data[4] % 3, dstX = data[5] % 8, dstY = data[6] % 3;
  const uint32_t extra = data[7] % 64, offset = data[8] % 64;
  data += 10;
  size -= 10;

  const uint32_t mode = b->mode;
  const uint32_t scale = (mode == 0 || mode == 6) ? 1 : 2, bpp = mode >= 6 ? 2 : 1;
  const uint32_t srcW = srcX + w + 1, srcH = srcY + h;
  std::vector<uint8_t> src(size_t(srcW) * srcH);
  for (size_t i = 0; i < src.size(); ++i) src[i] = size ? data[i % size] : static_cast<uint8_t>(i);

  const uint32_t pitch = scale * (dstX + w) * bpp + extra;
  const uint32_t interlaced = (mode == 2 || mode == 8) ? 1 : 0;
  const uint32_t lastRow = scale * (dstY + h) - 1 - interlaced;
  const size_t area = size_t(pitch) * lastRow + size_t(scale) * (dstX + w) * bpp;

  std::vector<std::vector<uint8_t>> results;
  for (uint32_t choice = 0; choice < 3; ++choice) {
    if (SetMmxUse(choice == 0 ? 0 : 1) != (choice == 0 ? 0 : 1)) continue;
    if (SetWideBlitUse(choice == 2 ? 1 : 0) != (choice == 2)) continue;
    std::vector<uint8_t> dst(offset + area, 0x5A);
    BlitterBlit(b, dst.data() + offset, static_cast<int32_t>(pitch), static_cast<int32_t>(dstX),
                static_cast<int32_t>(dstY), src.data(), static_cast<int32_t>(srcW),
                static_cast<int32_t>(srcX), static_cast<int32_t>(srcY), w, h);
    for (uint32_t i = 0; i < offset; ++i) {
      if (dst[i] != 0x5A) abort();
    }
    results.push_back(std::move(dst));
  }
  SetMmxUse(1);
  SetWideBlitUse(1);
  for (size_t i = 1; i < results.size(); ++i) {
    if (results[i] != results[0]) abort();
  }
  return 0;
}
