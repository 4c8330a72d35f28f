#include "encoder/encode_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vexenc {
namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Sounds longer than this (about 6 hours of 44.1 kHz stereo) are refused.
constexpr sf_count_t kMaxSampleFrames = sf_count_t{1} << 30;

// Brings interleaved 16-bit sound from one rate to another as it is read.
// Each output sample is the input under a windowed sinc whose cutoff is the
// lower rate's half, so a lower rate keeps no alias of what it cannot carry.
// Work and memory go with the filter's width, not the sound's length.
class Resampler {
 public:
  Resampler(uint32_t from, uint32_t to, int channels)
      : from_(from), to_(to), channels_(channels), cutoff_(std::min(1.0, double(to) / from)),
        reach_(kZeroCrossings / cutoff_), kernel_(size_t{kZeroCrossings} * kSteps + 2) {
    constexpr double pi = 3.14159265358979323846;
    for (size_t i = 0; i < kernel_.size(); ++i) {
      const double u = double(i) / kSteps, x = std::min(1.0, u / kZeroCrossings);
      const double sinc = u == 0 ? 1 : std::sin(pi * u) / (pi * u);
      kernel_[i] = float(sinc * (0.42 + 0.5 * std::cos(pi * x) + 0.08 * std::cos(2 * pi * x)));
    }
  }

  // Takes `frames` more input frames and appends the output frames they complete.
  void Push(const int16_t* in, size_t frames, std::vector<int16_t>* out) {
    held_.insert(held_.end(), in, in + frames * channels_);
    received_ += frames;
    Produce(false, out);
  }
  // After the last input: the rest, the input taken as silent past its end.
  void Finish(std::vector<int16_t>* out) { Produce(true, out); }

 private:
  static constexpr int kZeroCrossings = 16;
  static constexpr int kSteps = 512;  // kernel table entries per zero crossing

  void Produce(bool end, std::vector<int16_t>* out) {
    std::vector<double> sum(channels_);
    for (;;) {
      // Output frame next_ lies at input position next_ x from / to.
      const uint64_t position = next_ * from_;
      const uint64_t whole = position / to_;
      const double at = double(whole) + double(position % to_) / double(to_);
      if (end ? whole >= received_ : at + reach_ >= double(received_)) break;
      const uint64_t low = at > reach_ ? uint64_t(std::ceil(at - reach_)) : 0;
      const uint64_t high = std::min<uint64_t>(received_ - 1, uint64_t(at + reach_));
      std::fill(sum.begin(), sum.end(), 0.0);
      for (uint64_t k = std::max(low, first_); k <= high; ++k) {
        const double u = std::fabs(at - double(k)) * cutoff_ * kSteps;
        const size_t i = size_t(u);
        if (i + 1 >= kernel_.size()) continue;
        const double w = kernel_[i] + (kernel_[i + 1] - kernel_[i]) * (u - double(i));
        const int16_t* frame = held_.data() + size_t(k - first_) * channels_;
        for (int c = 0; c < channels_; ++c) sum[c] += w * frame[c];
      }
      for (int c = 0; c < channels_; ++c) {
        const double v = std::round(sum[c] * cutoff_);
        out->push_back(static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)));
      }
      ++next_;
    }
    // What no later output frame reaches goes.
    const double at = double(next_ * from_) / double(to_);
    const uint64_t keep = at > reach_ + 1 ? std::min<uint64_t>(received_, uint64_t(at - reach_) - 1) : 0;
    if (keep > first_) {
      held_.erase(held_.begin(), held_.begin() + size_t(keep - first_) * channels_);
      first_ = keep;
    }
  }

  uint64_t from_, to_;
  int channels_;
  double cutoff_;  // of the input's half rate
  double reach_;   // input frames on each side that count
  std::vector<float> kernel_;
  std::vector<int16_t> held_;  // input frames from first_ on
  uint64_t first_ = 0, received_ = 0, next_ = 0;
};

}  // namespace

uint32_t PlayableRate(uint32_t rate) { return rate >= 8000 && rate <= 48000 ? rate : 22050; }

bool ReadSound(const std::string& path, bool force_16_bit, SoundTrack* track, std::string* why) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return Fail(why, sf_strerror(nullptr));
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  if (info.channels < 1 || info.channels > 2)
    return Fail(why, "only mono and stereo sound can be carried (the file has " + std::to_string(info.channels) +
                         " channels)");
  if (info.samplerate <= 0) return Fail(why, "sample rate out of range");
  if (info.frames < 0 || info.frames > kMaxSampleFrames) return Fail(why, "sound too long");
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const bool eight = !force_16_bit && (sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8);
  const uint32_t rate = PlayableRate(static_cast<uint32_t>(info.samplerate));
  std::unique_ptr<Resampler> resampler;
  if (rate != static_cast<uint32_t>(info.samplerate))
    resampler.reset(new Resampler(static_cast<uint32_t>(info.samplerate), rate, info.channels));
  // The samples go to a spool as they are read: a long file never sits in memory.
  auto spool = std::make_shared<vexmedia::SampleSpool>();
  std::vector<int16_t> block(size_t{4096} * info.channels), resampled;
  std::vector<uint8_t> bytes;
  auto keep = [&](const int16_t* samples, size_t count) {
    bytes.clear();
    for (size_t i = 0; i < count; ++i) {
      const int16_t s = samples[i];
      if (eight) {
        bytes.push_back(static_cast<uint8_t>((s >> 8) + 128));
      } else {
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
      }
    }
    if (!spool->Append(bytes.data(), bytes.size(), why)) return false;
    if (spool->size() > uint64_t(kMaxSampleFrames) * info.channels * 2) return Fail(why, "sound too long");
    return true;
  };
  // The frame count of some containers is only an estimate: read to the end.
  for (;;) {
    const sf_count_t got = sf_readf_short(file, block.data(), 4096);
    if (got <= 0) break;
    if (!resampler) {
      if (!keep(block.data(), size_t(got) * info.channels)) return false;
      continue;
    }
    // A very low rate grows many times over: it goes on in pieces of some
    // 64K output frames.
    const size_t piece = size_t(std::clamp<uint64_t>(uint64_t{65536} * uint32_t(info.samplerate) / rate, 1, 4096));
    for (size_t at = 0; at < size_t(got); at += piece) {
      resampled.clear();
      resampler->Push(block.data() + at * info.channels, std::min(piece, size_t(got) - at), &resampled);
      if (!resampled.empty() && !keep(resampled.data(), resampled.size())) return false;
    }
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) return Fail(why, sf_strerror(file));
  if (resampler) {
    resampled.clear();
    resampler->Finish(&resampled);
    if (!resampled.empty() && !keep(resampled.data(), resampled.size())) return false;
  }
  track->rate = rate;
  track->stereo = info.channels == 2;
  track->sixteen_bit = !eight;
  track->pcm.clear();
  track->spool = std::move(spool);
  return true;
}

bool WriteWav16(const std::string& path, uint32_t rate, int channels, const std::vector<int16_t>& samples,
                std::string* why) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return Fail(why, sf_strerror(nullptr));
  const sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
  const bool ok = sf_writef_short(file, samples.data(), frames) == frames;
  std::string error = ok ? "" : sf_strerror(file);
  if (sf_close(file) != 0 || !ok) return Fail(why, error.empty() ? "cannot write the sound file" : error);
  return true;
}

}  // namespace vexenc
