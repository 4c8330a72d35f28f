/*
 * Opens a file with FFmpeg, picks its best audio stream and decodes that stream's packets, passing
 * each frame through a SoundResampler to interleaved 16-bit samples that go to `sink` as soon as
 * they are converted. `choose` fixes the output rate and channels once, from the stream's stored
 * parameters, before any decoding starts. The resampler is reopened whenever a frame's rate,
 * format or channel count differs from the one it was opened for. Owned releases the FFmpeg
 * objects on every return path, and each failure returns through Fail with a reason.
 */
#include "media/sound_file_reader.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "common/fail.h"
#include "media/av_error.h"
#include "media/sound_resampler.h"

namespace vexmedia {
namespace {

using vextools::Fail;

// Holds the four FFmpeg objects so that any early return frees them; the destructor frees the
// frame, packet and codec context before the format context is closed.
struct Owned {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Owned() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

}  // namespace

bool ReadSoundFile(const std::string& path,
                   const std::function<void(const SoundFileInfo&, uint32_t* rate, int* channels)>& choose,
                   const std::function<bool(const int16_t* samples, size_t count, std::string* why)>& sink,
                   std::string* why) {
  // This reader is also the fallback that probes files libsndfile refused: its
  // reason comes back in `why`, not as FFmpeg's own lines on standard error.
  av_log_set_level(AV_LOG_FATAL);
  Owned o;
  int r = avformat_open_input(&o.format, path.c_str(), nullptr, nullptr);
  if (r < 0) return Fail(why, AvError(r));
  r = avformat_find_stream_info(o.format, nullptr);
  if (r < 0) return Fail(why, "cannot read the streams (" + AvError(r) + ")");
  // A negative index means the file has no audio stream FFmpeg can pick.
  const int index = av_find_best_stream(o.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return Fail(why, "has no sound");
  AVStream* st = o.format->streams[index];
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return Fail(why, std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
  o.codec = avcodec_alloc_context3(dec);
  o.packet = av_packet_alloc();
  o.frame = av_frame_alloc();
  if (!o.codec || !o.packet || !o.frame) return Fail(why, "out of memory");
  r = avcodec_parameters_to_context(o.codec, st->codecpar);
  if (r >= 0) {
    // The decoder gets the stream's time base before it opens, so it reads packet timestamps in
    // the stream's units.
    o.codec->pkt_timebase = st->time_base;
    r = avcodec_open2(o.codec, dec, nullptr);
  }
  if (r < 0) return Fail(why, std::string("cannot open the ") + dec->name + " decoder (" + AvError(r) + ")");
  if (st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0)
    return Fail(why, "the sound has no sample rate or channels");

  SoundFileInfo info;
  info.rate = static_cast<uint32_t>(st->codecpar->sample_rate);
  info.channels = st->codecpar->ch_layout.nb_channels;
  const int format = st->codecpar->format;
  // Both the interleaved and the planar unsigned 8-bit formats count as eight-bit.
  info.eight_bit = format == AV_SAMPLE_FMT_U8 || format == AV_SAMPLE_FMT_U8P;
  uint32_t out_rate = info.rate;
  // The default keeps mono as mono and brings anything wider to stereo, so a 6-channel stream
  // defaults to 2; `choose` may change either value.
  int out_channels = info.channels < 2 ? 1 : 2;
  choose(info, &out_rate, &out_channels);

  // A stream may change its form midway: the resampler is emptied and made
  // again for the new one, so the output keeps one rate and layout.
  SoundResampler resampler;
  int in_rate = 0, in_format = -1, in_channels = 0;
  std::vector<int16_t> out;
  // Convert replaces `out` on each call, so `out` holds only the latest batch; an empty batch
  // succeeds without calling `sink`.
  auto deliver = [&]() { return out.empty() || sink(out.data(), out.size(), why); };
  auto take = [&](const AVFrame* f) {
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return Fail(why, "the sound has no sample rate");
    // Before closing, the old resampler is flushed and its tail delivered, so no buffered samples
    // are lost at the change of form.
    if (resampler.is_open() &&
        (f->sample_rate != in_rate || f->format != in_format || f->ch_layout.nb_channels != in_channels)) {
      if (!resampler.Convert(nullptr, 0, &out, why) || !deliver()) return false;
      resampler.Close();
    }
    if (!resampler.is_open()) {
      SoundResampler::Input in;
      in.rate = f->sample_rate;
      in.channels = f->ch_layout.nb_channels;
      in.sample_format = f->format;
      // This points into the frame, but Open copies the layout, so the pointer is not kept past
      // the call.
      in.layout = &f->ch_layout;
      if (!resampler.Open(in, out_rate, out_channels, why)) return false;
      in_rate = f->sample_rate;
      in_format = f->format;
      in_channels = f->ch_layout.nb_channels;
    }
    return resampler.Convert(f->extended_data, f->nb_samples, &out, why) && deliver();
  };
  auto drain = [&]() {
    for (;;) {
      // EAGAIN means the decoder needs another packet; EOF comes only after the final flush.
      r = avcodec_receive_frame(o.codec, o.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped, as a video's sound is
      if (r < 0) return Fail(why, "decoding failed (" + AvError(r) + ")");
      const bool ok = take(o.frame);
      av_frame_unref(o.frame);
      if (!ok) return false;
    }
  };
  for (;;) {
    r = av_read_frame(o.format, o.packet);
    if (r == AVERROR_EOF) break;
    if (r < 0) return Fail(why, "reading failed (" + AvError(r) + ")");
    // Packets of other streams are released unread.
    if (o.packet->stream_index == index) {
      r = avcodec_send_packet(o.codec, o.packet);
      if (r < 0 && r != AVERROR_INVALIDDATA) {
        av_packet_unref(o.packet);
        return Fail(why, "decoding failed (" + AvError(r) + ")");
      }
    }
    av_packet_unref(o.packet);
    if (!drain()) return false;
  }
  // A null packet puts the decoder into draining, so the drain that follows returns its last
  // frames until EOF.
  avcodec_send_packet(o.codec, nullptr);
  if (!drain()) return false;
  // The resampler's own buffered tail goes out last.
  if (resampler.is_open() && (!resampler.Convert(nullptr, 0, &out, why) || !deliver())) return false;
  return true;
}

}  // namespace vexmedia
