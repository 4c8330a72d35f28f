/*
 * Mixes several tracks into one sound. AddTrack records each track's rate, channels and sample
 * width and raises the mix rate and channel count to the highest seen. The first Push or Pull
 * freezes the list and builds one converter per track, giving 16-bit samples at the mix rate while
 * keeping the track's own channel count. Push converts a track's bytes into its pending buffer;
 * Pull sums the pending frames of all tracks, clamps them to 16 bits and appends little-endian
 * bytes.
 */
#include "media/sound_mix.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vexmedia {

struct SoundMix::State {
  struct Track {
    uint32_t rate = 0;
    int channels = 1;
    bool sixteenBit = false;
    SwrContext* swr = nullptr;
    // Samples converted but not yet mixed; Pull removes what it mixes from the front.
    std::vector<int16_t> pending;  // converted, at the mix rate, own channel count
  };
  std::vector<Track> tracks;
  bool started = false;
  uint32_t rate = 0;
  int channels = 1;

  ~State() {
    for (Track& t : tracks) swr_free(&t.swr);
  }

  bool Start(std::string* error) {
    for (Track& t : tracks) {
      AVChannelLayout layout;
      av_channel_layout_default(&layout, t.channels);
      // Input and output share one layout, so only rate and sample format change here; widening
      // mono to stereo happens in Pull.
      int r = swr_alloc_set_opts2(&t.swr, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(rate), &layout,
                                  t.sixteenBit ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8,
                                  static_cast<int>(t.rate), 0, nullptr);
      av_channel_layout_uninit(&layout);
      if (r < 0 || swr_init(t.swr) < 0) {
        *error = "cannot convert the sound for mixing";
        return false;
      }
    }
    started = true;
    return true;
  }

  bool Convert(Track& t, const uint8_t* pcm, int samples, std::string* error) {
    // `room` is an upper bound in frames for the given input plus what the converter holds, so the
    // buffer grows by room times the channel count.
    const int room = swr_get_out_samples(t.swr, samples);
    if (room < 0) {
      *error = "sound conversion failed";
      return false;
    }
    const size_t old = t.pending.size();
    t.pending.resize(old + static_cast<size_t>(room) * t.channels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(t.pending.data() + old)};
    const uint8_t* in[1] = {pcm};
    // A count of zero passes null input, which makes swresample flush its buffered tail.
    int got = swr_convert(t.swr, out, room, samples ? in : nullptr, samples);
    if (got < 0) {
      *error = "sound conversion failed";
      return false;
    }
    t.pending.resize(old + static_cast<size_t>(got) * t.channels);
    return true;
  }
};

SoundMix::SoundMix() : state_(new State) {}
SoundMix::~SoundMix() = default;

int SoundMix::AddTrack(uint32_t rate, int channels, bool sixteenBit, std::string* error) {
  State& s = *state_;
  if (s.started || rate == 0 || rate > 1000000 || (channels != 1 && channels != 2)) {
    *error = "the sound's format cannot be mixed";
    return -1;
  }
  State::Track t;
  t.rate = rate;
  t.channels = channels;
  t.sixteenBit = sixteenBit;
  s.tracks.push_back(t);
  // Tracks at 22050 mono and 44100 stereo make a 44100 stereo mix; `channels` starts at 1, so an
  // all-mono mix stays mono.
  s.rate = std::max(s.rate, rate);
  s.channels = std::max(s.channels, channels);
  return static_cast<int>(s.tracks.size()) - 1;
}

uint32_t SoundMix::Rate() const { return state_->rate; }
int SoundMix::Channels() const { return state_->channels; }

bool SoundMix::Push(int track, const uint8_t* pcm, size_t bytes, std::string* error) {
  State& s = *state_;
  if (!s.started && !s.Start(error)) return false;
  if (track < 0 || static_cast<size_t>(track) >= s.tracks.size()) {
    *error = "no such track in the mix";
    return false;
  }
  State::Track& t = s.tracks[static_cast<size_t>(track)];
  const size_t frameBytes = static_cast<size_t>(t.channels) * (t.sixteenBit ? 2 : 1);
  // Bytes of a trailing partial frame are dropped.
  size_t samples = bytes / frameBytes;
  // Slices of at most 65536 frames keep the count passed to swresample well inside an int.
  const size_t kSlice = 1 << 16;
  for (size_t done = 0; done < samples; done += kSlice) {
    const size_t n = std::min(kSlice, samples - done);
    if (!s.Convert(t, pcm + done * frameBytes, static_cast<int>(n), error)) return false;
  }
  return true;
}

bool SoundMix::Pull(bool end, std::vector<uint8_t>* out, std::string* error) {
  State& s = *state_;
  if (!s.started && !s.Start(error)) return false;
  // Without `end`, the minimum over tracks starts from SIZE_MAX; with `end`, the maximum starts
  // from 0.
  size_t frames = end ? 0 : SIZE_MAX;
  for (State::Track& t : s.tracks) {
    if (end && !s.Convert(t, nullptr, 0, error)) return false;  // the resampler's tail
    const size_t have = t.pending.size() / t.channels;
    frames = end ? std::max(frames, have) : std::min(frames, have);
  }
  if (s.tracks.empty() || frames == 0) return true;
  const int ch = s.channels;
  std::vector<int32_t> sum(frames * ch, 0);
  for (State::Track& t : s.tracks) {
    const size_t have = std::min(frames, t.pending.size() / t.channels);
    for (size_t i = 0; i < have; ++i) {
      // A mono track reads index i for every mix channel, so mono 1000 plus stereo (200, -300)
      // gives (1200, 700).
      for (int c = 0; c < ch; ++c) sum[i * ch + c] += t.pending[i * t.channels + (t.channels == 2 ? c : 0)];
    }
    t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<std::ptrdiff_t>(have * t.channels));
  }
  const size_t old = out->size();
  out->resize(old + sum.size() * 2);
  uint8_t* p = out->data() + old;
  for (int32_t v : sum) {
    // Sums beyond 16 bits saturate: 30000 + 10000 gives 32767.
    const int16_t c = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    *p++ = static_cast<uint8_t>(c & 0xFF);
    *p++ = static_cast<uint8_t>((static_cast<uint16_t>(c) >> 8) & 0xFF);
  }
  return true;
}

}  // namespace vexmedia
