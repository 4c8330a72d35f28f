/*
 * Wraps one swresample context: Open frees any earlier one and builds a converter from the
 * described input to interleaved 16-bit at the given rate and channel count. Convert pushes input
 * through it, replacing the output vector on each call; null `planes` flushes what the filter
 * holds.
 */
#include "media/sound_resampler.h"

#include "common/fail.h"
#include "media/av_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace vexmedia {
namespace {

using vextools::Fail;

}  // namespace

bool SoundResampler::Open(const Input& in, uint32_t out_rate, int out_channels, std::string* why) {
  Close();
  AVChannelLayout out_layout, in_layout;
  av_channel_layout_default(&out_layout, out_channels);
  // A null layout or one of unspecified order falls back to the default layout for the channel
  // count.
  const auto* given = static_cast<const AVChannelLayout*>(in.layout);
  if (!given || given->order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in_layout, in.channels);
  else if (av_channel_layout_copy(&in_layout, given) < 0)
    return Fail(why, "out of memory");
  const AVSampleFormat format = in.sample_format < 0 ? AV_SAMPLE_FMT_S16 : static_cast<AVSampleFormat>(in.sample_format);
  int r = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, static_cast<int>(out_rate), &in_layout, format,
                              in.rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (r >= 0) r = swr_init(swr_);
  if (r < 0) {
    Close();
    return Fail(why, "cannot resample the sound (" + AvError(r) + ")");
  }
  // Kept to size the output vector in Convert.
  out_channels_ = out_channels;
  return true;
}

void SoundResampler::Close() { swr_free(&swr_); }

bool SoundResampler::Convert(const uint8_t* const* planes, int frames, std::vector<int16_t>* out, std::string* why) {
  out->clear();
  if (!swr_) return Fail(why, "cannot resample the sound (not open)");
  const int room = swr_get_out_samples(swr_, planes ? frames : 0);
  // Nothing to produce is success with `out` left empty.
  if (room <= 0) return true;
  out->resize(size_t(room) * out_channels_);
  uint8_t* to = reinterpret_cast<uint8_t*>(out->data());
  const int got = swr_convert(swr_, &to, room, planes ? const_cast<const uint8_t**>(planes) : nullptr,
                              planes ? frames : 0);
  if (got < 0) {
    out->clear();
    return Fail(why, "cannot resample the sound (" + AvError(got) + ")");
  }
  out->resize(size_t(got) * out_channels_);
  return true;
}

}  // namespace vexmedia
