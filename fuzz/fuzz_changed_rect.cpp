// VexNextChangedRect after arbitrary change maps: the strip walk and the
// rectangle merging must stay inside the map, stop, and hand out only
// rectangles that lie inside the picture's place in the target buffer.
//
// Input: width, height (in blocks), row mode, target offset, then per round a
// mode byte and the map's bytes (its end byte included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <vex/vex.h>

#include "movie/decode_target.h"
#include "writer/video_encoder.h"

namespace {

const std::vector<uint8_t>& MovieOfSize(uint32_t width, uint32_t height) {
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> cache;
  auto& movie = cache[{width, height}];
  if (movie.empty()) {
    vexw::Picture p;
    p.width = width;
    p.height = height;
    p.pixels.assign(static_cast<size_t>(width) * height, 1);
    p.palette.fill(0);
    std::string error;
    if (!vexw::EncodePictures({p}, vexw::EncodeOptions{}, &movie, &error)) abort();
  }
  return movie;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t width = 4 * (1 + data[0] % 128);
  const uint32_t height = 4 * (1 + data[1] % 64);
  static const uint32_t kRowModes[] = {0, OPEN_FORCE_INTERLACED, OPEN_FORCE_DOUBLED, OPEN_FORCE_PLAIN_ROWS};
  const uint32_t rowMode = kRowModes[data[2] & 3];
  const bool bottomUp = data[2] & 4;
  const int32_t tx = data[3] % 17, ty = data[4] % 9;
  data += 5;
  size -= 5;

  std::vector<uint8_t> image = MovieOfSize(width, height);
  Vex* vex = VexOpenMemory(image.data(), image.size(), OPEN_NO_LATE_SKIP | rowMode, -1);
  if (!vex) abort();
  const int32_t bufW = static_cast<int32_t>(vex->Width) + 20;
  const int32_t bufH = static_cast<int32_t>(vex->Height) + 10;
  std::vector<uint8_t> pixels(static_cast<size_t>(bufW) * bufH);
  VexSetDecodeTarget(vex, tx, ty, bufW, bufH, pixels.data(), bottomUp ? TARGET_BOTTOM_UP : TARGET_8BIT);
  for (int round = 0; round < 8 && size > 0; ++round) {
    VexDecodeFrame(vex);
    const int mode = data[0] % 3;
    ++data;
    --size;
    DecodeTarget* t = vex->Target;
    // The groups only: the decoder always leaves the end byte 0.
    const size_t groups = t->MapBytes - 1;
    const size_t take = size < groups ? size : groups;
    std::memcpy(t->Map, data, take);
    data += take;
    size -= take;
    uint32_t rects = 0;
    while (VexNextChangedRect(vex, mode)) {
      // Each rectangle covers at least one strip, and a group makes at most
      // one strip per picture row it touches (the palette's empty one aside).
      if (++rects > (t->MapBytes + 2) * (64 / vex->Width + 2)) abort();
      const int32_t x = vex->ChangedX, y = vex->ChangedY, w = vex->ChangedW, h = vex->ChangedH;
      if (w == 0 && h == 0 && x == 0 && y == 0) continue;
      if (w <= 0 || h <= 0) abort();
      if (x < tx || y < ty) abort();
      if (x + w > tx + static_cast<int32_t>(vex->Width)) abort();
      if (y + h > ty + static_cast<int32_t>(vex->Height)) abort();
    }
  }
  VexClose(vex);
  return 0;
}
