#include "encoder/encoder.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "encoder/encode_budget.h"
#include "encoder/encode_png.h"
#include "encoder/encode_rate.h"
#include "encoder/encode_report.h"
#include "encoder/encode_sound.h"
#include "encoder/encode_spill.h"
#include "encoder/encode_stream.h"
#include "common/pipe_worker.h"
#include "media/media_reader.h"

namespace vexenc {

bool IsPictureList(const std::vector<std::string>& inputs) {
  if (inputs.size() != 1) return true;
  const std::string& p = inputs[0];
  if (p == "-") return false;
  if (vexmedia::LooksLikePng(p)) return true;
  const size_t dot = p.rfind('.');
  std::string ext = dot == std::string::npos ? "" : p.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "png";
}

namespace {

// Replicates the last column and row so both sizes become multiples of 4.
std::vector<uint8_t> PadPixels(const uint8_t* src, uint32_t w, uint32_t h, uint32_t pw, uint32_t ph, int bytes) {
  std::vector<uint8_t> out(size_t{pw} * ph * bytes);
  for (uint32_t y = 0; y < ph; ++y) {
    const uint8_t* row = src + size_t{std::min(y, h - 1)} * w * bytes;
    uint8_t* dst = out.data() + size_t{y} * pw * bytes;
    std::memcpy(dst, row, size_t{w} * bytes);
    for (uint32_t x = w; x < pw; ++x) std::memcpy(dst + size_t{x} * bytes, row + size_t{w - 1} * bytes, bytes);
  }
  return out;
}

// The player fills the borders around the picture with colour 0, so each of
// the pictures' own palettes has its darkest entry (black where there is one)
// moved to index 0 and their indices (in `spill`) follow it. Quantised
// pictures come so from PictureStream.
bool PutDarkestFirst(IndexedVideo* video, SpillFile* spill, std::string* why) {
  std::vector<int> darkest(video->palettes.size(), 0);
  for (size_t k = 0; k < video->palettes.size(); ++k) {
    vexw::Palette& pal = video->palettes[k];
    darkest[k] = DarkestEntry(pal);
    for (int c = 0; c < 3; ++c) std::swap(pal[c], pal[3 * darkest[k] + c]);
  }
  std::vector<uint8_t> indices(spill->record_bytes());
  for (size_t f = 0; f < video->frames.size(); ++f) {
    const int d = darkest[video->frames[f].palette];
    if (d == 0) continue;
    if (!spill->Read(f, indices.data(), why)) return false;
    for (uint8_t& v : indices) v = v == 0 ? d : v == d ? 0 : v;
    if (!spill->Write(f, indices.data(), why)) return false;
  }
  return true;
}

// printf into a string of whatever length it takes.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string SizeText(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

const char* RowModeName(uint32_t row_mode) {
  return row_mode == vexw::kFlagYInterlaced ? "interlaced" : row_mode == vexw::kFlagYDoubled ? "line-doubled" : "plain";
}

std::string RateText(int32_t frame_rate) {
  const uint32_t period = FramePeriod(frame_rate);
  return period ? Format("%.4g frames per second", 100000.0 / period) : std::string("untimed");
}

// "all", "none" or a list of audio stream numbers (0 = the input's first
// audio stream), "0,2".
bool ParseStreams(const std::string& text, size_t available, std::vector<int>* out, std::string* why) {
  out->clear();
  if (text == "none") return true;
  if (text == "all") {
    for (size_t k = 0; k < available; ++k) out->push_back(static_cast<int>(k));
    return true;
  }
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    char* end = nullptr;
    const long k = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end || k < 0) {
      *why = "--audio-streams wants all, none or numbers such as 0,2";
      return false;
    }
    if (size_t(k) >= available) {
      *why = "--audio-streams " + text + ": the input has " + std::to_string(available) + " audio stream" +
             (available == 1 ? "" : "s") + " (numbered from 0)";
      return false;
    }
    if (std::find(out->begin(), out->end(), int(k)) == out->end()) out->push_back(static_cast<int>(k));
    at = comma + 1;
  }
  return true;
}

// A frame rate given as a decimal, as an exact fraction.
vexmedia::Rational RationalRate(double fps) {
  int64_t num = std::llround(fps * 1000000), den = 1000000;
  const int64_t g = std::gcd(num, den);
  return {num / g, den / g};
}

// One run of a job. The pictures are never all in memory: each goes to a spill
// file as it arrives (the input for the report, then its indices for the
// coding passes), and the colour quantiser sees them one at a time.
class Encoding {
 public:
  explicit Encoding(const EncodeJob& job)
      : job_(job), output_(*job.output), settings_(job.settings), quant_(job.quantize) {
    settings_.keep_held = false;  // the check needs only their digests
    size_target_ = job.target_bytes || job.bitrate_kbps > 0;
    if (job.like) TakeFromLike();
    // Palettes are chosen for the quality the blocks are coded at. A size
    // target's search quantises once, for the quality it searches down
    // from: quantising again at the level found bought nothing at equal
    // size for one more whole encode.
    quant_.quality = settings_.quality;
  }

  EncodeError Run() {
    const bool read = IsPictureList(job_.inputs) ? ReadPictures() : ReadVideo();
    if (read && ReadSoundFiles() && Encode() && Check() && Deliver()) Report();
    return error_;
  }

