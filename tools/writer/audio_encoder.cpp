/*
 * Builds sound chunk bodies and cuts a track's samples into per-frame pieces. DeltaEncode first
 * takes each lane's wrapped difference between consecutive sample frames and counts them into one
 * Huffman tree per lane. It then writes the flag bits, the trees, the first sample frame raw, and
 * every difference through its lane's tree. DeltaAudioBody puts the unpacked size in front, and
 * SplitPcmByFrame works on its own from cumulative time boundaries.
 */
#include "writer/audio_encoder.h"

#include <algorithm>
#include <array>

#include "writer/bit_writer.h"
#include "writer/movie_writer.h"
#include "writer/tree_encoder.h"

namespace vexw {

int SampleFrameBytes(bool stereo, bool sixteen_bit) {
  return (stereo ? 2 : 1) * (sixteen_bit ? 2 : 1);
}

std::vector<uint8_t> RawAudioBody(const std::vector<uint8_t>& pcm) { return pcm; }

bool DeltaEncode(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen_bit,
                 std::vector<uint8_t>* packed) {
  const int frame_bytes = SampleFrameBytes(stereo, sixteen_bit);
  // A trailing partial sample frame rejects the whole input, and `packed` is left untouched.
  if (pcm.size() % frame_bytes) return false;
  const size_t frames = pcm.size() / frame_bytes;
  const int lanes = frame_bytes;  // one byte lane per byte of a sample frame

  // Each lane's difference of frame f from frame f - 1. A 16-bit channel is one
  // value, so the low lane's borrow moves into the high lane.
  std::vector<std::array<uint8_t, 4>> diff(frames > 0 ? frames - 1 : 0);
  const int channels = stereo ? 2 : 1;
  const int width = sixteen_bit ? 2 : 1;
  for (size_t f = 1; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const uint8_t* now = &pcm[f * frame_bytes + c * width];
      const uint8_t* before = now - frame_bytes;
      if (sixteen_bit) {
        // The subtraction wraps modulo 65536 on the whole sample: before 0x00FF and now 0x0100
        // give d = 0x0001, so the low lane gets 0x01 and the high lane 0x00, where byte-wise
        // subtraction would give 0x01 and 0x01.
        const uint16_t d = static_cast<uint16_t>((now[0] | now[1] << 8) - (before[0] | before[1] << 8));
        diff[f - 1][2 * c] = static_cast<uint8_t>(d);
        diff[f - 1][2 * c + 1] = static_cast<uint8_t>(d >> 8);
      } else {
        diff[f - 1][c] = static_cast<uint8_t>(now[0] - before[0]);
      }
    }
  }

  std::vector<ByteTreeEncoder> trees;
  for (int lane = 0; lane < lanes; ++lane) {
    std::vector<uint64_t> counts(256, 0);
    for (const auto& d : diff) ++counts[d[lane]];
    trees.push_back(ByteTreeEncoder::FromCounts(counts));
  }

  BitWriter bits;
  bits.PutBit(1);  // data present
  bits.PutBit(stereo ? 1 : 0);
  bits.PutBit(sixteen_bit ? 1 : 0);
  for (const ByteTreeEncoder& tree : trees) {
    bits.PutBit(1);  // readers skip this bit; we always set it
    tree.Write(bits);
  }
  // With no sample frames, only the flag bits and the trees go out.
  if (frames > 0) {
    // The starting sample frame, right channel first, high byte before low byte.
    for (int c = channels - 1; c >= 0; --c)
      for (int b = width - 1; b >= 0; --b) bits.PutBits(pcm[c * width + b], 8);
    for (const auto& d : diff)
      for (int lane = 0; lane < lanes; ++lane) trees[lane].Encode(bits, d[lane]);
  }
  *packed = bits.Bytes(true);
  return true;
}

bool DeltaAudioBody(const std::vector<uint8_t>& pcm, bool stereo, bool sixteen_bit,
                    std::vector<uint8_t>* body) {
  std::vector<uint8_t> packed;
  if (!DeltaEncode(pcm, stereo, sixteen_bit, &packed)) return false;
  *body = PackedAudioBody(static_cast<uint32_t>(pcm.size()), packed);
  return true;
}

// Boundaries are cumulative: 44100 bytes per second with period 6667 gives boundary(1) = 294014700
// / 100000 = 2940 and boundary(2) = 5880. Each is rounded down to a whole sample frame and capped
// at `whole`.
std::vector<std::vector<uint8_t>> SplitPcmByFrame(const std::vector<uint8_t>& pcm,
                                                  uint32_t bytes_per_second,
                                                  uint32_t frame_period, size_t frame_count,
                                                  int sample_frame_bytes) {
  std::vector<std::vector<uint8_t>> out(frame_count);
  if (frame_count == 0 || sample_frame_bytes <= 0) return out;
  const size_t whole = pcm.size() - pcm.size() % sample_frame_bytes;
  auto boundary = [&](size_t frame) {
    // The product is 64-bit because rate times period times frame index overflows 32 bits.
    const uint64_t bytes = uint64_t{bytes_per_second} * frame_period * frame / 100000;
    return static_cast<size_t>(std::min<uint64_t>(bytes - bytes % sample_frame_bytes, whole));
  };
  for (size_t i = 0; i < frame_count; ++i) {
    const size_t from = boundary(i);
    // Frames whose start is already at `whole` get an empty piece.
    const size_t to = i + 1 == frame_count ? whole : boundary(i + 1);
    out[i].assign(pcm.begin() + from, pcm.begin() + to);
  }
  return out;
}

}  // namespace vexw
