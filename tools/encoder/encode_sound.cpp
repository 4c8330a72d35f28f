#include "encoder/encode_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/fail.h"
#include "media/sound_file_reader.h"
#include "media/sound_resampler.h"

namespace vexenc {
namespace {

using vextools::Fail;

// Sounds longer than this (about 6 hours of 44.1 kHz stereo) are refused.
constexpr sf_count_t kMaxSampleFrames = sf_count_t{1} << 30;

}  // namespace

uint32_t PlayableRate(uint32_t rate) { return rate >= 8000 && rate <= 48000 ? rate : 22050; }

namespace {

// Samples as a track holds them, gathered in a spool as they are read so that
// a long file never sits in memory.
struct TrackSink {
  bool eight = false;
  int channels = 1;
  std::shared_ptr<vexmedia::SampleSpool> spool = std::make_shared<vexmedia::SampleSpool>();
  std::vector<uint8_t> bytes;

  bool Keep(const int16_t* samples, size_t count, std::string* why) {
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
    if (spool->size() > uint64_t(kMaxSampleFrames) * channels * 2) return Fail(why, "sound too long");
    return true;
  }

  void Give(uint32_t rate, SoundTrack* track) {
    track->rate = rate;
    track->stereo = channels == 2;
    track->sixteen_bit = !eight;
    track->pcm.clear();
    track->spool = std::move(spool);
  }
};

// What libsndfile does not read, or reads with more than two channels, comes
// through FFmpeg: any sound it decodes, mixed down to stereo as a video's is.
bool ReadWithFfmpeg(const std::string& path, bool force_16_bit, SoundTrack* track, std::string* why,
                    uint32_t to_rate) {
  TrackSink sink;
  uint32_t rate = 0;
  auto choose = [&](const vexmedia::SoundFileInfo& info, uint32_t* out_rate, int* out_channels) {
    rate = *out_rate = to_rate ? to_rate : PlayableRate(info.rate);
    sink.channels = *out_channels = info.channels < 2 ? 1 : 2;
    sink.eight = !force_16_bit && info.eight_bit;
  };
  auto keep = [&](const int16_t* samples, size_t count, std::string* w) { return sink.Keep(samples, count, w); };
  if (!vexmedia::ReadSoundFile(path, choose, keep, why)) return false;
  sink.Give(rate, track);
  return true;
}

}  // namespace

bool ReadSound(const std::string& path, bool force_16_bit, SoundTrack* track, std::string* why, uint32_t to_rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    const std::string sndfile_why = sf_strerror(nullptr);
    std::string ffmpeg_why;
    if (ReadWithFfmpeg(path, force_16_bit, track, &ffmpeg_why, to_rate)) return true;
    // A file that is not there, or not readable, says so once; anything else
    // gets FFmpeg's reason, the reader that tried last and knows most formats.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) return Fail(why, sndfile_why);
    std::fclose(probe);
    return Fail(why, "not a sound file that can be read (" + ffmpeg_why + ")");
  }
  struct Closer {
    SNDFILE* f;
    ~Closer() { sf_close(f); }
  } closer{file};
  if (info.channels > 2) return ReadWithFfmpeg(path, force_16_bit, track, why, to_rate);
  if (info.channels < 1) return Fail(why, "the file has no sound channels");
  if (info.samplerate <= 0) return Fail(why, "sample rate out of range");
  if (info.frames < 0 || info.frames > kMaxSampleFrames) return Fail(why, "sound too long");
  const int sub = info.format & SF_FORMAT_SUBMASK;
  TrackSink sink;
  sink.eight = !force_16_bit && (sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8);
  sink.channels = info.channels;
  const uint32_t rate = to_rate ? to_rate : PlayableRate(static_cast<uint32_t>(info.samplerate));
  // Other rates are brought to it as they are read, as a video's sound is.
  vexmedia::SoundResampler resampler;
  if (rate != static_cast<uint32_t>(info.samplerate)) {
    vexmedia::SoundResampler::Input in;
    in.rate = info.samplerate;
    in.channels = info.channels;
    if (!resampler.Open(in, rate, info.channels, why)) return false;
  }
  std::vector<int16_t> block(size_t{4096} * info.channels), resampled;
  // The frame count of some containers is only an estimate: read to the end.
  for (;;) {
    const sf_count_t got = sf_readf_short(file, block.data(), 4096);
    if (got <= 0) break;
    if (!resampler.is_open()) {
      if (!sink.Keep(block.data(), size_t(got) * info.channels, why)) return false;
      continue;
    }
    // A very low rate grows many times over: it goes on in pieces of some
    // 64K output frames.
    const size_t piece = size_t(std::clamp<uint64_t>(uint64_t{65536} * uint32_t(info.samplerate) / rate, 1, 4096));
    for (size_t at = 0; at < size_t(got); at += piece) {
      const uint8_t* in = reinterpret_cast<const uint8_t*>(block.data() + at * info.channels);
      if (!resampler.Convert(&in, int(std::min(piece, size_t(got) - at)), &resampled, why)) return false;
      if (!resampled.empty() && !sink.Keep(resampled.data(), resampled.size(), why)) return false;
    }
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) return Fail(why, sf_strerror(file));
  // What the filter still holds: the input taken as silent past its end.
  if (resampler.is_open()) {
    if (!resampler.Convert(nullptr, 0, &resampled, why)) return false;
    if (!resampled.empty() && !sink.Keep(resampled.data(), resampled.size(), why)) return false;
  }
  sink.Give(rate, track);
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