 private:
  bool Fail(const std::string& what, const std::string& why) {
    EndProgress();
    error_.kind = EncodeError::kFailure;
    error_.what = what;
    error_.why = why;
    return false;
  }
  bool Usage(const std::string& why) {
    EndProgress();
    error_.kind = EncodeError::kUsage;
    error_.why = why;
    return false;
  }
  // The output has said why (a full disk, a closed pipe).
  bool Reported() {
    EndProgress();
    error_.kind = EncodeError::kReported;
    return false;
  }
  void Progress(const char* stage, uint64_t done, uint64_t total) {
    if (job_.events.progress) job_.events.progress(stage, done, total);
  }
  void EndProgress() {
    if (job_.events.progress_end) job_.events.progress_end();
  }
  void Notice(const std::string& line) {
    EndProgress();
    if (job_.events.notice) job_.events.notice(line);
  }
  void Warning(const std::string& line) {
    EndProgress();
    if (job_.events.warning) job_.events.warning(line);
  }

  // The picture at the movie's size: the last column and row repeated.
  const uint8_t* Pad(const uint8_t* rgb, std::vector<uint8_t>* buffer) {
    if (pw_ == w_ && ph_ == h_) return rgb;
    *buffer = PadPixels(rgb, w_, h_, pw_, ph_, 3);
    return buffer->data();
  }
  bool Begin(uint32_t width, uint32_t height, bool pictures, std::string* problem);
  bool ReadPictures();
  bool QuantizePictures(bool all_indexed, const std::vector<vexw::Palette>& own);
  bool ReadVideo();
  bool TakeVideoSound(const vexmedia::MediaInfo& info, vexmedia::ReadRequest* request);
  void NoteShortVideo(const std::string& path, const vexmedia::MediaInfo& info, const vexmedia::ReadResult& result);
  bool ReadSoundFiles();
  void TakeFromLike();
  bool LikeRate() const;
  void NoteLikeRate();
  void NoteLikeSize();
  bool ConformToLike(size_t video_tracks);
  bool Encode();
  bool Enrich(double level, Requantized* out, std::string* why);
  double QuantisedError(const IndexedVideo& video, std::string* why);
  bool EncodeFailed(const std::string& why);
  bool Check();
  bool Deliver();
  void Report();

  const EncodeJob& job_;
  MovieOutput& output_;
  MovieSettings settings_;
  QuantizeSettings quant_;
  bool size_target_ = false;
  bool budget_ = false;  // the reference's busiest second is a limit
  std::vector<std::string> taken_, unmatched_;  // from the reference
  EncodeError error_;

  std::vector<SoundTrack> tracks_;
  std::string source_ = "pictures";
  uint32_t w_ = 0, h_ = 0, pw_ = 0, ph_ = 0;
  SpillFile rgb_spill_, index_spill_;
  // The quantiser works on another thread while a video is read, and the
  // block pass on a third (see PictureStream).
  bool quiet_quantizer_ = false;
  IndexedVideo video_;
  std::unique_ptr<PictureStream> stream_;
  // The pictures again with richer palettes, by level, for a size target
  // above what full quality takes.
  std::map<double, std::unique_ptr<PictureStream>> richer_;
  double given_error_ = -1;  // the first quantisation's, once measured
  bool own_palettes_ = false;  // palettised pictures keep theirs
  bool movie_to_stdout_ = false;
  std::vector<uint8_t> padded_, reread_, reread_padded_;

  uint32_t period_ = 0;
  double seconds_ = 0;
  uint64_t target_bytes_ = 0;
  SpillFile spool_;
  std::string write_problem_;
  bool output_failed_ = false;  // the output has noted why
  int movie_fd_ = -1;
  EncodedMovie movie_;
  RateResult rate_result_;
  MovieCheck check_;
};

// Set up once the pictures' size is known.
bool Encoding::Begin(uint32_t width, uint32_t height, bool pictures, std::string* problem) {
  w_ = width;
  h_ = height;
  pw_ = (w_ + 3) & ~3u;
  ph_ = (h_ + 3) & ~3u;
  if (w_ > kMaxSide || h_ > kMaxSide || pw_ > kMaxSide || ph_ > kMaxSide) {
    *problem = "the pictures are " + SizeText(w_, h_) +
               (pw_ != w_ || ph_ != h_ ? " (" + SizeText(pw_, ph_) + " padded to multiples of 4)" : std::string()) +
               "; a movie is at most " + std::to_string(kMaxSide) + " pixels wide and " + std::to_string(kMaxSide) +
               " high" + (pictures ? "" : " (--size scales the video)");
    return false;
  }
  if (pw_ != w_ || ph_ != h_) {
    Notice(Format("the pictures are %ux%u; padded to %ux%u (sizes must be multiples of 4) by "
                  "repeating the last column and row", w_, h_, pw_, ph_));
  }
  video_.width = pw_;
  video_.height = ph_;
  if (!rgb_spill_.Open(size_t{w_} * h_ * 3, problem) || !index_spill_.Open(size_t{pw_} * ph_, problem)) return false;
  reread_.resize(rgb_spill_.record_bytes());
  auto picture_source = [this](size_t f, std::string* problem) -> const uint8_t* {
    return rgb_spill_.Read(f, reread_.data(), problem) ? Pad(reread_.data(), &reread_padded_) : nullptr;
  };
  // A video shows its own reading progress while its pictures are quantised.
  auto quantizer_progress = [this](const char* stage, uint64_t done, uint64_t total) {
    if (!quiet_quantizer_) Progress(stage, done, total);
  };
  // A size target or a budget codes the blocks at qualities it has yet to find.
  stream_.reset(new PictureStream(pw_, ph_, quant_, size_target_ || budget_ ? nullptr : &settings_, picture_source,
                                  quantizer_progress));
  return stream_->Open(problem);
}

