// Encoder of the transform sound codec: blocks of N interleaved samples taken
// every N - N/16 samples, their spectrum split into critical bands, one gain
// per band and each value quantised to a small signed integer.
//
// The decoder's first block is not cross-faded and every later block fades
// its first N/16 samples in from the previous block's last N/16, so blocks
// that each reproduce their own input join seamlessly.
#ifndef VEX_WRITER_TRANSFORM_ENCODER_H_
#define VEX_WRITER_TRANSFORM_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexw {

struct TransformEncoderOptions {
  // The largest quantised magnitude in a band: the band's gain is chosen so
  // that its loudest value lands near this level. Higher is closer to the
  // input and costs more bits (about one bit per value per doubling).
  int band_levels = 48;
};

class TransformEncoder {
 public:
  TransformEncoder(uint32_t rate, int channels, TransformEncoderOptions options = {});

  uint32_t block_size() const { return n_; }           // N, all channels counted
  uint32_t overlap() const { return n_ / 16; }         // L
  uint32_t hop() const { return n_ - n_ / 16; }        // samples a block yields
  uint32_t band_count() const { return band_count_; }  // as the decoder computes it

  // One block from `count` interleaved samples (those past count are taken as
  // 0; at most N are used). The result is padded to a multiple of 4 bytes.
  std::vector<uint8_t> EncodeBlock(const int16_t* samples, size_t count) const;

  // A whole track as a sequence of blocks, block k starting at sample k x hop.
  std::vector<std::vector<uint8_t>> EncodeStream(const std::vector<int16_t>& samples) const;

 private:
  int channels_;
  uint32_t n_;
  uint32_t band_count_;
  uint32_t band_edges_[26];
  TransformEncoderOptions options_;
};

// The 29-bit packed form of v (exponent bits 0-4, mantissa 5-27, sign 28),
// the nearest representable value; magnitudes past the largest are clipped.
uint32_t PackFloat29(double v);

// Chunk bodies of a transform-coded track (u32 unpacked size, then whole
// blocks), one per frame: frame i carries the blocks that bring the decoded
// sound up to what is due after i + 1 frame periods (period in 10-microsecond
// units; 0 puts everything in frame 0). The last frame takes every block left.
// Frames that need no block get no chunk.
std::vector<std::optional<std::vector<uint8_t>>> TransformAudioBodies(
    const std::vector<int16_t>& samples, uint32_t rate, int channels, uint32_t frame_period,
    size_t frame_count, TransformEncoderOptions options = {});

}  // namespace vexw

#endif  // VEX_WRITER_TRANSFORM_ENCODER_H_
