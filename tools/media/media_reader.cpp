#include "media/media_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/fail.h"
#include "media/av_error.h"
#include "media/sound_resampler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vexmedia {
namespace {

using vextools::Fail;

// Pictures larger than this are refused before anything is allocated.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct Audio {
  int info_index = 0;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  SoundResampler resampler;
  DecodedSound out;
  bool started = false;
  int64_t drop = 0;  // output samples still to drop (the stream began before the part asked for)
  uint32_t asked_rate = 0;
  int in_rate = 0, in_format = -1, in_channels = 0;  // what the resampler was made for
};

// One Read, from the part's start to its end: the decoders, the picture on
// screen and the sound tracks.
class Reading {
 public:
  Reading(AVFormatContext* fmt, int video, const MediaInfo& info, const ReadRequest& request,
          const PictureSink& sink, ReadResult* result, std::string* why)
      : fmt_(fmt), video_(video), vs_(fmt->streams[video]), info_(info), request_(request), sink_(sink),
        result_(result), why_(why) {}
  ~Reading() {
    avcodec_free_context(&video_codec_);
    for (Audio& a : audio_) avcodec_free_context(&a.codec);
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    av_frame_free(&shown_);
  }

  bool Run(const ReadProgress& progress) {
    if (!Plan()) return false;
    if (!frame_ || !packet_) return Fail(why_, "out of memory");
    if (!OpenDecoders()) return false;
    FindStart();
    shown_ = av_frame_alloc();
    if (!shown_) return Fail(why_, "out of memory");
    if (!ReadPackets(progress) || !Flush() || !EndPictures()) return false;
    if (result_->frames == 0)
      return Fail(why_, have_shown_ ? "the part asked for holds no frame" : "no picture could be decoded");
    return EndSound();
  }

 private:
  bool Plan();
  bool OpenDecoder(AVStream* st, AVCodecContext** out);
  bool OpenDecoders();
  void FindStart();
  // Pictures.
  bool Before(int64_t k, int64_t ts) const;
  bool Convert(const AVFrame* f);
  bool Emit(const AVFrame* f);
  bool TakePicture(AVFrame* f);
  bool EndPictures();
  // Sound.
  int64_t WantedSamples(const Audio& a) const;
  bool ConvertSound(Audio& a, const AVFrame* f);
  bool MakeResampler(Audio& a, const AVFrame* f);
  bool StartSound(Audio& a, const AVFrame* f, bool* too_late);
  bool TakeSound(Audio& a, AVFrame* f);
  bool SoundDone() const;
  bool EndSound();
  // The loop.
  bool Drain(AVCodecContext* ctx, Audio* audio);
  bool Send(AVCodecContext* ctx, Audio* audio, const AVPacket* p);
  bool ReadPackets(const ReadProgress& progress);
  bool ReadFromTheBeginning();
  bool Flush();

  AVFormatContext* fmt_;
  const int video_;
  AVStream* vs_;
  const MediaInfo& info_;
  const ReadRequest& request_;
  const PictureSink& sink_;
  ReadResult* result_;
  std::string* why_;

  uint32_t width_ = 0, height_ = 0;
  AVRational fps_{0, 1}, period_{0, 1};
  int64_t max_frames_ = INT64_MAX;  // what the part asked for can hold

  AVCodecContext* video_codec_ = nullptr;
  std::vector<Audio> audio_;
  SwsContext* sws_ = nullptr;
  AVFrame* frame_ = av_frame_alloc();
  AVPacket* packet_ = av_packet_alloc();

  int64_t origin_ts_ = 0;  // in the video stream's time base
  int64_t zero_us_ = 0;    // where output frame 0 is
  int64_t zero_ts_ = 0;
  int64_t slack_ = 0;
  bool seeked_ = false, overshot_ = false;

  std::vector<uint8_t> rgb_;
  AVFrame* shown_ = nullptr;
  bool have_shown_ = false, shown_converted_ = false;
  int64_t next_ = 0;  // the next output frame
  int64_t last_ts_ = AV_NOPTS_VALUE, last_duration_ = 0;
  bool pictures_done_ = false;
};

