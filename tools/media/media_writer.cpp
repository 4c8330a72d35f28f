#include "media/media_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/fail.h"
#include "media/av_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace vexmedia {

namespace {

struct NamedContainer {
  const char* name;
  Container container;
};
constexpr NamedContainer kNames[] = {
    {"mkv", Container::kMkv}, {"mp4", Container::kMp4}, {"webm", Container::kWebm},
    {"nut", Container::kNut}, {"gif", Container::kGif}, {"y4m", Container::kY4m},
    {"wav", Container::kWav}, {"flac", Container::kFlac},
};

const char* MuxerName(Container c) {
  switch (c) {
    case Container::kMkv: return "matroska";
    case Container::kMp4: return "mp4";
    case Container::kWebm: return "webm";
    case Container::kNut: return "nut";
    case Container::kGif: return "gif";
    case Container::kY4m: return "yuv4mpegpipe";
    case Container::kWav: return "wav";
    case Container::kFlac: return "flac";
  }
  return "";
}

using vextools::Fail;

// A failure with the FFmpeg code behind it (0 for none): the code's text
// follows the message, so a user can tell a full disk from a codec refusing.
bool Fail(std::string* error, const std::string& what, int code) {
  return Fail(error, code ? what + ": " + AvError(code) : what);
}

// Where the muxer's bytes go: the caller's descriptor, or nowhere once the file
// is abandoned and the muxer is only being wound down.
struct Sink {
  int fd = -1;
  bool discard = false;
};

// Plain write and seek on the caller's descriptor: one path for files, pipes,
// FIFOs and terminals.
int WriteToFd(void* opaque, uint8_t* data, int size) {
  const Sink& sink = *static_cast<Sink*>(opaque);
  if (sink.discard) return size;
  const int fd = sink.fd;
  int left = size;
  while (left > 0) {
    ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    data += n;
    left -= static_cast<int>(n);
  }
  return size;
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
  const Sink& sink = *static_cast<Sink*>(opaque);
  if (sink.discard) return AVERROR(ESPIPE);
  const int fd = sink.fd;
  if (whence == AVSEEK_SIZE) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0) return AVERROR(errno);
    return end;
  }
  off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

// The smallest rate the encoder takes that is at least `rate` (so nothing is
// lost), else its highest; `rate` itself when the encoder takes any.
int PickRate(const AVCodec* codec, int rate) {
  if (!codec->supported_samplerates) return rate;
  int best_above = 0, highest = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == rate) return rate;
    if (*r > rate && (!best_above || *r < best_above)) best_above = *r;
    highest = std::max(highest, *r);
  }
  return best_above ? best_above : highest;
}

AVSampleFormat PickSampleFormat(const AVCodec* codec, AVSampleFormat wanted) {
  if (!codec->sample_fmts) return wanted;
  for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
    if (*f == wanted) return wanted;
  }
  return codec->sample_fmts[0];
}

// x264-style preset names mapped onto libvpx's speed knob.
int VpxSpeed(const std::string& preset) {
  static const char* const kOrder[] = {"placebo", "veryslow", "slower", "slow", "medium",
                                       "fast", "faster", "veryfast", "superfast", "ultrafast"};
  for (int i = 0; i < 10; ++i) {
    if (preset == kOrder[i]) return std::min(8, i);
  }
  return 4;
}

// Pictures above this many pixels are large: encoders are held to a few
// pictures in flight, since each costs several bytes a pixel. Up to it (2048 x
// 2048) every encoder runs as it would by default.
constexpr uint64_t kLargePicture = 2048 * 2048;
// Pictures the muxer may hold back to interleave them with sound: about this
// many bytes of them (a lossless picture can take its raw size).
constexpr uint64_t kInterleaveBytes = 256ull << 20;

struct AudioOut {
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVSampleFormat inFormat = AV_SAMPLE_FMT_U8;
  int inChannels = 1;
  int inRate = 0;
  int64_t nextPts = 0;
};

}  // namespace

