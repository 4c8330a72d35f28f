#include "audio/chunk_sound.h"

#include <cstring>

#include <vex/vex.h>

#include "audio/delta_decode.h"
#include "audio/transform_codec.h"

namespace {
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// A chunk is one frame's sound, and playback's ring holds two frames and a
// second more; a size word past this is damage, and taking it at its word
// would have one frame allocate gigabytes. The excess is cut, as playback
// cuts what its ring cannot take.
constexpr uint32_t kMaxChunkSound = 16u << 20;
}  // namespace

ChunkSoundDecoder::~ChunkSoundDecoder() { TransformFree(Transform); }

bool ChunkSoundDecoder::Init(uint32_t format) {
  TransformFree(Transform);
  Transform = nullptr;
  Format = format;
  if (!VexTrackPlayable(format)) return false;
  if (format & kAudioTransform) {
    Transform = TransformCreate(format & kAudioRateMask, (format & kAudioStereo) ? 2 : 1);
    if (!Transform) return false;
  }
  return true;
}

bool ChunkSoundDecoder::Is16Bit() const {
  return AudioFormatIs16Bit(Format);
}
bool ChunkSoundDecoder::IsStereo() const { return (Format & kAudioStereo) != 0; }
uint32_t ChunkSoundDecoder::Rate() const { return Format & kAudioRateMask; }

void ChunkSoundDecoder::Decode(const uint8_t* chunk, uint32_t chunkBytes, std::vector<uint8_t>* out) {
  if (!chunk || chunkBytes < 4) return;
  uint32_t len = Le32(chunk);
  if (len > chunkBytes) len = chunkBytes;
  if (len < 4) return;
  const uint8_t* body = chunk + 4;
  const uint32_t bodyBytes = len - 4;
  const uint8_t silence = Is16Bit() ? 0x00 : 0x80;
  if (!(Format & kAudioPacked)) {
    out->insert(out->end(), body, body + bodyBytes);
    return;
  }
  if (bodyBytes < 4) return;
  const uint32_t n = Le32(body) < kMaxChunkSound ? Le32(body) : kMaxChunkSound;
  const uint8_t* packed = body + 4;
  size_t left = bodyBytes - 4;
  if (n == 0) return;
  const size_t at = out->size();
  if (Transform) {
    uint32_t produced = 0;
    while (produced < n) {
      TransformBlockResult block;
      if (!TransformDecodeBlock(Transform, packed, left, &block)) break;
      packed += block.DataBytes;
      left -= block.DataBytes;
      const uint8_t* s = reinterpret_cast<const uint8_t*>(block.Samples);
      out->insert(out->end(), s, s + block.ByteCount);
      produced += block.ByteCount;
    }
    if (produced < n) out->resize(at + n, silence);
    return;
  }
  out->resize(at + n, silence);
  uint8_t* start = out->data() + at;
  DeltaDecode(packed, left, n, Trees, start, start + n, start);
}