// The pictures' size and rate, and how many frames the part asked for holds.
bool Reading::Plan() {
  width_ = request_.width ? request_.width : info_.width;
  height_ = request_.height ? request_.height : info_.height;
  if (uint64_t{width_} * height_ > kMaxPixels || width_ == 0 || height_ == 0) return Fail(why_, "bad picture size");
  fps_ = {static_cast<int>(request_.fps.num), static_cast<int>(request_.fps.den)};
  if (request_.fps.num <= 0) fps_ = {static_cast<int>(info_.frame_rate.num), static_cast<int>(info_.frame_rate.den)};
  if (fps_.num <= 0 || fps_.den <= 0) return Fail(why_, "the input has no frame rate; give one with --fps");
  result_->fps = {fps_.num, fps_.den};
  period_ = av_inv_q(fps_);
  // Its duration times the rate, rounded.
  if (request_.duration_us >= 0) {
    max_frames_ =
        av_rescale_rnd(request_.duration_us, fps_.num, int64_t{fps_.den} * AV_TIME_BASE, AV_ROUND_NEAR_INF);
    if (max_frames_ <= 0) return Fail(why_, "the part asked for holds no frame");
  }
  return true;
}

bool Reading::OpenDecoder(AVStream* st, AVCodecContext** out) {
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return Fail(why_, std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
  *out = avcodec_alloc_context3(dec);
  if (!*out) return Fail(why_, "out of memory");
  int r = avcodec_parameters_to_context(*out, st->codecpar);
  if (r >= 0) {
    (*out)->pkt_timebase = st->time_base;
    (*out)->thread_count = 0;
    r = avcodec_open2(*out, dec, nullptr);
  }
  if (r < 0) return Fail(why_, std::string("cannot open the ") + dec->name + " decoder (" + AvError(r) + ")");
  return true;
}

bool Reading::OpenDecoders() {
  if (!OpenDecoder(vs_, &video_codec_)) return false;
  for (size_t j = 0; j < request_.audio.size(); ++j) {
    const int k = request_.audio[j];
    if (k < 0 || size_t(k) >= info_.audio.size()) return Fail(why_, "no audio stream " + std::to_string(k));
    audio_.emplace_back();
    Audio& a = audio_.back();
    a.info_index = k;
    a.out.rate = a.asked_rate = j < request_.rates.size() ? request_.rates[j] : 0;
    a.stream = fmt_->streams[info_.audio[k].stream];
    if (!OpenDecoder(a.stream, &a.codec)) return false;
  }
  return true;
}

// Time 0 is where the video stream starts; every stream is measured from it
// so that sound and pictures stay in step.
void Reading::FindStart() {
  if (vs_->start_time != AV_NOPTS_VALUE)
    origin_ts_ = vs_->start_time;
  else if (fmt_->start_time != AV_NOPTS_VALUE)
    origin_ts_ = av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, vs_->time_base);
  const int64_t origin_us = av_rescale_q(origin_ts_, vs_->time_base, AV_TIME_BASE_Q);
  zero_us_ = origin_us + request_.start_us;

  // A part far into a file: seek a second before it instead of decoding
  // everything ahead. Should the seek land after the part's start (a file
  // without a good index), everything is read from the beginning instead.
  constexpr int64_t kSeekAfter = 2 * AV_TIME_BASE;
  if (request_.start_us > kSeekAfter && fmt_->pb && (fmt_->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    const int64_t target =
        av_rescale_q(origin_ts_, vs_->time_base, AV_TIME_BASE_Q) + request_.start_us - AV_TIME_BASE;
    seeked_ = av_seek_frame(fmt_, -1, target, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // The picture on screen is kept decoded (at the input's size, one only) and
  // converted when an output frame shows it: pictures replaced before the
  // next output frame's time are dropped unconverted.
  rgb_.resize(size_t{width_} * height_ * 3);
  zero_ts_ = av_rescale_q(zero_us_, AV_TIME_BASE_Q, vs_->time_base);
  // Containers that keep coarse stamps round them (1/6 s stored as 167 ms):
  // a picture up to one tick late still counts as on time when ticks are
  // small against the output period.
  slack_ = av_rescale_q(1, period_, vs_->time_base) >= 4 ? 1 : 0;
}

// Whether output frame k, at start + k periods, comes before the stamp `ts`
// (the video stream's time base). Both sides are scaled to whole numbers,
// 1e6 x fps.num x tb.den per second, so no rounding moves a frame.
bool Reading::Before(int64_t k, int64_t ts) const {
  using Wide = __int128;
  const AVRational tb = vs_->time_base;
  const Wide frame = Wide{k} * fps_.den * 1000000 * tb.den + Wide{request_.start_us} * fps_.num * tb.den;
  const Wide stamp = Wide{ts - origin_ts_ - slack_} * tb.num * 1000000 * fps_.num;
  return frame < stamp;
}

bool Reading::Convert(const AVFrame* f) {
  sws_ = sws_getCachedContext(sws_, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                              static_cast<int>(width_), static_cast<int>(height_), AV_PIX_FMT_RGB24,
                              SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (!sws_) return Fail(why_, "cannot convert the pictures");
  uint8_t* planes[4] = {rgb_.data(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(width_) * 3, 0, 0, 0};
  if (sws_scale(sws_, f->data, f->linesize, 0, f->height, planes, strides) <= 0)
    return Fail(why_, "cannot convert the pictures");
  return true;
}

bool Reading::Emit(const AVFrame* f) {
  if (f != shown_ || !shown_converted_) {
    if (!Convert(f)) return false;
    shown_converted_ = f == shown_;
  }
  if (!sink_(rgb_.data(), why_)) return false;
  ++next_;
  ++result_->frames;
  if (next_ >= max_frames_) pictures_done_ = true;
  return true;
}

bool Reading::TakePicture(AVFrame* f) {
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE)
    ts = last_ts_ == AV_NOPTS_VALUE ? origin_ts_ : last_ts_ + std::max<int64_t>(1, last_duration_);
  if (last_ts_ != AV_NOPTS_VALUE && ts <= last_ts_) ts = last_ts_ + 1;  // stamps never go back
#if LIBAVUTIL_VERSION_MAJOR >= 58
  int64_t dur = f->duration;
#else
  int64_t dur = f->pkt_duration;
#endif
  if (dur <= 0 && info_.frame_rate.num > 0)
    dur = av_rescale_q(1, {int(info_.frame_rate.den), int(info_.frame_rate.num)}, vs_->time_base);
  last_ts_ = ts;
  last_duration_ = std::max<int64_t>(dur, 1);
  if (f->width <= 0 || f->height <= 0) return Fail(why_, "a picture has no size");
  if (seeked_ && !have_shown_ && Before(0, ts)) {
    overshot_ = true;
    return true;
  }
  // Output frames before this picture show the one on screen (or this one,
  // when the stream starts late).
  while (!pictures_done_ && Before(next_, ts))
    if (!Emit(have_shown_ ? shown_ : f)) return false;
  av_frame_unref(shown_);
  av_frame_move_ref(shown_, f);
  have_shown_ = true;
  shown_converted_ = false;
  return true;
}

// The last picture stays on screen for its own duration.
bool Reading::EndPictures() {
  if (have_shown_ && !pictures_done_) {
    const int64_t end = last_ts_ + last_duration_;
    while (!pictures_done_ && Before(next_, end))
      if (!Emit(shown_)) return false;
  }
  return true;
}

// -1 while the length is not known.
int64_t Reading::WantedSamples(const Audio& a) const {
  if (max_frames_ == INT64_MAX) return -1;
  return av_rescale_rnd(max_frames_, int64_t{a.out.rate} * fps_.den, fps_.num, AV_ROUND_NEAR_INF);
}

// Resamples `f` (null: what the resampler still holds) onto the track.
bool Reading::ConvertSound(Audio& a, const AVFrame* f) {
  std::vector<int16_t> buf;
  if (!a.resampler.Convert(f ? f->extended_data : nullptr, f ? f->nb_samples : 0, &buf, why_)) return false;
  if (buf.empty()) return true;
  const int64_t got = int64_t(buf.size()) / a.out.channels;
  const int64_t from = std::min<int64_t>(a.drop, got);
  a.drop -= from;
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * (size_t(got) - from) * a.out.channels);
  for (size_t i = from * a.out.channels; i < size_t(got) * a.out.channels; ++i) {
    bytes.push_back(static_cast<uint8_t>(buf[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>((buf[i] >> 8) & 0xFF));
  }
  if (!a.out.samples.Append(bytes.data(), bytes.size(), why_)) return false;
  if (a.out.samples.size() > (uint64_t{1} << 32)) return Fail(why_, "the sound is too long");
  return true;
}

// A stream may change its rate or channels midway: the resampler is emptied
// and made again for the new form.
bool Reading::MakeResampler(Audio& a, const AVFrame* f) {
  if (a.resampler.is_open() &&
      (f->sample_rate != a.in_rate || f->format != a.in_format || f->ch_layout.nb_channels != a.in_channels)) {
    if (!ConvertSound(a, nullptr)) return false;
    a.resampler.Close();
  }
  if (a.resampler.is_open()) return true;
  if (a.out.rate == 0) a.out.rate = static_cast<uint32_t>(f->sample_rate);
  if (!a.started) a.out.channels = request_.mono || f->ch_layout.nb_channels < 2 ? 1 : 2;
  SoundResampler::Input in;
  in.rate = f->sample_rate;
  in.channels = f->ch_layout.nb_channels;
  in.sample_format = f->format;
  in.layout = &f->ch_layout;
  if (!a.resampler.Open(in, a.out.rate, a.out.channels, why_)) return false;
  a.in_rate = f->sample_rate;
  a.in_format = f->format;
  a.in_channels = f->ch_layout.nb_channels;
  return true;
}

// Silence before a late start, or the samples before the part asked for.
// `too_late`: the seek went past the part's start.
bool Reading::StartSound(Audio& a, const AVFrame* f, bool* too_late) {
  a.started = true;
  int64_t ts = f->best_effort_timestamp;
  int64_t rel_us =
      ts == AV_NOPTS_VALUE ? -request_.start_us : av_rescale_q(ts, a.stream->time_base, AV_TIME_BASE_Q) - zero_us_;
  if (seeked_ && rel_us > 0) {
    overshot_ = *too_late = true;
    return true;
  }
  const int64_t samples = av_rescale(rel_us, a.out.rate, AV_TIME_BASE);
  if (samples > 0) {
    a.out.samples.Clear();
    if (!a.out.samples.Resize(uint64_t(samples) * a.out.channels * 2, 0, why_)) return false;
  } else {
    a.drop = -samples;
  }
  return true;
}

bool Reading::TakeSound(Audio& a, AVFrame* f) {
  if (!f) return !a.resampler.is_open() || ConvertSound(a, nullptr);
  if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0)
    return Fail(why_, "the sound has no sample rate or channels");
  if (!MakeResampler(a, f)) return false;
  if (!a.started) {
    bool too_late = false;
    if (!StartSound(a, f, &too_late)) return false;
    if (too_late) return true;
  }
  return ConvertSound(a, f);
}

bool Reading::SoundDone() const {
  for (const Audio& a : audio_) {
    const int64_t want = WantedSamples(a);
    if (want < 0 || !a.started || int64_t(a.out.samples.size() / 2 / a.out.channels) < want) return false;
  }
  return true;
}

// Sound: exactly the pictures' length.
bool Reading::EndSound() {
  for (Audio& a : audio_) {
    if (!a.resampler.is_open()) {
      if (a.out.rate == 0) a.out.rate = std::max(1u, info_.audio[a.info_index].rate);
      a.out.channels = request_.mono || info_.audio[a.info_index].channels < 2 ? 1 : 2;
    }
    const int64_t want =
        av_rescale_rnd(int64_t(result_->frames), int64_t{a.out.rate} * fps_.den, fps_.num, AV_ROUND_NEAR_INF);
    if (!a.out.samples.Resize(uint64_t(want) * a.out.channels * 2, 0, why_)) return false;
    result_->sound.push_back(std::move(a.out));
  }
  return true;
}

bool Reading::Drain(AVCodecContext* ctx, Audio* audio) {
  for (;;) {
    int r = avcodec_receive_frame(ctx, frame_);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r == AVERROR_INVALIDDATA) {
      ++result_->damaged_packets;
      continue;
    }
    if (r < 0) return Fail(why_, "decoding failed (" + AvError(r) + ")");
    const bool ok = audio ? TakeSound(*audio, frame_) : pictures_done_ || TakePicture(frame_);
    av_frame_unref(frame_);
    if (!ok) return false;
  }
}

bool Reading::Send(AVCodecContext* ctx, Audio* audio, const AVPacket* p) {
  int r = avcodec_send_packet(ctx, p);
  if (r == AVERROR_INVALIDDATA) {
    ++result_->damaged_packets;
    return true;
  }
  if (r < 0 && r != AVERROR_EOF) return Fail(why_, "decoding failed (" + AvError(r) + ")");
  return Drain(ctx, audio);
}

bool Reading::ReadPackets(const ReadProgress& progress) {
  const double total_seconds = request_.duration_us >= 0 ? request_.duration_us / 1e6
                               : info_.duration > 0 ? std::max(0.0, info_.duration - request_.start_us / 1e6)
                                                    : 0;
  for (;;) {
    if (pictures_done_ && SoundDone()) break;
    int r = av_read_frame(fmt_, packet_);
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      if (r == AVERROR(EAGAIN)) continue;
      return Fail(why_, "reading failed (" + AvError(r) + ")");
    }
    bool ok = true;
    if (packet_->stream_index == video_) {
      if (!pictures_done_) ok = Send(video_codec_, nullptr, packet_);
      if (ok && progress && last_ts_ != AV_NOPTS_VALUE)
        progress(std::max(0.0, (last_ts_ - zero_ts_) * av_q2d(vs_->time_base)), total_seconds, result_->frames);
    } else {
      for (Audio& a : audio_)
        if (a.stream->index == packet_->stream_index) ok = Send(a.codec, &a, packet_);
    }
    av_packet_unref(packet_);
    if (!ok) return false;
    if (overshot_ && !ReadFromTheBeginning()) return false;
  }
  return true;
}

// The seek went past the part's start: everything again from the beginning.
bool Reading::ReadFromTheBeginning() {
  if (av_seek_frame(fmt_, video_, origin_ts_, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(fmt_, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD) < 0)
    return Fail(why_, "cannot read the part asked for (the file does not seek back)");
  seeked_ = overshot_ = false;
  avcodec_flush_buffers(video_codec_);
  last_ts_ = AV_NOPTS_VALUE;
  for (Audio& a : audio_) {
    avcodec_flush_buffers(a.codec);
    a.resampler.Close();
    a.started = false;
    a.drop = 0;
    a.out.samples.Clear();
    a.out.rate = a.asked_rate;
  }
  return true;
}

// What the decoders and resamplers still hold.
bool Reading::Flush() {
  if (!pictures_done_ && !Send(video_codec_, nullptr, nullptr)) return false;
  for (Audio& a : audio_) {
    if (!Send(a.codec, &a, nullptr)) return false;
    if (!TakeSound(a, nullptr)) return false;
  }
  return true;
}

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
  if (!s_->format) return Fail(why, "not open");
  return Reading(s_->format, s_->video, s_->info, request, sink, result, why).Run(progress);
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