bool Encoding::ReadPictures() {
  const std::vector<std::string>& pictures = job_.inputs;
  std::string why;
  // Palettised pictures keep their own palettes (when all of them are).
  bool all_indexed = true;
  std::vector<vexw::Palette> own;
  std::vector<uint8_t> padded_indices;
  PngPicture p;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (!ReadPng(pictures[i], &p, &why)) return Fail(pictures[i], why);
    if (i == 0 && !Begin(p.width, p.height, true, &why)) return Fail(pictures[0], why);
    if (p.width != w_ || p.height != h_) {
      return Fail(pictures[i], "is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                   " but the first picture is " + std::to_string(w_) + "x" + std::to_string(h_) +
                                   "; all pictures must be of one size");
    }
    if (!rgb_spill_.Append(p.rgb.data(), &why)) return Fail(pictures[i], why);
    all_indexed = all_indexed && p.indexed;
    if (all_indexed) {
      vexw::Palette pal{};
      std::memcpy(pal.data(), p.palette.data(), 768);
      own.push_back(vexw::QuantizePalette(pal));
      padded_indices = (pw_ != w_ || ph_ != h_) ? PadPixels(p.indices.data(), w_, h_, pw_, ph_, 1) : p.indices;
      if (!index_spill_.Append(padded_indices.data(), &why)) return Fail(pictures[i], why);
    }
    Progress("reading pictures", i + 1, pictures.size());
  }
  if (!QuantizePictures(all_indexed, own)) return false;
  // Whole milliseconds fit the header's positive form; anything else is
  // stored as a period in 10-microsecond units.
  const double ms = job_.ms_per_frame, fps = job_.fps > 0 ? job_.fps : 15;
  if (ms > 0) {
    settings_.frame_rate =
        ms == std::floor(ms) ? static_cast<int32_t>(ms) : -static_cast<int32_t>(std::lround(ms * 100));
  } else {
    settings_.frame_rate = -static_cast<int32_t>(std::lround(100000.0 / fps));
  }
  if (LikeRate()) settings_.frame_rate = job_.like->frame_rate;
  NoteLikeRate();
  NoteLikeSize();
  if (!all_indexed && !stream_->Finish(&why)) return Fail("colour quantisation", why);
  own_palettes_ = all_indexed;
  if (!all_indexed) video_ = std::move(stream_->video());
  return true;
}

// Palettised pictures share their palettes; any other goes to the quantiser.
bool Encoding::QuantizePictures(bool all_indexed, const std::vector<vexw::Palette>& own) {
  std::string why;
  if (all_indexed) {
    // Identical palettes in a row are shared.
    for (const vexw::Palette& pal : own) {
      if (video_.palettes.empty() || video_.palettes.back() != pal) video_.palettes.push_back(pal);
      video_.frames.push_back({{}, static_cast<uint32_t>(video_.palettes.size() - 1)});
    }
    if (quant_.palettes != PaletteMode::kAuto || quant_.dither > 0)
      Notice("the pictures are palettised; their own palettes are used (--palette and --dither do not apply)");
    return true;
  }
  std::vector<uint8_t> picture(rgb_spill_.record_bytes()), picture_padded;
  for (size_t i = 0; i < job_.inputs.size(); ++i) {
    if (!rgb_spill_.Read(i, picture.data(), &why) || !stream_->Add(Pad(picture.data(), &picture_padded), &why))
      return Fail("colour quantisation", why);
  }
  return true;
}

// The video's audio streams asked for, at most as many as leave room for the
// sound files.
bool Encoding::TakeVideoSound(const vexmedia::MediaInfo& info, vexmedia::ReadRequest* request) {
  std::string why;
  if (!ParseStreams(job_.audio_streams, info.audio.size(), &request->audio, &why)) return Usage(why);
  if (job_.like) {
    // In order onto the reference's tracks, each read at its track's rate
    // and in stereo where there is stereo, to be brought to the track's
    // channels afterwards.
    const size_t slots = job_.like->tracks.size();
    if (request->audio.size() > slots) {
      Warning(Format("%zu audio streams are taken but %s has %zu sound track%s; the streams after the first %zu "
                     "are left out", request->audio.size(), job_.like->name.c_str(), slots, slots == 1 ? "" : "s",
                     slots));
      request->audio.resize(slots);
    }
    for (size_t k = 0; k < request->audio.size(); ++k)
      request->rates.push_back(job_.sound_rate ? job_.sound_rate : job_.like->tracks[k].rate);
    request->mono = job_.mono;
    return true;
  }
  const size_t room = 7 - std::min<size_t>(7, job_.sound_files.size());
  if (request->audio.size() > room) {
    if (job_.audio_streams_given) return Usage("at most seven sound tracks");
    Notice("the input has " + std::to_string(info.audio.size()) + " audio streams; the first " +
           std::to_string(room) + " are kept");
    request->audio.resize(room);
  }
  for (int k : request->audio)
    request->rates.push_back(job_.sound_rate ? job_.sound_rate : PlayableRate(info.audio[k].rate));
  request->mono = job_.mono;
  return true;
}

