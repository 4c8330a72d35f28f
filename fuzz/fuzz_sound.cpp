// The sound decoders on arbitrary chunk data: delta chunks straight into a ring
// at any write position, transform blocks one after another into a ring, and
// whole chunks through the export decoder. Every input is an exact-size copy,
// so a read past the packed data trips the sanitizer; the ring is exact-size
// too, so a write past its end does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/chunk_sound.h"
#include "audio/delta_decode.h"
#include "audio/transform_codec.h"

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// An exact-size heap copy of the packed bytes (4-byte aligned, as chunk data is).
std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(p.get(), data, size);
  return p;
}

// Header: ring size (u16, 1..65536), write offset (u16), bytes to write (u32).
void FuzzDelta(const uint8_t* data, size_t size) {
  if (size < 8) return;
  const uint32_t ringSize = Le16(data) + 1;
  const uint32_t offset = Le16(data + 2) % ringSize;
  const uint32_t n = Le32(data + 4) % (4 * ringSize + 1);
  data += 8;
  size -= 8;
  std::vector<uint8_t> ring(ringSize, 0xA5);
  std::vector<uint32_t> trees(kDeltaTreeAreaBytes / 4);
  auto packed = Copy(data, size);
  const uint32_t written = DeltaDecode(packed.get(), size, n, reinterpret_cast<uint8_t*>(trees.data()),
                                       ring.data(), ring.data() + ring.size(), ring.data() + offset);
  if (written > n) abort();  // more than asked for would overwrite unplayed sound
}

// Header: rate (u24), channels byte, ring size (u16 x 4).
void FuzzTransform(const uint8_t* data, size_t size) {
  if (size < 6) return;
  static const uint32_t kRates[] = {8000, 11025, 22050, 44100, 48000, 1, 4000000};
  uint32_t rate = data[0] < 7 ? kRates[data[0]] : Le32(data) & 0xFFFFFFu;
  const uint32_t channels = data[3] & 3;
  const uint32_t ringSize = 4 * (Le16(data + 4) + 1);
  data += 6;
  size -= 6;
  TransformState* state = TransformCreate(rate, channels);
  if (!state) return;
  std::vector<uint8_t> ring(ringSize);
  uint32_t w = 0;
  auto packed = Copy(data, size);
  const uint8_t* p = packed.get();
  size_t left = size;
  for (int blocks = 0; blocks < 256; ++blocks) {
    TransformBlockResult r;
    if (!TransformDecodeBlock(state, p, left, &r)) break;
    // A block claims whole words of what was there (or all of a ragged end),
    // and yields N - L samples.
    if (r.DataBytes == 0 || r.DataBytes > left || (r.DataBytes % 4 && r.DataBytes != left)) {
      std::fprintf(stderr, "block %d claims %u of %zu bytes\n", blocks, r.DataBytes, left);
      abort();
    }
    if (r.ByteCount != 2 * (state->BlockSize - state->OverlapLength)) abort();
    const uint8_t* s = reinterpret_cast<const uint8_t*>(r.Samples);
    for (uint32_t i = 0; i < r.ByteCount; ++i) {
      ring[w] = s[i];
      if (++w == ringSize) w = 0;
    }
    p += r.DataBytes;
    left -= r.DataBytes;
  }
  TransformFree(state);
}

// Header: the track's AudioFormat word; the rest is one chunk as a frame holds it.
void FuzzChunk(const uint8_t* data, size_t size) {
  if (size < 4) return;
  uint32_t format = Le32(data) | (1u << 30);
  data += 4;
  size -= 4;
  // The chunk's own unpacked-size word may claim gigabytes; the export
  // decoder must not take it at its word.
  ChunkSoundDecoder decoder;
  if (!decoder.Init(format)) return;
  auto chunk = Copy(data, size);
  std::vector<uint8_t> out;
  decoder.Decode(chunk.get(), static_cast<uint32_t>(size), &out);
  decoder.Decode(chunk.get(), static_cast<uint32_t>(size), &out);  // a second chunk carries on
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0: FuzzDelta(data + 1, size - 1); break;
    case 1: FuzzTransform(data + 1, size - 1); break;
    default: FuzzChunk(data + 1, size - 1); break;
  }
  return 0;
}
