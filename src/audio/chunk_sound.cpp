/*
 * Decodes sound chunks one at a time and appends them to a byte vector, with no ring, driver or
 * clock. Init sets the format, the size cap from ChunkSoundLimit and, for transform-coded sound, a
 * transform decoder; Decode can only be used after Init succeeds. Chunks follow the movie player's
 * layout: a 4-byte length word, then for packed sound a 4-byte unpacked size. Decode returns the
 * same damage bits as the per-frame path.
 */
#include "audio/chunk_sound.h"

#include <cstring>

#include <vex/vex.h>

#include "audio/audio_track.h"
#include "audio/delta_decode.h"
#include "audio/transform_codec.h"

namespace {
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

ChunkSoundDecoder::~ChunkSoundDecoder() { TransformFree(Transform); }

namespace {
uint32_t BytesPerSecond(uint32_t format) {
  return (format & kAudioRateMask) * ((format & kAudioStereo) ? 2 : 1) * (AudioFormatIs16Bit(format) ? 2 : 1);
}
}  // namespace

// Runs the format set-up, then tightens the limit with the movie's frame period and the track's
// lead, rounded down to 4.
bool ChunkSoundDecoder::Init(const Vex* vex, int t) {
  if (!vex || t < 0 || t > 6) return false;
  if (!Init(vex->AudioFormat[t])) return false;
  Limit = ChunkSoundLimit(BytesPerSecond(Format), vex->FramePeriod, vex->AudioLead[t] & ~3u);
  return true;
}

bool ChunkSoundDecoder::Init(uint32_t format) {
  TransformFree(Transform);
  Transform = nullptr;
  Format = format;
  // Without a movie, the limit assumes a one-second period and a one-second lead: 44100 bytes per
  // second gives 88200 + 44100 + 44100 = 176400.
  Limit = ChunkSoundLimit(BytesPerSecond(format), 100000, BytesPerSecond(format));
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

// Appends the chunk's sound to out and returns damage bits. An unpacked body is copied whole;
// packed sound adds at least its unpacked size, with silence filling any part not decoded.
uint32_t ChunkSoundDecoder::Decode(const uint8_t* chunk, uint32_t chunkBytes, std::vector<uint8_t>* out) {
  if (!chunk || chunkBytes < 4) return 0;
  uint32_t len = Le32(chunk);
  if (len > chunkBytes) len = chunkBytes;
  if (len < 4) return 0;
  const uint8_t* body = chunk + 4;
  const uint32_t bodyBytes = len - 4;
  const uint8_t silence = Is16Bit() ? 0x00 : 0x80;
  if (!(Format & kAudioPacked)) {
    out->insert(out->end(), body, body + bodyBytes);
    return 0;
  }
  if (bodyBytes < 4) return 0;
  uint32_t damage = 0;
  uint32_t n = Le32(body);
  if (n > Limit) {
    n = Limit;
    damage |= VEX_DAMAGE_SOUND_CUT;
  }
  const uint8_t* packed = body + 4;
  size_t left = bodyBytes - 4;
  // An unpacked size of 0 adds nothing.
  if (n == 0) return damage;
  const size_t at = out->size();
  if (Transform) {
    uint32_t produced = 0;
    while (produced < n) {
      TransformBlockResult block;
      if (!TransformDecodeBlock(Transform, packed, left, &block)) {
        damage |= VEX_DAMAGE_SOUND_DATA;
        break;
      }
      packed += block.DataBytes;
      left -= block.DataBytes;
      const uint8_t* s = reinterpret_cast<const uint8_t*>(block.Samples);
      out->insert(out->end(), s, s + block.ByteCount);
      produced += block.ByteCount;
    }
    // Transform blocks may overshoot n, and a decode that broke off is padded with silence up to
    // n.
    if (produced < n) out->resize(at + n, silence);
    return damage;
  }
  // The target is filled with silence first, so whatever the delta decoder leaves unwritten stays
  // silent.
  out->resize(at + n, silence);
  uint8_t* start = out->data() + at;
  uint32_t written = DeltaDecode(packed, left, n, Trees, start, start + n, start);
  if (written != 0 && written < n) damage |= VEX_DAMAGE_SOUND_DATA;
  return damage;
}