// A file cut short decodes to fewer pictures than its header promises.
void Encoding::NoteShortVideo(const std::string& path, const vexmedia::MediaInfo& info,
                              const vexmedia::ReadResult& result) {
  const double start = job_.start, duration = job_.duration;
  const double got = double(result.frames) * double(result.fps.den) / double(result.fps.num);
  double expected = info.duration > 0 ? info.duration - start : 0;
  if (duration > 0) expected = std::min(expected, duration);
  if (expected > 0 && got + 2.0 * result.fps.den / result.fps.num + 0.1 < expected) {
    Notice(Format("%s: the pictures end at %.2f s, before the %.2f s the input's header gives "
                  "(cut short or damaged?)", path.c_str(), start + got, start + expected));
  }
}

bool Encoding::ReadVideo() {
  const std::string& path = job_.inputs[0];
  std::string why;
  vexmedia::MediaReader reader;
  if (!reader.Open(path, &why)) return Fail(path, why);
  const vexmedia::MediaInfo& info = reader.info();
  vexmedia::ReadRequest request;
  request.width = job_.width;
  request.height = job_.height;
  if (job_.like && !job_.width) {
    request.width = job_.like->width;
    request.height = job_.like->height;
  }
  const double ms = job_.ms_per_frame;
  if (ms > 0 || job_.fps > 0) request.fps = ms > 0 ? RationalRate(1000.0 / ms) : RationalRate(job_.fps);
  if (LikeRate()) request.fps = {100000, FramePeriod(job_.like->frame_rate)};
  request.start_us = std::llround(job_.start * 1e6);
  request.duration_us = job_.duration > 0 ? std::llround(job_.duration * 1e6) : -1;
  if (!TakeVideoSound(info, &request)) return false;
  const uint32_t out_w = request.width ? request.width : info.width;
  const uint32_t out_h = request.height ? request.height : info.height;
  if (!Begin(out_w, out_h, false, &why)) return Fail(path, why);
  // The pictures are taken off the reading thread: while FFmpeg decodes and
  // scales the next picture, the one before is spilled and quantised.
  const size_t picture_bytes = size_t{w_} * h_ * 3;
  vextools::PipeWorker<std::vector<uint8_t>> worker(3, [&](std::vector<uint8_t>* rgb, std::string* problem) {
    return rgb_spill_.Append(rgb->data(), problem) && stream_->Add(Pad(rgb->data(), &padded_), problem);
  });
  auto sink = [&](const uint8_t* rgb, std::string* problem) {
    return worker.Push([&](std::vector<uint8_t>* item) { item->assign(rgb, rgb + picture_bytes); }, problem);
  };
  // While the video is read its own progress line is shown.
  auto read_progress = [this](double done, double total, uint64_t frames) {
    if (job_.events.reading) job_.events.reading(done, total, frames);
  };
  vexmedia::ReadResult result;
  quiet_quantizer_ = true;
  const bool read = reader.Read(request, sink, &result, &why, read_progress);
  const bool worked = worker.Finish(read ? &why : nullptr);
  quiet_quantizer_ = false;
  if (!read || !worked || !stream_->Finish(&why)) return Fail(path, why);
  video_ = std::move(stream_->video());
  EndProgress();
  if (result.damaged_packets)
    Notice(path + ": " + std::to_string(result.damaged_packets) + " damaged packets were skipped");
  NoteShortVideo(path, info, result);
  const double period = 100000.0 * double(result.fps.den) / double(result.fps.num);
  if (!(period >= 1 && period <= 0x7FFFFFFF)) return Fail(path, "the frame rate is out of range");
  settings_.frame_rate = -static_cast<int32_t>(std::lround(period));
  // The reference's own form (milliseconds or 10-microsecond units).
  if (LikeRate() && FramePeriod(job_.like->frame_rate) == FramePeriod(settings_.frame_rate))
    settings_.frame_rate = job_.like->frame_rate;
  NoteLikeRate();
  NoteLikeSize();
  for (vexmedia::DecodedSound& d : result.sound) {
    SoundTrack t;
    t.rate = d.rate;
    t.stereo = d.channels == 2;
    t.sixteen_bit = true;
    t.codec = job_.video_sound_codec;
    t.spool = std::make_shared<const vexmedia::SampleSpool>(std::move(d.samples));
    tracks_.push_back(std::move(t));
  }
  source_ = Format("%s %s %ux%u at %.4g frames per second, %zu audio stream%s", info.format.c_str(),
                info.video_codec.c_str(), info.width, info.height,
                info.frame_rate.num ? double(info.frame_rate.num) / info.frame_rate.den : 0.0, info.audio.size(),
                info.audio.size() == 1 ? "" : "s");
  return true;
}

