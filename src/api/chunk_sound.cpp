// The public face of ChunkSoundDecoder (vex/chunk_sound.h).
#include <vex/chunk_sound.h>

#include <vector>

#include "api/no_memory.h"
#include "audio/chunk_sound.h"

// The pointer handed out by VexChunkSoundDecode points into pcm, so it stays valid only until the
// next decode on the same sound or its close.
struct VexChunkSound {
  ChunkSoundDecoder decoder;
  std::vector<uint8_t> pcm;
};

namespace {
// Allocates without throwing, then runs init on the new decoder; returns null when the allocation
// fails or init returns false, deleting the half-made object so nothing leaks.
template <typename Init>
VexChunkSound* Make(Init init) {
  VexChunkSound* sound = new (std::nothrow) VexChunkSound;
  if (sound && !init(sound->decoder)) {
    delete sound;
    return nullptr;
  }
  return sound;
}
}  // namespace

VexChunkSound* VexChunkSoundOpen(const Vex* vex, int track) {
  return Make([&](ChunkSoundDecoder& d) { return d.Init(vex, track); });
}

VexChunkSound* VexChunkSoundOpenFormat(uint32_t audioFormat) {
  return Make([&](ChunkSoundDecoder& d) { return d.Init(audioFormat); });
}

void VexChunkSoundClose(VexChunkSound* sound) { delete sound; }

uint32_t VexChunkSoundRate(const VexChunkSound* sound) { return sound ? sound->decoder.Rate() : 0; }
uint32_t VexChunkSoundChannels(const VexChunkSound* sound) {
  return sound ? (sound->decoder.IsStereo() ? 2 : 1) : 0;
}
uint32_t VexChunkSoundBits(const VexChunkSound* sound) { return sound ? (sound->decoder.Is16Bit() ? 16 : 8) : 0; }

// Both outputs are cleared first, so every early return (including a null sound, which returns 0)
// leaves the caller with null and 0 rather than an earlier chunk's buffer.
uint32_t VexChunkSoundDecode(VexChunkSound* sound, const uint8_t* chunk, uint32_t chunkBytes, const uint8_t** pcm,
                             size_t* pcmBytes) {
  if (pcm) *pcm = nullptr;
  if (pcmBytes) *pcmBytes = 0;
  if (!sound) return 0;
  sound->pcm.clear();
  uint32_t damage = 0;
  // A chunk's sound is bounded by the track's limit, but a shortage of memory
  // still must not end the caller's program.
  VEX_TRY { damage = sound->decoder.Decode(chunk, chunkBytes, &sound->pcm); }
  // On a memory shortage the partial output is dropped and the chunk is reported as broken sound
  // data, so the caller gets empty PCM and a damage bit instead of an exception.
  VEX_CATCH_NO_MEMORY {
    sound->pcm.clear();
    return VEX_DAMAGE_SOUND_DATA;
  }
  if (pcm) *pcm = sound->pcm.data();
  if (pcmBytes) *pcmBytes = sound->pcm.size();
  return damage;
}
