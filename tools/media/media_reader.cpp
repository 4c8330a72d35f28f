#include "media/media_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vexmedia {
namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Pictures larger than this are refused before anything is allocated.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct Audio {
  int info_index = 0;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  DecodedSound out;
  bool started = false;
  int64_t drop = 0;  // output samples still to drop (the stream began before the part asked for)
  uint32_t asked_rate = 0;
  int in_rate = 0, in_format = -1, in_channels = 0;  // what the resampler was made for
};

}  // namespace

struct MediaReader::State {
  AVFormatContext* format = nullptr;
  int video = -1;
  MediaInfo info;

  ~State() { avformat_close_input(&format); }
};

MediaReader::MediaReader() : s_(new State) {}
MediaReader::~MediaReader() = default;
const MediaInfo& MediaReader::info() const { return s_->info; }

bool MediaReader::Open(const std::string& path, std::string* why) {
  av_log_set_level(AV_LOG_ERROR);
  const std::string url = path == "-" ? "pipe:0" : "file:" + path;
  int r = avformat_open_input(&s_->format, url.c_str(), nullptr, nullptr);
  if (r < 0) return Fail(why, "not a video or animation that can be read (" + AvError(r) + ")");
  r = avformat_find_stream_info(s_->format, nullptr);
  if (r < 0) return Fail(why, "cannot read the streams (" + AvError(r) + ")");
  // The first video stream gives the pictures; a cover picture attached to
  // a sound file is no video.
  for (unsigned i = 0; i < s_->format->nb_streams; ++i) {
    const AVStream* st = s_->format->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      s_->video = static_cast<int>(i);
      break;
    }
  }
  if (s_->video < 0) return Fail(why, "has no video stream (a sound file goes with --audio)");
  MediaInfo& info = s_->info;
  info.format = s_->format->iformat->name;
  const AVStream* vs = s_->format->streams[s_->video];
  info.video_codec = avcodec_get_name(vs->codecpar->codec_id);
  info.width = static_cast<uint32_t>(std::max(0, vs->codecpar->width));
  info.height = static_cast<uint32_t>(std::max(0, vs->codecpar->height));
  AVRational rate = av_guess_frame_rate(s_->format, const_cast<AVStream*>(vs), nullptr);
  if (rate.num > 0 && rate.den > 0) info.frame_rate = {rate.num, rate.den};
  if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0)
    info.duration = vs->duration * av_q2d(vs->time_base);
  else if (s_->format->duration != AV_NOPTS_VALUE && s_->format->duration > 0)
    info.duration = s_->format->duration / double(AV_TIME_BASE);
  for (unsigned i = 0; i < s_->format->nb_streams; ++i) {
    const AVStream* st = s_->format->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    MediaInfo::Audio a;
    a.stream = static_cast<int>(i);
    a.rate = static_cast<uint32_t>(std::max(0, st->codecpar->sample_rate));
    a.channels = st->codecpar->ch_layout.nb_channels;
    a.codec = avcodec_get_name(st->codecpar->codec_id);
    info.audio.push_back(a);
  }
  if (info.width == 0 || info.height == 0) return Fail(why, "the video stream has no picture size");
  if (uint64_t{info.width} * info.height > kMaxPixels) return Fail(why, "the pictures are too large");
  return true;
}