bool Encoding::ReadSoundFiles() {
  std::string why;
  const std::vector<EncodeJob::SoundFile>& audio = job_.sound_files;
  size_t files = audio.size();
  if (job_.like) {
    const size_t slots = job_.like->tracks.size(), room = slots > tracks_.size() ? slots - tracks_.size() : 0;
    if (files > room) {
      std::string names;
      for (size_t k = room; k < files; ++k) names += (names.empty() ? "" : ", ") + audio[k].path;
      Warning(Format("%s has %zu sound track%s, all taken before these sound files; left out: %s",
                     job_.like->name.c_str(), slots, slots == 1 ? "" : "s", names.c_str()));
      files = room;
    }
  } else if (audio.size() + tracks_.size() > 7) {
    return Usage("at most seven sound tracks");
  }
  if (video_.frames.empty()) return Fail(job_.inputs[0], "no pictures");
  if (own_palettes_) {
    video_.load = [this](size_t f, uint8_t* out, std::string* problem) {
      return index_spill_.Read(f, out, problem);
    };
    if (!PutDarkestFirst(&video_, &index_spill_, &why)) return Fail("colour quantisation", why);
  }
  const size_t video_tracks = tracks_.size();
  tracks_.resize(video_tracks + files);
  for (size_t k = 0; k < files; ++k) {
    SoundTrack& t = tracks_[video_tracks + k];
    t.codec = audio[k].codec;
    uint32_t rate = 0;
    if (job_.like) {
      const LikeTrack& r = job_.like->tracks[video_tracks + k];
      if (!audio[k].codec_given) t.codec = r.codec;
      rate = r.rate;
    }
    if (!ReadSound(audio[k].path, t.codec == SoundCodec::kTransform, &t, &why, rate)) return Fail(audio[k].path, why);
  }
  period_ = FramePeriod(settings_.frame_rate);
  if (job_.like && !ConformToLike(video_tracks)) return false;
  const size_t frame_count = video_.frames.size();
  for (size_t k = 0; k < files; ++k) {
    const auto& t = tracks_[video_tracks + k];
    const uint64_t frame_bytes = (t.stereo ? 2 : 1) * (t.sixteen_bit ? 2 : 1);
    const uint64_t movie = uint64_t{t.rate} * period_ * frame_count / 100000 * frame_bytes +
                           TrackLead(t, period_);
    if (t.bytes() > movie + frame_bytes * t.rate / 10) {
      Notice(Format("%s is longer than the %.2f s of pictures; %.2f s is kept, with the sound "
                    "lead the player needs", audio[k].path.c_str(), double(period_) * frame_count / 100000,
                    double(movie) / double(frame_bytes * t.rate)));
    }
  }
  return true;
}

// What needs no input: version, row mode, ring frame and the budget.
void Encoding::TakeFromLike() {
  const MovieLike& l = *job_.like;
  if (!job_.version_given) {
    settings_.version = l.version;
    taken_.push_back("version " + std::to_string(l.version));
  } else if (settings_.version != l.version) {
    unmatched_.push_back(Format("version %d as asked; the reference's is %d", settings_.version, l.version));
  }
  if (!job_.settings.row_mode) {
    settings_.row_mode = l.row_mode;
    taken_.push_back(std::string(RowModeName(l.row_mode)) + " rows");
    if (l.both_row_bits)
      unmatched_.push_back("row mode: the reference sets both row bits (shown plain); the new movie is plain");
  } else if (settings_.row_mode != l.row_mode) {
    unmatched_.push_back(Format("row mode %s as asked; the reference's is %s", RowModeName(settings_.row_mode),
                                RowModeName(l.row_mode)));
  }
  if (!job_.settings.ring_frame) {
    settings_.ring_frame = l.ring_frame;
    taken_.push_back(l.ring_frame ? "a ring frame" : "no ring frame");
  } else if (!l.ring_frame) {
    unmatched_.push_back("ring frame added as asked; the reference has none");
  }
  budget_ = l.busiest_second_bytes != 0;
  if (budget_) taken_.push_back(Format("a busiest second of at most %u bytes", l.busiest_second_bytes));
}

// The reference gives the frame rate: none was asked for and it has one.
bool Encoding::LikeRate() const {
  return job_.like && job_.fps <= 0 && job_.ms_per_frame <= 0 && job_.like->frame_rate != 0;
}

void Encoding::NoteLikeRate() {
  if (!job_.like) return;
  const int32_t want = job_.like->frame_rate;
  if (FramePeriod(settings_.frame_rate) == FramePeriod(want)) {
    taken_.push_back(RateText(want));
  } else if (want == 0) {
    unmatched_.push_back("frame rate: the reference is untimed; a new movie needs a rate, " +
                         RateText(settings_.frame_rate) + " is used");
  } else {
    unmatched_.push_back("frame rate " + RateText(settings_.frame_rate) + (LikeRate() ? "" : " as asked") +
                         "; the reference's is " + RateText(want));
  }
}

void Encoding::NoteLikeSize() {
  if (!job_.like) return;
  const MovieLike& l = *job_.like;
  if (pw_ == l.width && ph_ == l.height) {
    taken_.push_back("size " + SizeText(l.width, l.height) + (settings_.row_mode ? " as stored" : ""));
  } else {
    const bool pictures = IsPictureList(job_.inputs);
    unmatched_.push_back("size " + SizeText(pw_, ph_) +
                         (pictures ? " (pictures are not scaled)" : job_.width ? " as asked" : "") +
                         "; the reference's is " + SizeText(l.width, l.height));
  }
}

