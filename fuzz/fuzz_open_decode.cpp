// Opens arbitrary bytes as a movie image of exactly their size and decodes every
// frame into 8-bit and 16-bit targets, in the file's row mode and forced ones.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vex/vex.h>

namespace {

void DecodeAll(const uint8_t* data, size_t size, uint32_t rowMode, uint32_t format) {
  Vex* vex = VexOpenMemory(data, size, OPEN_NO_LATE_SKIP | rowMode, -1);
  if (!vex) return;
  // Cap the picture so a hostile header cannot ask for gigabytes.
  if (static_cast<uint64_t>(vex->Width) * vex->Height > 2048u * 2048u) {
    VexClose(vex);
    return;
  }
  int bpp = format == TARGET_8BIT ? 1 : 2;
  int pitch = static_cast<int>(vex->Width) * bpp;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * vex->Height);
  VexSetDecodeTarget(vex, 0, 0, pitch, static_cast<int32_t>(vex->Height), pixels.data(), format);
  uint32_t frames = vex->FrameCount + 2;
  if (frames > 64) frames = 64;
  for (uint32_t i = 0; i < frames; ++i) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, static_cast<int>(i % 3))) {
    }
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end trips the sanitizer.
  std::vector<uint8_t> image(data, data + size);
  DecodeAll(image.data(), image.size(), 0, TARGET_8BIT);
  DecodeAll(image.data(), image.size(), OPEN_FORCE_INTERLACED, TARGET_565);
  DecodeAll(image.data(), image.size(), OPEN_FORCE_DOUBLED, TARGET_555 | TARGET_BOTTOM_UP);
  return 0;
}
