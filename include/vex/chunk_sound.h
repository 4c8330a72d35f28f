// Sound of a movie's chunks outside playback: for programs that export,
// check or analyse a track rather than play it. Each chunk is decoded with the
// decoders and bounds that playback uses (raw bodies copied, delta chunks
// decoded, transform blocks decoded whole); what a broken chunk leaves
// unwritten is silence, and the damage found is reported per chunk.
//
//   VexChunkSound* s = VexChunkSoundOpen(vex, track);
//   for each frame:  VexDecodeFrame(vex);
//                    damage = VexChunkSoundDecode(s, vex->AudioChunk[track],
//                                                 vex->AudioChunkBytes[track], &pcm, &bytes);
//   VexChunkSoundClose(s);
//
// One decoder per track; a transform track carries its state from one chunk
// to the next, so chunks go in frame order. Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vex/export.h"
#include "vex/vex.h"

struct VexChunkSound;

// A decoder for track `track` (0..6) of an open movie, its chunks bounded by
// the movie's frame period and sound lead exactly as playback bounds them.
// Null when the track is absent or unplayable, or memory ran out.
VEX_API VexChunkSound* VexChunkSoundOpen(const Vex* vex, int track);
// A decoder for a track's AudioFormat word alone; without a frame period,
// chunks are bounded as for a period of one second. Null as above.
VEX_API VexChunkSound* VexChunkSoundOpenFormat(uint32_t audioFormat);
VEX_API void VexChunkSoundClose(VexChunkSound* sound);

// The sound's format as decoded: samples per second, 1 or 2 channels,
// 8 (unsigned) or 16 (signed, little-endian) bits; transform tracks are 16-bit.
VEX_API uint32_t VexChunkSoundRate(const VexChunkSound* sound);
VEX_API uint32_t VexChunkSoundChannels(const VexChunkSound* sound);
VEX_API uint32_t VexChunkSoundBits(const VexChunkSound* sound);

// Decodes one chunk: `chunk` points at its u32 length word and `chunkBytes` is
// what the frame holds of it (a null chunk gives nothing). *pcm and *pcmBytes
// receive the sound, owned by `sound` and valid until its next call; a chunk
// need not end on a whole sample frame (transform blocks are given whole).
// Returns the VEX_DAMAGE_SOUND_CUT and VEX_DAMAGE_SOUND_DATA bits of what was
// wrong with the chunk, 0 when nothing (VEX_DAMAGE_SOUND_DATA and no sound
// when memory for it ran out).
VEX_API uint32_t VexChunkSoundDecode(VexChunkSound* sound, const uint8_t* chunk, uint32_t chunkBytes,
                                     const uint8_t** pcm, size_t* pcmBytes);
