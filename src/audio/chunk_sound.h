// Decodes a track's chunks outside playback (the tools' sound export), with
// the same decoders and the same rules as the frame decoding puts into a
// ring: raw bodies copied, delta chunks decoded, transform blocks decoded
// whole; whatever a broken chunk leaves unwritten is silence.
#pragma once

#include <cstdint>
#include <vector>

struct TransformState;

struct ChunkSoundDecoder {
  uint32_t Format = 0;  // the track's AudioFormat word
  TransformState* Transform = nullptr;
  alignas(4) uint8_t Trees[8192];

  ChunkSoundDecoder() = default;
  ChunkSoundDecoder(const ChunkSoundDecoder&) = delete;
  ChunkSoundDecoder& operator=(const ChunkSoundDecoder&) = delete;
  ~ChunkSoundDecoder();

  // False when the format word marks no playable track.
  bool Init(uint32_t format);
  // True for 16-bit output (transform tracks always are).
  bool Is16Bit() const;
  bool IsStereo() const;
  uint32_t Rate() const;
  // Appends the sound of one chunk (chunk points at its u32 length word;
  // chunkBytes is what the frame holds of it).
  void Decode(const uint8_t* chunk, uint32_t chunkBytes, std::vector<uint8_t>* out);
};