bool ContainerFromName(std::string name, Container* out) {
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const NamedContainer& n : kNames) {
    if (name == n.name) {
      *out = n.container;
      return true;
    }
  }
  return false;
}

bool ContainerFromPath(const std::string& path, Container* out) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return ContainerFromName(path.substr(dot + 1), out);
}

const char* ContainerExtension(Container c) {
  for (const NamedContainer& n : kNames) {
    if (n.container == c) return n.name;
  }
  return "";
}

bool CarriesPictures(Container c) { return c != Container::kWav && c != Container::kFlac; }
bool CarriesSound(Container c) { return c != Container::kGif && c != Container::kY4m; }
bool IsLossless(Container c) {
  return c == Container::kMkv || c == Container::kNut || c == Container::kWav ||
         c == Container::kFlac || c == Container::kGif;
}

struct MediaWriter::State {
  Container container = Container::kMkv;
  Sink sink;
  bool seekable = false;
  bool started = false;
  bool trailerWritten = false;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;

  // pictures
  AVStream* videoStream = nullptr;
  AVCodecContext* video = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* resize = nullptr;   // RGB24 -> RGB24 at the output size (exact formats)
  SwsContext* convert = nullptr;  // RGB24 -> the encoder's format (YUV codecs)
  std::vector<uint8_t> resized;
  VideoOptions options;
  int64_t videoPts = 0;
  std::unordered_map<uint32_t, uint8_t> colourIndex;

  std::vector<AudioOut> audio;
  AVPacket* packet = nullptr;

  ~State() {
    // Some muxers (GIF's, which holds back each picture until it knows how long
    // it shows) free what they hold only in the trailer: a file abandoned
    // midway still winds them down, with nothing more written.
    if (started && !trailerWritten) {
      sink.discard = true;
      av_write_trailer(format);
    }
    for (AudioOut& a : audio) {
      avcodec_free_context(&a.codec);
      swr_free(&a.swr);
      if (a.fifo) av_audio_fifo_free(a.fifo);
    }
    avcodec_free_context(&video);
    av_frame_free(&frame);
    sws_freeContext(resize);
    sws_freeContext(convert);
    av_packet_free(&packet);
    if (format) avformat_free_context(format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  // Takes every packet the encoder has ready and hands it to the muxer.
  bool Drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail(error, "encoding failed", r);
      if (packet->size == 0 && container == Container::kNut) {
        // The FLAC encoder's closing header update: NUT cannot use it and would
        // store it as an empty packet that readers take for a broken frame.
        av_packet_unref(packet);
        continue;
      }
      if (codec->codec_type == AVMEDIA_TYPE_VIDEO && packet->duration == 0) packet->duration = 1;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      r = av_interleaved_write_frame(format, packet);
      if (r < 0) return Fail(error, "writing failed", r);
    }
  }

  bool SendAudioFrame(AudioOut& a, int samples, std::string* error) {
    AVFrame* f = av_frame_alloc();
    if (!f) return Fail(error, "out of memory");
    f->nb_samples = samples;
    f->format = a.codec->sample_fmt;
    f->sample_rate = a.codec->sample_rate;
    av_channel_layout_copy(&f->ch_layout, &a.codec->ch_layout);
    int r = av_frame_get_buffer(f, 0);
    if (r >= 0 && av_audio_fifo_read(a.fifo, reinterpret_cast<void**>(f->data), samples) < samples) {
      r = AVERROR(EIO);
    }
    if (r >= 0) {
      f->pts = a.nextPts;
      a.nextPts += samples;
      r = avcodec_send_frame(a.codec, f);
    }
    av_frame_free(&f);
    if (r < 0) return Fail(error, "sound encoding failed", r);
    return Drain(a.codec, a.stream, error);
  }

  int FrameSamples(const AudioOut& a) const {
    return a.codec->frame_size > 0 ? a.codec->frame_size : 4096;
  }