// Each track brought to its reference track's rate, channels, sample size
// and codec, where no option chose otherwise, and given its number and lead.
bool Encoding::ConformToLike(size_t video_tracks) {
  const MovieLike& l = *job_.like;
  std::string why;
  for (size_t k = 0; k < tracks_.size(); ++k) {
    const LikeTrack& r = l.tracks[k];
    SoundTrack& t = tracks_[k];
    const bool video = k < video_tracks;
    if (video && !job_.video_sound_codec_given) t.codec = r.codec;
    const uint32_t rate = video && job_.sound_rate ? t.rate : r.rate;
    const bool stereo = video && job_.mono ? false : r.stereo;
    const bool sixteen = t.codec == SoundCodec::kTransform || r.sixteen_bit;
    Progress("matching sound", k, tracks_.size());
    if (!ConformSound(&t, rate, stereo, sixteen, &why))
      return Fail(video ? job_.inputs[0] : job_.sound_files[k - video_tracks].path, why);
    t.number = r.number;
    const uint32_t bps = rate * (stereo ? 2 : 1) * (sixteen ? 2 : 1);
    const uint32_t ref_bps = r.rate * (r.stereo ? 2 : 1) * (r.sixteen_bit ? 2 : 1);
    const std::string layout = TrackLayoutText(rate, sixteen, stereo, t.codec);
    const std::string ref_layout = TrackLayoutText(r.rate, r.sixteen_bit, r.stereo, r.codec);
    std::string lead_note;
    if (bps == ref_bps && r.lead <= bps) {
      t.lead = r.lead;
    } else if (r.lead <= ref_bps) {
      // The same time ahead in the new layout.
      t.lead = static_cast<uint32_t>(uint64_t{r.lead} * bps / ref_bps) & ~3u;
      lead_note = Format("lead %u bytes for the reference's %u in its layout", *t.lead, r.lead);
    } else {
      // More than a second ahead would not fit the player's sound ring.
      lead_note = Format("lead %u bytes (the reference's %u is more than a second of sound)", TrackLead(t, period_),
                         r.lead);
    }
    if (layout == ref_layout) {
      taken_.push_back(Format("track %d: %s, lead %u", r.number, layout.c_str(), r.lead));
    } else {
      unmatched_.push_back(Format("track %d: %s; the reference's is %s", r.number, layout.c_str(), ref_layout.c_str()));
    }
    if (!lead_note.empty()) unmatched_.push_back(Format("track %d: %s", r.number, lead_note.c_str()));
    const uint32_t word = vexw::AudioFormatWord(rate, stereo, sixteen, t.codec != SoundCodec::kRaw,
                                                t.codec == SoundCodec::kTransform);
    if (layout == ref_layout && word != r.format)
      unmatched_.push_back(Format("track %d: format word 0x%08X, the reference's 0x%08X (the same sound)", r.number,
                                  word, r.format));
  }
  EndProgress();
  for (size_t k = tracks_.size(); k < l.tracks.size(); ++k) {
    const LikeTrack& r = l.tracks[k];
    const std::string text = Format("track %d (%s): no sound in the input for it; the new movie has no track %d",
                                    r.number, TrackLayoutText(r.rate, r.sixteen_bit, r.stereo, r.codec).c_str(),
                                    r.number);
    Warning(text);
    unmatched_.push_back(text);
  }
  return true;
}

// A failed write is reported as the output reports it (a full disk, a closed pipe).
bool Encoding::EncodeFailed(const std::string& why) {
  if (!write_problem_.empty()) return Fail(job_.output_name, write_problem_);
  if (output_failed_) {
    EndProgress();
    output_.Commit();  // refuses, says why and removes the temporary file
    return Reported();
  }
  return Fail(job_.output_name, why);
}

// The movie goes straight to the output when that is a regular file (under its
// temporary name) and to an unlinked temporary file when it is a stream, a
// frame at a time: a long movie is never held whole. Either way it is checked
// from the file, so what is checked is what the disk holds; a stream gets its
// copy only once the check has passed.
bool Encoding::Encode() {
  std::string why;
  seconds_ = double(period_) * double(video_.frames.size()) / 100000;
  target_bytes_ = job_.target_bytes;
  if (job_.bitrate_kbps > 0) target_bytes_ = static_cast<uint64_t>(std::llround(job_.bitrate_kbps * 1000 / 8 * seconds_));
  std::FILE* f = output_.file();
  MovieWriteAt write;
  if (output_.seekable()) {
    movie_fd_ = output_.fd();
    write = [this, f](uint64_t at, const uint8_t* data, size_t size) {
      if (static_cast<uint64_t>(::ftello(f)) != at && ::fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0)
        output_.NoteWriteError(errno);
      else if (output_.Write(data, size))
        return true;
      output_failed_ = true;
      return false;
    };
  } else {
    if (!spool_.Open(1, &why)) return Fail(job_.output_name, why);
    movie_fd_ = spool_.fd();
    write = [this](uint64_t at, const uint8_t* data, size_t size) {
      return spool_.WriteBytes(at, data, size, &write_problem_);
    };
  }
  const ProgressFn progress = [this](const char* stage, uint64_t done, uint64_t total) {
    Progress(stage, done, total);
  };
  if (size_target_ || budget_) {
    const uint32_t limit = budget_ ? job_.like->busiest_second_bytes : 0;
    // Palettes the user chose, or the pictures' own, stay as they are.
    Requantize richer;
    if (!own_palettes_ && quant_.palettes == PaletteMode::kAuto)
      richer = [this](double level, Requantized* out, std::string* problem) {
        return Enrich(level, out, problem);
      };
    if (!EncodeWithinBudget(video_, tracks_, limit, size_target_ ? target_bytes_ : 0, &settings_, &movie_,
                            &rate_result_, &why, progress, write, richer))
      return EncodeFailed(why);
    EndProgress();
    if (rate_result_.richer > 0) video_ = std::move(richer_[rate_result_.richer]->video());
  }
  if (size_target_) {
    if (rate_result_.smallest) {
      return Fail(job_.output_name, "the target of " + std::to_string(target_bytes_) +
                                        " bytes cannot be met: at the lowest quality the movie takes " +
                                        std::to_string(rate_result_.smallest) + " bytes (nothing written)");
    }
    if (rate_result_.richer > 0) {
      Notice(Format("at full quality the movie takes %llu bytes, less than the target of %llu; %zu palettes "
                    "(more than the quality alone chooses) spend the room",
                    static_cast<unsigned long long>(rate_result_.largest),
                    static_cast<unsigned long long>(target_bytes_), video_.palettes.size()));
    } else if (rate_result_.largest && !rate_result_.reached) {
      Notice("at full quality the movie takes " + std::to_string(rate_result_.largest) +
             " bytes, less than the target of " + std::to_string(target_bytes_));
    }
  } else if (budget_) {
    // Made above.
  } else if (!own_palettes_ && stream_->pass()) {
    // The blocks were coded as the pictures came.
    if (!EncodeMovie(video_, stream_->pass(), tracks_, settings_, &movie_, &why, progress, write))
      return EncodeFailed(why);
  } else if (!EncodeMovie(video_, tracks_, settings_, &movie_, &why, progress, write)) {
    return EncodeFailed(why);
  }
  if (output_.seekable() && std::fflush(f) != 0) {
    output_.NoteWriteError(errno);
    EndProgress();
    output_.Commit();
    return Reported();
  }
  return true;
}

