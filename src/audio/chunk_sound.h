// Decodes a track's chunks outside playback (the tools' sound export), with
// the same decoders and the same rules as the frame decoding puts into a
// ring: raw bodies copied, delta chunks decoded, transform blocks decoded
// whole; whatever a broken chunk leaves unwritten is silence.
#pragma once

#include <cstdint>
#include <vector>

struct TransformState;
struct Vex;

struct ChunkSoundDecoder {
  uint32_t Format = 0;  // the track's AudioFormat word
  TransformState* Transform = nullptr;
  alignas(4) uint8_t Trees[8192];

  ChunkSoundDecoder() = default;
  ChunkSoundDecoder(const ChunkSoundDecoder&) = delete;
  ChunkSoundDecoder& operator=(const ChunkSoundDecoder&) = delete;
  ~ChunkSoundDecoder();

  // Most bytes one packed chunk unpacks to (see ChunkSoundLimit).
  uint32_t Limit = 0;

  // False when the format word marks no playable track. Without the movie's
  // frame period, chunks are bounded as for a period of one second.
  bool Init(uint32_t format);
  // The same for track t of an open movie, bounded by its own frame period and
  // sound lead exactly as playback bounds them.
  bool Init(const Vex* vex, int t);
  // True for 16-bit output (transform tracks always are).
  bool Is16Bit() const;
  bool IsStereo() const;
  uint32_t Rate() const;
  // Appends the sound of one chunk (chunk points at its u32 length word;
  // chunkBytes is what the frame holds of it). Returns the VEX_DAMAGE_* bits of
  // what was wrong with it (VEX_DAMAGE_SOUND_CUT, VEX_DAMAGE_SOUND_DATA), 0 when nothing.
  uint32_t Decode(const uint8_t* chunk, uint32_t chunkBytes, std::vector<uint8_t>* out);
};