  bool PushAudio(AudioOut& a, const uint8_t* const* in, int inSamples, std::string* error) {
    int room = swr_get_out_samples(a.swr, inSamples);
    if (room < 0) return Fail(error, "sound conversion failed", room);
    uint8_t** planes = nullptr;
    int r = av_samples_alloc_array_and_samples(&planes, nullptr, a.codec->ch_layout.nb_channels,
                                               std::max(room, 1), a.codec->sample_fmt, 0);
    if (r < 0) return Fail(error, "out of memory", r);
    int got = swr_convert(a.swr, planes, room, const_cast<const uint8_t**>(in), inSamples);
    if (got > 0 && av_audio_fifo_write(a.fifo, reinterpret_cast<void**>(planes), got) < got) {
      got = AVERROR(ENOMEM);
    }
    av_freep(&planes[0]);
    av_freep(&planes);
    if (got < 0) return Fail(error, "sound conversion failed", got);
    const int size = FrameSamples(a);
    while (av_audio_fifo_size(a.fifo) >= size) {
      if (!SendAudioFrame(a, size, error)) return false;
    }
    return true;
  }
};

MediaWriter::MediaWriter() : state_(new State) {}
MediaWriter::~MediaWriter() = default;

bool MediaWriter::Open(Container container, int fd, bool seekable, std::string* error) {
  State& s = *state_;
  // The libraries' chatter is not ours to show; failures come back as codes.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
  s.container = container;
  s.sink.fd = fd;
  s.seekable = seekable;
  int r = avformat_alloc_output_context2(&s.format, nullptr, MuxerName(container), nullptr);
  if (r < 0 || !s.format) return Fail(error, "this FFmpeg has no writer for the format", r);
  const int kIoBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return Fail(error, "out of memory");
  s.io = avio_alloc_context(buffer, kIoBuffer, 1, &s.sink, nullptr, WriteToFd, seekable ? SeekFd : nullptr);
  if (!s.io) {
    av_free(buffer);
    return Fail(error, "out of memory");
  }
  s.io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  s.packet = av_packet_alloc();
  if (!s.packet) return Fail(error, "out of memory");
  return true;
}

