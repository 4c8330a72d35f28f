// Sound chunk bodies for the frames of a movie: raw samples, or the delta coding in
// which each sample frame is the previous one plus one Huffman-coded difference byte
// per byte lane, every chunk carrying its own trees and starting sample.
//
// A body goes into FrameParts::audio (or AudioTrackInput::chunks); the frame
// assembly adds the chunk's u32 length.
#ifndef VEX_WRITER_AUDIO_ENCODER_H_
#define VEX_WRITER_AUDIO_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexw {

// Bytes of one sample frame: 1 (8-bit mono), 2 (16-bit mono or 8-bit stereo) or 4.
int SampleFrameBytes(bool stereo, bool sixteen_bit);

// Body of a chunk for an unpacked track: the samples themselves (8-bit unsigned or
// 16-bit signed little-endian, stereo interleaved left first).
std::vector<uint8_t> RawAudioBody(const std::vector<uint8_t>& pcm);

// The delta-coded bit stream of `pcm` (without the unpacked-size word), padded to a
// multiple of 4 bytes. Lanes: 8-bit mono: the sample; 16-bit mono: low, high byte;
// 8-bit stereo: left, right; 16-bit stereo: left low, left high, right low, right
// high. False when `pcm` is not a whole number of sample frames.
bool DeltaEncode(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen_bit,
                 std::vector<uint8_t>* packed);

// Body of a chunk for a delta-coded track: u32 unpacked size, then DeltaEncode's bytes.
bool DeltaAudioBody(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen_bit,
                    std::vector<uint8_t>* body);

// Cuts a track's samples into per-frame pieces: frame i gets the sound due between
// i and i + 1 frame periods (period in units of 10 microseconds), in whole sample
// frames, the cumulative sum rounded down so that no drift builds up. The last frame
// also takes whatever sound is left; frames past the end of the sound get nothing.
std::vector<std::vector<uint8_t>> SplitPcmByFrame(const std::vector<uint8_t>& pcm,
                                                  uint32_t bytes_per_second,
                                                  uint32_t frame_period, size_t frame_count,
                                                  int sample_frame_bytes);

}  // namespace vexw

#endif  // VEX_WRITER_AUDIO_ENCODER_H_