bool MediaReader::Read(const ReadRequest& request, const PictureSink& sink, ReadResult* result, std::string* why,
                       const ReadProgress& progress) {
  *result = ReadResult{};
  AVFormatContext* fmt = s_->format;
  if (!fmt) return Fail(why, "not open");
  const MediaInfo& info = s_->info;
  AVStream* vs = fmt->streams[s_->video];
  const uint32_t width = request.width ? request.width : info.width;
  const uint32_t height = request.height ? request.height : info.height;
  if (uint64_t{width} * height > kMaxPixels || width == 0 || height == 0) return Fail(why, "bad picture size");
  AVRational fps{static_cast<int>(request.fps.num), static_cast<int>(request.fps.den)};
  if (request.fps.num <= 0) fps = {static_cast<int>(info.frame_rate.num), static_cast<int>(info.frame_rate.den)};
  if (fps.num <= 0 || fps.den <= 0) return Fail(why, "the input has no frame rate; give one with --fps");
  result->fps = {fps.num, fps.den};
  const AVRational period = av_inv_q(fps);
  // The most frames the part asked for can hold: its duration times the rate, rounded.
  int64_t max_frames = INT64_MAX;
  if (request.duration_us >= 0) {
    max_frames = av_rescale_rnd(request.duration_us, fps.num, int64_t{fps.den} * AV_TIME_BASE, AV_ROUND_NEAR_INF);
    if (max_frames <= 0) return Fail(why, "the part asked for holds no frame");
  }

  // ---- decoders ----
  struct Codecs {
    AVCodecContext* video = nullptr;
    std::vector<Audio> audio;
    SwsContext* sws = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~Codecs() {
      avcodec_free_context(&video);
      for (Audio& a : audio) {
        avcodec_free_context(&a.codec);
        swr_free(&a.swr);
      }
      sws_freeContext(sws);
      av_frame_free(&frame);
      av_packet_free(&packet);
    }
  } c;
  if (!c.frame || !c.packet) return Fail(why, "out of memory");
  auto open_decoder = [&](AVStream* st, AVCodecContext** out) -> bool {
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return Fail(why, std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
    *out = avcodec_alloc_context3(dec);
    if (!*out) return Fail(why, "out of memory");
    int r = avcodec_parameters_to_context(*out, st->codecpar);
    if (r >= 0) {
      (*out)->pkt_timebase = st->time_base;
      (*out)->thread_count = 0;
      r = avcodec_open2(*out, dec, nullptr);
    }
    if (r < 0) return Fail(why, std::string("cannot open the ") + dec->name + " decoder (" + AvError(r) + ")");
    return true;
  };
  if (!open_decoder(vs, &c.video)) return false;
  for (size_t j = 0; j < request.audio.size(); ++j) {
    const int k = request.audio[j];
    if (k < 0 || size_t(k) >= info.audio.size()) return Fail(why, "no audio stream " + std::to_string(k));
    Audio a;
    a.info_index = k;
    a.out.rate = a.asked_rate = j < request.rates.size() ? request.rates[j] : 0;
    a.stream = fmt->streams[info.audio[k].stream];
    c.audio.push_back(std::move(a));
    if (!open_decoder(c.audio.back().stream, &c.audio.back().codec)) return false;
  }

  // Time 0 is where the video stream starts; every stream is measured from it
  // so that sound and pictures stay in step.
  int64_t origin_ts = 0;  // in the video stream's time base
  if (vs->start_time != AV_NOPTS_VALUE)
    origin_ts = vs->start_time;
  else if (fmt->start_time != AV_NOPTS_VALUE)
    origin_ts = av_rescale_q(fmt->start_time, AV_TIME_BASE_Q, vs->time_base);
  const int64_t origin_us = av_rescale_q(origin_ts, vs->time_base, AV_TIME_BASE_Q);
  const int64_t zero_us = origin_us + request.start_us;  // where output frame 0 is

  // A part far into a file: seek a second before it instead of decoding
  // everything ahead. Should the seek land after the part's start (a file
  // without a good index), everything is read from the beginning instead.
  bool seeked = false, overshot = false;
  constexpr int64_t kSeekAfter = 2 * AV_TIME_BASE;
  if (request.start_us > kSeekAfter && fmt->pb && (fmt->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    const int64_t target = av_rescale_q(origin_ts, vs->time_base, AV_TIME_BASE_Q) + request.start_us - AV_TIME_BASE;
    seeked = av_seek_frame(fmt, -1, target, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // ---- pictures ----
  // The picture on screen is kept decoded (at the input's size, one only) and
  // converted when an output frame shows it: pictures replaced before the
  // next output frame's time are dropped unconverted.
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  AVFrame* shown = av_frame_alloc();
  struct FrameFree {
    AVFrame** f;
    ~FrameFree() { av_frame_free(f); }
  } shown_free{&shown};
  if (!shown) return Fail(why, "out of memory");
  bool have_shown = false, shown_converted = false;
  int64_t next = 0;  // the next output frame
  int64_t last_ts = AV_NOPTS_VALUE, last_duration = 0;
  bool pictures_done = false;
  const int64_t zero_ts = av_rescale_q(zero_us, AV_TIME_BASE_Q, vs->time_base);
  // Containers that keep coarse stamps round them (1/6 s stored as 167 ms):
  // a picture up to one tick late still counts as on time when ticks are
  // small against the output period.
  const int64_t slack = av_rescale_q(1, period, vs->time_base) >= 4 ? 1 : 0;
  // Whether output frame k, at start + k periods, comes before the stamp `ts`
  // (the video stream's time base). Both sides are scaled to whole numbers,
  // 1e6 x fps.num x tb.den per second, so no rounding moves a frame.
  auto before = [&](int64_t k, int64_t ts) {
    using Wide = __int128;
    const AVRational tb = vs->time_base;
    const Wide frame = Wide{k} * fps.den * 1000000 * tb.den + Wide{request.start_us} * fps.num * tb.den;
    const Wide stamp = Wide{ts - origin_ts - slack} * tb.num * 1000000 * fps.num;
    return frame < stamp;
  };
  auto convert = [&](const AVFrame* f) -> bool {
    c.sws = sws_getCachedContext(c.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                 static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGB24,
                                 SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!c.sws) return Fail(why, "cannot convert the pictures");
    uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(width) * 3, 0, 0, 0};
    if (sws_scale(c.sws, f->data, f->linesize, 0, f->height, planes, strides) <= 0)
      return Fail(why, "cannot convert the pictures");
    return true;
  };
  auto emit = [&](const AVFrame* f) -> bool {
    if (f != shown || !shown_converted) {
      if (!convert(f)) return false;
      shown_converted = f == shown;
    }
    if (!sink(rgb.data(), why)) return false;
    ++next;
    ++result->frames;
    if (next >= max_frames) pictures_done = true;
    return true;
  };
  auto take_picture = [&](AVFrame* f) -> bool {
    int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE)
      ts = last_ts == AV_NOPTS_VALUE ? origin_ts : last_ts + std::max<int64_t>(1, last_duration);
    if (last_ts != AV_NOPTS_VALUE && ts <= last_ts) ts = last_ts + 1;  // stamps never go back
#if LIBAVUTIL_VERSION_MAJOR >= 58
    int64_t dur = f->duration;
#else
    int64_t dur = f->pkt_duration;
#endif
    if (dur <= 0 && info.frame_rate.num > 0)
      dur = av_rescale_q(1, {int(info.frame_rate.den), int(info.frame_rate.num)}, vs->time_base);
    last_ts = ts;
    last_duration = std::max<int64_t>(dur, 1);
    if (f->width <= 0 || f->height <= 0) return Fail(why, "a picture has no size");
    if (seeked && !have_shown && before(0, ts)) {
      overshot = true;
      return true;
    }
    // Output frames before this picture show the one on screen (or this one,
    // when the stream starts late).
    while (!pictures_done && before(next, ts))
      if (!emit(have_shown ? shown : f)) return false;
    av_frame_unref(shown);
    av_frame_move_ref(shown, f);
    have_shown = true;
    shown_converted = false;
    return true;
  };

  // ---- sound ----
  auto wanted_samples = [&](const Audio& a) -> int64_t {  // -1 while the length is not known
    if (max_frames == INT64_MAX) return -1;
    return av_rescale_rnd(max_frames, int64_t{a.out.rate} * fps.den, fps.num, AV_ROUND_NEAR_INF);
  };
  // Resamples `f` (null: what the resampler still holds) onto the track.
  auto convert_sound = [&](Audio& a, const AVFrame* f) -> bool {
    const int room = swr_get_out_samples(a.swr, f ? f->nb_samples : 0);
    if (room <= 0) return true;
    std::vector<int16_t> buf(size_t(room) * a.out.channels);
    uint8_t* out = reinterpret_cast<uint8_t*>(buf.data());
    const int got = swr_convert(a.swr, &out, room, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                f ? f->nb_samples : 0);
    if (got < 0) return Fail(why, "cannot resample the sound (" + AvError(got) + ")");
    const int64_t from = std::min<int64_t>(a.drop, got);
    a.drop -= from;
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * (size_t(got) - from) * a.out.channels);
    for (size_t i = from * a.out.channels; i < size_t(got) * a.out.channels; ++i) {
      bytes.push_back(static_cast<uint8_t>(buf[i] & 0xFF));
      bytes.push_back(static_cast<uint8_t>((buf[i] >> 8) & 0xFF));
    }
    if (!a.out.samples.Append(bytes.data(), bytes.size(), why)) return false;
    if (a.out.samples.size() > (uint64_t{1} << 32)) return Fail(why, "the sound is too long");
    return true;
  };
  auto take_sound = [&](Audio& a, AVFrame* f) -> bool {
    if (!f) return !a.swr || convert_sound(a, nullptr);
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0)
      return Fail(why, "the sound has no sample rate or channels");
    // A stream may change its rate or channels midway: the resampler is
    // emptied and made again for the new form.
    if (a.swr &&
        (f->sample_rate != a.in_rate || f->format != a.in_format || f->ch_layout.nb_channels != a.in_channels)) {
      if (!convert_sound(a, nullptr)) return false;
      swr_free(&a.swr);
    }
    if (!a.swr) {
      if (a.out.rate == 0) a.out.rate = static_cast<uint32_t>(f->sample_rate);
      if (!a.started) a.out.channels = request.mono || f->ch_layout.nb_channels < 2 ? 1 : 2;
      AVChannelLayout out_layout, in_layout;
      av_channel_layout_default(&out_layout, a.out.channels);
      if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in_layout, f->ch_layout.nb_channels);
      else if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0)
        return Fail(why, "out of memory");
      int r = swr_alloc_set_opts2(&a.swr, &out_layout, AV_SAMPLE_FMT_S16, static_cast<int>(a.out.rate), &in_layout,
                                  static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in_layout);
      if (r >= 0) r = swr_init(a.swr);
      if (r < 0) return Fail(why, "cannot resample the sound (" + AvError(r) + ")");
      a.in_rate = f->sample_rate;
      a.in_format = f->format;
      a.in_channels = f->ch_layout.nb_channels;
    }
    if (!a.started) {
      a.started = true;
      // Silence before a late start, or the samples before the part asked for.
      int64_t ts = f->best_effort_timestamp;
      int64_t rel_us =
          ts == AV_NOPTS_VALUE ? -request.start_us : av_rescale_q(ts, a.stream->time_base, AV_TIME_BASE_Q) - zero_us;
      if (seeked && rel_us > 0) {
        overshot = true;
        return true;
      }
      const int64_t samples = av_rescale(rel_us, a.out.rate, AV_TIME_BASE);
      if (samples > 0) {
        a.out.samples.Clear();
        if (!a.out.samples.Resize(uint64_t(samples) * a.out.channels * 2, 0, why)) return false;
      } else {
        a.drop = -samples;
      }
    }
    return convert_sound(a, f);
  };
  auto sound_done = [&]() {
    for (const Audio& a : c.audio) {
      const int64_t want = wanted_samples(a);
      if (want < 0 || !a.started || int64_t(a.out.samples.size() / 2 / a.out.channels) < want) return false;
    }
    return true;
  };

  // ---- the loop ----
  auto drain = [&](AVCodecContext* ctx, Audio* audio) -> bool {
    for (;;) {
      int r = avcodec_receive_frame(ctx, c.frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r == AVERROR_INVALIDDATA) {
        ++result->damaged_packets;
        continue;
      }
      if (r < 0) return Fail(why, "decoding failed (" + AvError(r) + ")");
      const bool ok = audio ? take_sound(*audio, c.frame) : pictures_done || take_picture(c.frame);
      av_frame_unref(c.frame);
      if (!ok) return false;
    }
  };
  auto send = [&](AVCodecContext* ctx, Audio* audio, const AVPacket* p) -> bool {
    int r = avcodec_send_packet(ctx, p);
    if (r == AVERROR_INVALIDDATA) {
      ++result->damaged_packets;
      return true;
    }
    if (r < 0 && r != AVERROR_EOF) return Fail(why, "decoding failed (" + AvError(r) + ")");
    return drain(ctx, audio);
  };
  const double total_seconds = request.duration_us >= 0 ? request.duration_us / 1e6
                               : info.duration > 0   ? std::max(0.0, info.duration - request.start_us / 1e6)
                                                     : 0;
  for (;;) {
    if (pictures_done && sound_done()) break;
    int r = av_read_frame(fmt, c.packet);
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      if (r == AVERROR(EAGAIN)) continue;
      return Fail(why, "reading failed (" + AvError(r) + ")");
    }
    bool ok = true;
    if (c.packet->stream_index == s_->video) {
      if (!pictures_done) ok = send(c.video, nullptr, c.packet);
      if (ok && progress && last_ts != AV_NOPTS_VALUE)
        progress(std::max(0.0, (last_ts - zero_ts) * av_q2d(vs->time_base)), total_seconds, result->frames);
    } else {
      for (Audio& a : c.audio)
        if (a.stream->index == c.packet->stream_index) ok = send(a.codec, &a, c.packet);
    }
    av_packet_unref(c.packet);
    if (!ok) return false;
    if (overshot) {
      if (av_seek_frame(fmt, s_->video, origin_ts, AVSEEK_FLAG_BACKWARD) < 0 &&
          avformat_seek_file(fmt, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return Fail(why, "cannot read the part asked for (the file does not seek back)");
      seeked = overshot = false;
      avcodec_flush_buffers(c.video);
      last_ts = AV_NOPTS_VALUE;
      for (Audio& a : c.audio) {
        avcodec_flush_buffers(a.codec);
        swr_free(&a.swr);
        a.started = false;
        a.drop = 0;
        a.out.samples.Clear();
        a.out.rate = a.asked_rate;
      }
    }
  }
  if (!pictures_done && !send(c.video, nullptr, nullptr)) return false;
  for (Audio& a : c.audio) {
    if (!send(a.codec, &a, nullptr)) return false;
    if (!take_sound(a, nullptr)) return false;
  }
  // The last picture stays on screen for its own duration.
  if (have_shown && !pictures_done) {
    const int64_t end = last_ts + last_duration;
    while (!pictures_done && before(next, end))
      if (!emit(shown)) return false;
  }
  if (result->frames == 0)
    return Fail(why, have_shown ? "the part asked for holds no frame" : "no picture could be decoded");

  // Sound: exactly the pictures' length.
  for (Audio& a : c.audio) {
    if (!a.swr) {
      if (a.out.rate == 0) a.out.rate = std::max(1u, info.audio[a.info_index].rate);
      a.out.channels = request.mono || info.audio[a.info_index].channels < 2 ? 1 : 2;
    }
    const int64_t want =
        av_rescale_rnd(int64_t(result->frames), int64_t{a.out.rate} * fps.den, fps.num, AV_ROUND_NEAR_INF);
    if (!a.out.samples.Resize(uint64_t(want) * a.out.channels * 2, 0, why)) return false;
    result->sound.push_back(std::move(a.out));
  }
  return true;
}

bool LooksLikePng(const std::string& path) {
  if (path == "-") return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[8] = {};
  const size_t got = std::fread(head, 1, 8, f);
  std::fclose(f);
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return got == 8 && std::memcmp(head, kPng, 8) == 0;
}

}  // namespace vexmedia