bool MediaWriter::AddVideo(const VideoOptions& options, std::string* error) {
  State& s = *state_;
  if (!CarriesPictures(s.container)) return Fail(error, "this format holds no pictures");
  if (options.period == 0 || options.width == 0 || options.height == 0) return Fail(error, "no pictures to write");
  s.options = options;
  if (!s.options.outWidth) s.options.outWidth = options.width;
  if (!s.options.outHeight) s.options.outHeight = options.height;
  const int w = static_cast<int>(s.options.outWidth), h = static_cast<int>(s.options.outHeight);
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  const bool large = pixels > kLargePicture;

  const AVCodec* codec = nullptr;
  AVPixelFormat pixfmt = AV_PIX_FMT_YUV420P;
  switch (s.container) {
    case Container::kMkv:
    case Container::kNut:
      // The FFV1 encoder of these libraries sets aside (and clears) 148 bytes
      // a pixel for each picture's packet, 2 GiB at 4096 x 4096, whatever the
      // picture holds; PNG is as exact and needs about 4 bytes a pixel.
      if (large) {
        codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
        pixfmt = AV_PIX_FMT_RGB24;
      } else {
        codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        pixfmt = AV_PIX_FMT_BGR0;
      }
      break;
    case Container::kMp4:
      codec = avcodec_find_encoder_by_name("libx264");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
      break;
    case Container::kWebm:
      // The VP9 encoder sets aside over a gigabyte for a 4096 x 4096 picture
      // whatever its settings; VP8 needs about half, up to its 16383 limit.
      if (large && w <= 16383 && h <= 16383) codec = avcodec_find_encoder_by_name("libvpx");
      if (!codec) codec = avcodec_find_encoder_by_name("libvpx-vp9");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_VP9);
      break;
    case Container::kGif:
      codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
      pixfmt = AV_PIX_FMT_PAL8;
      break;
    case Container::kY4m:
      codec = avcodec_find_encoder(AV_CODEC_ID_WRAPPED_AVFRAME);
      pixfmt = AV_PIX_FMT_YUV444P;
      break;
    default:
      break;
  }
  if (!codec) return Fail(error, "this FFmpeg has no picture encoder for the format");
  if (pixfmt == AV_PIX_FMT_YUV420P && ((w | h) & 1)) {
    return Fail(error, "this format needs an even width and height");
  }
  s.video = avcodec_alloc_context3(codec);
  if (!s.video) return Fail(error, "out of memory");
  AVCodecContext* c = s.video;
  c->width = w;
  c->height = h;
  c->pix_fmt = pixfmt;
  c->sample_aspect_ratio = AVRational{1, 1};
  // One tick per frame at the exact period; the muxer's own time base is either
  // whole milliseconds or 10 us units, so every time stamp is exact where the
  // container allows it.
  av_reduce(&c->time_base.num, &c->time_base.den, options.period, 100000, INT32_MAX);
  c->framerate = AVRational{c->time_base.den, c->time_base.num};
  // Frame threads keep a picture (and a packet buffer) each.
  c->thread_count = large ? 1 : 2;
  if (pixfmt == AV_PIX_FMT_YUV420P || pixfmt == AV_PIX_FMT_YUV444P) {
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
  }
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* opts = nullptr;
  const std::string name = codec->name;
  if (name == "ffv1") {
    av_dict_set(&opts, "level", "3", 0);
    av_dict_set(&opts, "slices", "4", 0);
    av_dict_set(&opts, "slicecrc", "0", 0);
    c->gop_size = 1;
  } else if (name == "libx264") {
    av_dict_set(&opts, "preset", options.preset.empty() ? "medium" : options.preset.c_str(), 0);
    av_dict_set_int(&opts, "crf", options.crf >= 0 ? options.crf : 18, 0);
    if (large) {
      // Every picture looked ahead at or held for B-frames is one more in memory.
      av_dict_set(&opts, "rc-lookahead", "2", 0);
      c->max_b_frames = 1;
    }
    c->gop_size = std::max(1, c->time_base.den / std::max(1, c->time_base.num)) * 5;
  } else if (name == "libvpx-vp9") {
    av_dict_set_int(&opts, "crf", options.crf >= 0 ? options.crf : 31, 0);
    av_dict_set_int(&opts, "cpu-used", VpxSpeed(options.preset.empty() ? "medium" : options.preset), 0);
    av_dict_set(&opts, "row-mt", "1", 0);
    if (large) av_dict_set(&opts, "lag-in-frames", "0", 0);
    c->bit_rate = 0;
  } else if (name == "libvpx") {
    // VP8 has no unconstrained quality mode: the rate is a ceiling no picture reaches.
    av_dict_set_int(&opts, "crf", std::max(4, options.crf >= 0 ? options.crf : 31), 0);
    av_dict_set_int(&opts, "cpu-used", VpxSpeed(options.preset.empty() ? "medium" : options.preset), 0);
    av_dict_set(&opts, "lag-in-frames", "0", 0);
    c->bit_rate = int64_t{1} << 30;
  } else if (name == "mpeg4" || name == "h264") {
    c->bit_rate = 0;
    c->global_quality = FF_QP2LAMBDA * (options.crf >= 0 ? std::min(31, std::max(2, options.crf / 6)) : 4);
    c->flags |= AV_CODEC_FLAG_QSCALE;
  }
  int r = avcodec_open2(c, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) return Fail(error, std::string("cannot start the ") + codec->name + " encoder", r);

  s.videoStream = avformat_new_stream(s.format, nullptr);
  if (!s.videoStream) return Fail(error, "out of memory");
  avcodec_parameters_from_context(s.videoStream->codecpar, c);
  // Stream time base: 1 ms when the period is whole milliseconds, else 10 us
  // (y4m and gif take their rate from it, so those get the frame period itself).
  if (s.container == Container::kY4m) {
    s.videoStream->time_base = c->time_base;
  } else {
    s.videoStream->time_base = AVRational{1, options.period % 100 == 0 ? 1000 : 100000};
  }
  s.videoStream->avg_frame_rate = c->framerate;
  s.videoStream->r_frame_rate = c->framerate;

  s.frame = av_frame_alloc();
  if (!s.frame) return Fail(error, "out of memory");
  s.frame->format = pixfmt;
  s.frame->width = w;
  s.frame->height = h;
  if (av_frame_get_buffer(s.frame, 0) < 0) return Fail(error, "out of memory");

  const bool resize = options.width != s.options.outWidth || options.height != s.options.outHeight;
  const bool exact = pixfmt == AV_PIX_FMT_BGR0 || pixfmt == AV_PIX_FMT_PAL8 || pixfmt == AV_PIX_FMT_RGB24;
  // A GIF keeps the movie's colours: resizing picks pixels instead of mixing them.
  const int filter = pixfmt == AV_PIX_FMT_PAL8 ? SWS_POINT : SWS_LANCZOS;
  const int rounding = SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
  if (exact && resize) {
    s.resize = sws_getContext(static_cast<int>(options.width), static_cast<int>(options.height), AV_PIX_FMT_RGB24,
                              w, h, AV_PIX_FMT_RGB24, filter | rounding, nullptr, nullptr, nullptr);
    if (!s.resize) return Fail(error, "cannot resize to that size");
    s.resized.resize(static_cast<size_t>(w) * h * 3);
  } else if (!exact) {
    s.convert = sws_getContext(static_cast<int>(options.width), static_cast<int>(options.height), AV_PIX_FMT_RGB24,
                               w, h, pixfmt, (resize ? filter : SWS_BICUBIC) | rounding, nullptr, nullptr,
                               nullptr);
    if (!s.convert) return Fail(error, "cannot convert the pictures");
  }
  return true;
}

