/*
 * Turns an opened movie's header into the MovieLike properties a new movie must keep, and converts
 * a sound track to a wanted layout. LikeFromMovie takes the version from the magic, halves the
 * stored height when the handle doubles rows, and reads each playable track's rate, channels,
 * sample width and codec. ConformSound reads the track in pieces of 4096 sample frames and widens
 * each sample to 16 bits. It then mixes or copies the channels, resamples if the rate differs, and
 * writes the wanted sample width into a spool that replaces the track's pcm.
 */
#include "encoder/encode_like.h"

#include <vex/vex.h>

#include <algorithm>
#include <memory>

#include "media/sound_resampler.h"
#include "media/spill_file.h"

namespace vexenc {

MovieLike LikeFromMovie(const Vex* vex, const std::string& name) {
  MovieLike m;
  m.name = name;
  // Only a '2' at Magic[3] gives version 2; any other value gives 4.
  m.version = vex->Magic[3] == '2' ? 2 : 4;
  m.width = vex->Width;
  const bool doubled_height = (vex->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED)) != 0;
  m.height = doubled_height ? vex->Height / 2 : vex->Height;
  m.frame_rate = vex->FrameRate;
  m.ring_frame = (vex->HeaderFlags & kHeaderRingFrame) != 0;
  const uint32_t rows = vex->HeaderFlags & (kHeaderInterlaced | kHeaderDoubled);
  // With both row bits set the row mode is 0, and both_row_bits records the case.
  m.row_mode = rows == kHeaderInterlaced ? vexw::kFlagYInterlaced : rows == kHeaderDoubled ? vexw::kFlagYDoubled : 0;
  m.both_row_bits = rows == (kHeaderInterlaced | kHeaderDoubled);
  for (int t = 0; t < 7; ++t) {
    const uint32_t f = vex->AudioFormat[t];
    if (!VexTrackPlayable(f)) continue;
    LikeTrack lt;
    lt.number = t;
    lt.rate = f & kAudioRateMask;
    lt.stereo = (f & kAudioStereo) != 0;
    lt.sixteen_bit = AudioFormatIs16Bit(f);
    // An unpacked format is raw; a packed one is transform when the transform bit is set and delta
    // otherwise.
    lt.codec = !(f & kAudioPacked) ? SoundCodec::kRaw : (f & kAudioTransform) ? SoundCodec::kTransform
                                                                             : SoundCodec::kDelta;
    lt.lead = vex->AudioLead[t];
    lt.format = f;
    m.tracks.push_back(lt);
  }
  m.busiest_second_bytes = vex->BusiestSecondBytes;
  return m;
}

std::string TrackLayoutText(uint32_t rate, bool sixteen_bit, bool stereo, SoundCodec codec) {
  return std::to_string(rate) + " Hz " + (sixteen_bit ? "16" : "8") + "-bit " + (stereo ? "stereo " : "mono ") +
         SoundCodecName(codec);
}

bool ConformSound(SoundTrack* track, uint32_t rate, bool stereo, bool sixteen_bit, std::string* why) {
  SoundTrack& t = *track;
  // A track already in the wanted layout is returned untouched.
  if (t.rate == rate && t.stereo == stereo && t.sixteen_bit == sixteen_bit) return true;
  const int in_channels = t.stereo ? 2 : 1, channels = stereo ? 2 : 1;
  const size_t in_frame = size_t(in_channels) * (t.sixteen_bit ? 2 : 1);
  vexmedia::SoundResampler resampler;
  if (rate != t.rate) {
    vexmedia::SoundResampler::Input in;
    in.rate = static_cast<int>(t.rate);
    // The resampler is given the output channel count, since channels are mixed before resampling.
    in.channels = channels;
    if (!resampler.Open(in, rate, channels, why)) return false;
  }
  auto spool = std::make_shared<vexmedia::SampleSpool>();
  std::vector<uint8_t> bytes, out;
  std::vector<int16_t> samples, resampled;
  auto keep = [&](const std::vector<int16_t>& s) {
    out.clear();
    for (int16_t v : s) {
      if (sixteen_bit) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
      } else {
        // 8-bit output keeps the high byte, offset by 128: -32768 becomes 0 and 0 becomes 128.
        out.push_back(static_cast<uint8_t>((v >> 8) + 128));
      }
    }
    return spool->Append(out.data(), out.size(), why);
  };
  // A torn trailing sample frame is left out; for 16-bit stereo input, 10 bytes give 2 frames.
  const uint64_t frames = t.bytes() / in_frame;
  constexpr uint64_t kPiece = 4096;
  for (uint64_t at = 0; at < frames; at += kPiece) {
    const size_t n = static_cast<size_t>(std::min(kPiece, frames - at));
    bytes.resize(n * in_frame);
    if (!t.Read(at * in_frame, bytes.data(), bytes.size(), why)) return false;
    samples.clear();
    for (size_t i = 0; i < n; ++i) {
      int v[2];
      for (int c = 0; c < in_channels; ++c) {
        const size_t k = i * in_channels + c;
        // 8-bit unsigned input is centred and scaled, so 200 becomes 72 x 256 = 18432.
        v[c] = t.sixteen_bit ? static_cast<int16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8) : (bytes[k] - 128) * 256;
      }
      if (in_channels == 2 && channels == 1) {
        // Stereo into mono averages the two sides: 1000 and -3000 give -1000.
        samples.push_back(static_cast<int16_t>((v[0] + v[1]) / 2));
      } else {
        for (int c = 0; c < channels; ++c) samples.push_back(static_cast<int16_t>(v[in_channels == 2 ? c : 0]));
      }
    }
    if (!resampler.is_open()) {
      if (!keep(samples)) return false;
      continue;
    }
    // The 16-bit samples are handed over as bytes, n sample frames at a time.
    const uint8_t* in = reinterpret_cast<const uint8_t*>(samples.data());
    if (!resampler.Convert(&in, static_cast<int>(n), &resampled, why) || !keep(resampled)) return false;
  }
  // What the filter still holds.
  if (resampler.is_open() && (!resampler.Convert(nullptr, 0, &resampled, why) || !keep(resampled))) return false;
  t.rate = rate;
  t.stereo = stereo;
  t.sixteen_bit = sixteen_bit;
  t.pcm.clear();
  // With pcm cleared and the spool in place, SoundTrack::Read serves the converted samples from
  // the spool.
  t.spool = std::move(spool);
  return true;
}

}  // namespace vexenc