// The pictures quantised again at RicherPalettes' `level` (made once per
// level), with their error at full quality; level 0 is the video as first
// quantised.
bool Encoding::Enrich(double level, Requantized* out, std::string* why) {
  if (level <= 0) {
    if (given_error_ < 0) given_error_ = QuantisedError(video_, why);
    *out = Requantized{&video_, given_error_};
    return given_error_ >= 0;
  }
  std::unique_ptr<PictureStream>& made = richer_[level];
  if (!made) {
    std::vector<uint8_t> picture(rgb_spill_.record_bytes()), padded;
    auto source = [this, &picture, &padded](size_t f, std::string* problem) -> const uint8_t* {
      return rgb_spill_.Read(f, picture.data(), problem) ? Pad(picture.data(), &padded) : nullptr;
    };
    auto progress = [this](const char*, uint64_t done, uint64_t total) { Progress("richer palettes", done, total); };
    made.reset(new PictureStream(pw_, ph_, RicherPalettes(quant_, level), nullptr, source, progress));
    if (!made->Open(why)) return false;
    std::vector<uint8_t> next(rgb_spill_.record_bytes()), next_padded;
    for (size_t f = 0; f < video_.frames.size(); ++f)
      if (!rgb_spill_.Read(f, next.data(), why) || !made->Add(Pad(next.data(), &next_padded), why)) return false;
    if (!made->Finish(why)) return false;
  }
  const double error = QuantisedError(made->video(), why);
  *out = Requantized{&made->video(), error};
  return error >= 0;
}

// The summed squared error of the pictures' indices shown in their palettes
// against the input pictures (what a movie at full quality shows); -1 when
// they cannot be read.
double Encoding::QuantisedError(const IndexedVideo& video, std::string* why) {
  std::vector<uint8_t> picture(rgb_spill_.record_bytes()), buffer;
  double sum = 0;
  for (size_t f = 0; f < video.frames.size(); ++f) {
    const uint8_t* indices = FrameIndices(video, f, &buffer, why);
    if (!indices || !rgb_spill_.Read(f, picture.data(), why)) return -1;
    const vexw::Palette& pal = video.palettes[video.frames[f].palette];
    uint64_t frame = 0;
    for (uint32_t y = 0; y < h_; ++y)
      for (uint32_t x = 0; x < w_; ++x) {
        const uint8_t* p = &picture[(size_t{y} * w_ + x) * 3];
        const uint8_t* c = &pal[3 * size_t{indices[size_t{y} * pw_ + x]}];
        for (int k = 0; k < 3; ++k) frame += uint64_t((p[k] - c[k]) * (p[k] - c[k]));
      }
    sum += double(frame);
  }
  return sum;
}

// The written movie, decoded by libvex, against what was encoded.
bool Encoding::Check() {
  std::string why;
  Progress("checking", 0, 1);
  // The input pictures come back from the spill file, one at a time.
  std::string reread_problem;
  auto input_rgb = [&](size_t i) -> const uint8_t* {
    return rgb_spill_.Read(i, reread_.data(), &reread_problem) ? reread_.data() : nullptr;
  };
  bool checked = CheckMovie(movie_, video_, tracks_, settings_, input_rgb, w_, h_, &check_, &why, movie_fd_);
  if (checked && !reread_problem.empty()) {
    checked = false;
    why = reread_problem;
  }
  EndProgress();
  if (!checked) return Fail(job_.output_name, why);
  if (!check_.pictures_match) {
    return Fail(job_.output_name, "internal error: frame " + std::to_string(check_.first_mismatch) +
                                      " does not decode to the encoded picture; nothing written");
  }
  for (size_t k = 0; k < tracks_.size(); ++k) {
    if (tracks_[k].codec != SoundCodec::kTransform && !check_.sound_exact[k]) {
      return Fail(job_.output_name, "internal error: sound track " + std::to_string(k) +
                                        " does not decode to its samples; nothing written");
    }
  }
  return true;
}