int MediaWriter::AddAudio(const AudioOptions& options, std::string* error) {
  State& s = *state_;
  if (!CarriesSound(s.container)) return Fail(error, "this format holds no sound"), -1;
  if (options.rate == 0 || options.rate > 1000000 || (options.channels != 1 && options.channels != 2)) {
    return Fail(error, "the sound's format cannot be written"), -1;
  }
  const AVCodec* codec = nullptr;
  AVSampleFormat wanted = AV_SAMPLE_FMT_S16;
  switch (s.container) {
    case Container::kMkv:
    case Container::kNut:
    case Container::kFlac:
      codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
      break;
    case Container::kMp4:
      codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
      wanted = AV_SAMPLE_FMT_FLTP;
      break;
    case Container::kWebm:
      codec = avcodec_find_encoder_by_name("libopus");
      if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_VORBIS);
      break;
    case Container::kWav:
      codec = avcodec_find_encoder(options.sixteenBit ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_U8);
      wanted = options.sixteenBit ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8;
      break;
    default:
      break;
  }
  if (!codec) return Fail(error, "this FFmpeg has no sound encoder for the format"), -1;
  if (codec->id == AV_CODEC_ID_FLAC && options.rate > 655350) {
    return Fail(error, "FLAC holds at most 655350 samples per second; .wav takes this track"), -1;
  }
  AudioOut a;
  a.inFormat = options.sixteenBit ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_U8;
  a.inChannels = options.channels;
  a.inRate = static_cast<int>(options.rate);
  a.codec = avcodec_alloc_context3(codec);
  if (!a.codec) return Fail(error, "out of memory"), -1;
  s.audio.push_back(a);  // owned by the state from here on, freed with it
  AudioOut& out = s.audio.back();
  AVCodecContext* c = out.codec;
  c->sample_fmt = PickSampleFormat(codec, wanted);
  c->sample_rate = PickRate(codec, a.inRate);
  av_channel_layout_default(&c->ch_layout, options.channels);
  c->time_base = AVRational{1, c->sample_rate};
  if (codec->id == AV_CODEC_ID_AAC) c->bit_rate = 96000 * options.channels;
  if (codec->id == AV_CODEC_ID_OPUS) c->bit_rate = 64000 * options.channels;
  if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int r = avcodec_open2(c, codec, nullptr);
  if (r < 0) return Fail(error, std::string("cannot start the ") + codec->name + " encoder", r), -1;

  AVChannelLayout inLayout;
  av_channel_layout_default(&inLayout, options.channels);
  r = swr_alloc_set_opts2(&out.swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout, out.inFormat,
                          out.inRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  if (r < 0 || (r = swr_init(out.swr)) < 0) return Fail(error, "cannot convert the sound", r), -1;
  out.fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 8192);
  if (!out.fifo) return Fail(error, "out of memory"), -1;

  out.stream = avformat_new_stream(s.format, nullptr);
  if (!out.stream) return Fail(error, "out of memory"), -1;
  avcodec_parameters_from_context(out.stream->codecpar, c);
  out.stream->time_base = c->time_base;
  if (!options.title.empty()) {
    av_dict_set(&out.stream->metadata, "title", options.title.c_str(), 0);
    av_dict_set(&out.stream->metadata, "handler_name", options.title.c_str(), 0);
  }
  return static_cast<int>(s.audio.size()) - 1;
}

bool MediaWriter::Start(std::string* error) {
  State& s = *state_;
  AVDictionary* opts = nullptr;
  if (s.container == Container::kMp4) {
    // A pipe cannot be rewound to fill in the index: write fragments instead.
    if (!s.seekable) av_dict_set(&opts, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
  }
  // Past 4 GiB of sound a plain WAV header overflows; RF64 takes over there.
  if (s.container == Container::kWav && s.seekable) av_dict_set(&opts, "rf64", "auto", 0);
  if (s.video) {
    // A sound stream that falls silent leaves the muxer holding pictures back
    // for up to max_interleave_delta (10 s by default); large ones are let go sooner.
    const uint64_t pictureBytes = static_cast<uint64_t>(s.video->width) * s.video->height * 3;
    const uint64_t held = std::max<uint64_t>(1, kInterleaveBytes / pictureBytes);
    const uint64_t delta = held * s.options.period * 10;  // microseconds
    if (delta < static_cast<uint64_t>(s.format->max_interleave_delta)) {
      s.format->max_interleave_delta = static_cast<int64_t>(delta);
    }
  }
  int r = avformat_write_header(s.format, &opts);
  av_dict_free(&opts);
  if (r < 0) return Fail(error, "cannot write the file header", r);
  s.started = true;
  return true;
}

bool MediaWriter::WriteVideo(const uint8_t* rgb, std::string* error) {
  State& s = *state_;
  if (!s.video) return Fail(error, "no picture stream");
  int r = av_frame_make_writable(s.frame);
  if (r < 0) return Fail(error, "out of memory", r);
  const int w = s.video->width, h = s.video->height;
  const uint8_t* src = rgb;
  if (s.resize) {
    const int srcStride = static_cast<int>(s.options.width) * 3;
    uint8_t* dst[1] = {s.resized.data()};
    int dstStride[1] = {w * 3};
    sws_scale(s.resize, &src, &srcStride, 0, static_cast<int>(s.options.height), dst, dstStride);
    src = s.resized.data();
  }
  if (s.video->pix_fmt == AV_PIX_FMT_RGB24) {
    for (int y = 0; y < h; ++y) {
      std::memcpy(s.frame->data[0] + static_cast<ptrdiff_t>(y) * s.frame->linesize[0],
                  src + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    }
  } else if (s.video->pix_fmt == AV_PIX_FMT_BGR0) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = src + static_cast<size_t>(y) * w * 3;
      uint8_t* out = s.frame->data[0] + static_cast<ptrdiff_t>(y) * s.frame->linesize[0];
      for (int x = 0; x < w; ++x, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0;
      }
    }
  } else if (s.video->pix_fmt == AV_PIX_FMT_PAL8) {
    // The pictures come from a 256-colour palette, so an exact palette exists;
    // index order follows first use to keep it stable from frame to frame.
    auto* pal = reinterpret_cast<uint32_t*>(s.frame->data[1]);
    s.colourIndex.clear();
    std::fill(pal, pal + 256, 0xFF000000u);
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = src + static_cast<size_t>(y) * w * 3;
      uint8_t* out = s.frame->data[0] + static_cast<ptrdiff_t>(y) * s.frame->linesize[0];
      for (int x = 0; x < w; ++x, in += 3) {
        const uint32_t key = (uint32_t(in[0]) << 16) | (uint32_t(in[1]) << 8) | in[2];
        auto it = s.colourIndex.find(key);
        if (it == s.colourIndex.end()) {
          if (s.colourIndex.size() >= 256) return Fail(error, "a picture has more than 256 colours");
          const uint8_t index = static_cast<uint8_t>(s.colourIndex.size());
          it = s.colourIndex.emplace(key, index).first;
          pal[index] = 0xFF000000u | key;
        }
        out[x] = it->second;
      }
    }
  } else {
    const int srcStride = static_cast<int>(s.options.width) * 3;
    sws_scale(s.convert, &src, &srcStride, 0, static_cast<int>(s.options.height), s.frame->data,
              s.frame->linesize);
  }
  s.frame->pts = s.videoPts++;
  r = avcodec_send_frame(s.video, s.frame);
  if (r < 0) return Fail(error, "picture encoding failed", r);
  return s.Drain(s.video, s.videoStream, error);
}