// The checked movie takes its name (a stream gets its copy first).
bool Encoding::Deliver() {
  std::string why;
  if (output_.seekable()) {
    // The check read through the descriptor; the stream goes on at the end.
    if (::fseeko(output_.file(), 0, SEEK_END) != 0) output_.NoteWriteError(errno);
  } else {
    std::vector<uint8_t> piece(size_t{1} << 20);
    for (uint64_t at = 0; at < movie_.size; at += piece.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), movie_.size - at));
      if (!spool_.ReadBytes(at, piece.data(), n, &why)) return Fail(job_.output_name, why);
      if (!output_.Write(piece.data(), n)) break;
    }
  }
  movie_to_stdout_ = output_.file() == stdout;
  if (!output_.Commit()) return Reported();
  return true;
}

void Encoding::Report() {
  const size_t frame_count = video_.frames.size();
  EncodeReport r;
  r.output = job_.output_name;
  r.source = source_;
  r.version = settings_.version;
  r.width = pw_;
  r.height = ph_ * (settings_.row_mode ? 2 : 1);
  r.row_mode = settings_.row_mode == vexw::kFlagYInterlaced ? "interlaced"
               : settings_.row_mode == vexw::kFlagYDoubled  ? "line-doubled"
                                                            : "";
  r.frames = frame_count;
  r.fps = 100000.0 / period_;
  r.seconds = seconds_;
  r.ring_frame = settings_.ring_frame;
  r.bytes = movie_.size;
  r.video_bytes = movie_.video_bytes;
  r.coded_pixels = uint64_t{pw_} * ph_ * frame_count;
  // Every picture has its input: the check compares them all.
  r.have_input = true;
  r.psnr_input = check_.psnr_input;
  r.ssim_input = check_.ssim_input;
  r.lossless_blocks = check_.lossless_blocks;
  r.psnr_quantised = check_.psnr_quantised;
  r.palettes = video_.palettes.size();
  if (settings_.frame_quality.empty()) {
    r.quality = r.quality_min = r.quality_max = settings_.quality;
  } else {
    r.quality = -1;
    const auto mm = std::minmax_element(settings_.frame_quality.begin(), settings_.frame_quality.end());
    r.quality_min = *mm.first;
    r.quality_max = *mm.second;
  }
  r.blocks = movie_.blocks;
  r.adjusted_pixels = movie_.adjusted_pixels;
  r.busiest_second_bytes = check_.busiest_second_bytes;
  r.busiest_second_frame = check_.busiest_second_frame;
  r.read_ahead = PlayerReadAhead(check_.busiest_second_bytes, check_.total_frame_bytes, period_);
  r.short_movie =
      !r.read_ahead.load_all && double(r.read_ahead.ring_bytes) * seconds_ < double(check_.total_frame_bytes);
  for (size_t k = 0; k < tracks_.size(); ++k) {
    const auto& t = tracks_[k];
    EncodeReport::Track rt;
    rt.number = TrackNumber(tracks_, k);
    rt.rate = t.rate;
    rt.bits = t.sixteen_bit ? 16 : 8;
    rt.stereo = t.stereo;
    rt.codec = SoundCodecName(t.codec);
    rt.exact = t.codec != SoundCodec::kTransform;
    rt.snr = check_.sound_snr[k];
    r.tracks.push_back(rt);
  }
  r.target_bytes = size_target_ ? target_bytes_ : 0;
  r.target_reached = rate_result_.reached;
  r.passes = rate_result_.passes;
  r.capped_seconds = rate_result_.capped_seconds;
  BudgetOutcome budget;
  if (job_.like) {
    r.has_like = true;
    r.like.reference = job_.like->name;
    r.like.taken = taken_;
    r.like.unmatched = unmatched_;
    budget = JudgeBudget(budget_ ? job_.like->busiest_second_bytes : 0, check_.busiest_second_bytes,
                         check_.busiest_second_frame, rate_result_.capped_seconds, settings_, frame_count);
    r.like.budget = budget.limit;
    r.like.budget_held = budget.held;
    r.like.lowered_seconds = budget.lowered_seconds;
    if (!budget.held) {
      r.like.unmatched.push_back(
          Format("busiest second: %u bytes from frame %u, over the reference's %u %s%s", budget.busiest,
                 check_.busiest_second_frame, budget.limit,
                 budget.at_lowest ? "even at quality 0 there" : "after lowering the busiest seconds' quality",
                 settings_.version == 2 ? " (a version 2 movie has no doubled or paired-row blocks)" : ""));
    }
  }
  // A movie sent to standard output is not to be mixed with the report.
  std::FILE* report = movie_to_stdout_ ? stderr : stdout;
  if (job_.report_json)
    PrintReportJson(report, r);
  else
    PrintReportText(report, r);
  if (!budget.held) Warning(r.like.unmatched.back());
  if (!r.read_ahead.fits && !r.short_movie && !budget_ && job_.events.warning) {
    job_.events.warning("the busiest second (" + std::to_string(r.busiest_second_bytes) +
                        " bytes) is larger than the player's read-ahead (" + std::to_string(r.read_ahead.ring_bytes) +
                        " bytes); the movie may stall on slow media (a size target lowers such seconds)");
  }
}

}  // namespace

EncodeError RunEncode(const EncodeJob& job) {
  if (!job.output) return {EncodeError::kFailure, job.output_name, "no output"};
  return Encoding(job).Run();
}

}  // namespace vexenc