bool MediaWriter::WriteAudio(int stream, const uint8_t* pcm, size_t bytes, std::string* error) {
  State& s = *state_;
  if (stream < 0 || static_cast<size_t>(stream) >= s.audio.size()) return Fail(error, "no such sound stream");
  AudioOut& a = s.audio[static_cast<size_t>(stream)];
  const size_t frameBytes = static_cast<size_t>(a.inChannels) * (a.inFormat == AV_SAMPLE_FMT_S16 ? 2 : 1);
  const size_t samples = bytes / frameBytes;
  if (samples == 0) return true;
  const uint8_t* in[1] = {pcm};
  // In slices, so the conversion buffers stay small whatever a chunk holds.
  const size_t kSlice = 1 << 16;
  for (size_t done = 0; done < samples; done += kSlice) {
    const size_t n = std::min(kSlice, samples - done);
    in[0] = pcm + done * frameBytes;
    if (!s.PushAudio(a, in, static_cast<int>(n), error)) return false;
  }
  return true;
}

bool MediaWriter::Finish(std::string* error) {
  State& s = *state_;
  if (!s.started) return Fail(error, "the file was never started");
  for (AudioOut& a : s.audio) {
    if (!s.PushAudio(a, nullptr, 0, error)) return false;  // the resampler's tail
    const int size = s.FrameSamples(a);
    const bool shortLast = a.codec->codec->capabilities &
                           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    while (int left = av_audio_fifo_size(a.fifo)) {
      int n = std::min(left, size);
      if (n < size && !shortLast) {
        // Pad the last frame with silence for encoders that need whole frames.
        std::vector<uint8_t*> planes(8, nullptr);
        if (av_samples_alloc(planes.data(), nullptr, a.codec->ch_layout.nb_channels, size - n,
                             a.codec->sample_fmt, 0) < 0) {
          return Fail(error, "out of memory");
        }
        av_samples_set_silence(planes.data(), 0, size - n, a.codec->ch_layout.nb_channels, a.codec->sample_fmt);
        av_audio_fifo_write(a.fifo, reinterpret_cast<void**>(planes.data()), size - n);
        av_freep(&planes[0]);
        n = size;
      }
      if (!s.SendAudioFrame(a, n, error)) return false;
    }
    avcodec_send_frame(a.codec, nullptr);
    if (!s.Drain(a.codec, a.stream, error)) return false;
  }
  if (s.video) {
    avcodec_send_frame(s.video, nullptr);
    if (!s.Drain(s.video, s.videoStream, error)) return false;
  }
  s.trailerWritten = true;
  int r = av_write_trailer(s.format);
  if (r < 0) return Fail(error, "cannot finish the file", r);
  avio_flush(s.io);
  if (s.io->error < 0) return Fail(error, "writing failed", s.io->error);
  return true;
}

}  // namespace vexmedia
