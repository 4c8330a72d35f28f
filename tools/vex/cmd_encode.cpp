// vex encode -o OUT.vxl [options] INPUT [--audio SOUND]: a new movie from a
// video or animation (anything the FFmpeg libraries read, standard input as
// "-"), or from PNG pictures, plus sound files. The written file is read back
// and decoded with libvex before it takes the output's name; the report's
// PSNR, SSIM and sound SNR come from that decoding.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "media/media_reader.h"
#include "vex/encode_movie.h"
#include "vex/encode_png.h"
#include "vex/encode_quantize.h"
#include "vex/encode_rate.h"
#include "vex/encode_report.h"
#include "vex/encode_sound.h"
#include "vex/encode_spill.h"
#include "vex/encode_stream.h"
#include "vex/pipe_worker.h"
#include "vex/tool_common.h"

namespace {

using vexenc::SoundCodec;

int Error(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// A progress line on standard error, only when that is a terminal: the
// stage, how far it is, its speed and the time it still needs.
class ProgressBar {
 public:
  ProgressBar() : terminal_(::isatty(2) != 0) {}
  ~ProgressBar() { Finish(); }
  // `total` 0: unknown (no time left is shown).
  void operator()(const char* stage, uint64_t done, uint64_t total, const char* unit = "frames") {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (stage != stage_) {
      stage_ = stage;
      began_ = now;
    } else if (done != total && now - shown_ < std::chrono::milliseconds(100)) {
      return;
    }
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - began_).count();
    const double speed = seconds > 0.05 ? double(done) / seconds : 0;
    char line[160];
    int at = std::snprintf(line, sizeof line, "\r%-16s %llu", stage, static_cast<unsigned long long>(done));
    if (total) at += std::snprintf(line + at, sizeof line - at, "/%llu", static_cast<unsigned long long>(total));
    at += std::snprintf(line + at, sizeof line - at, " %s", unit);
    if (speed > 0) {
      at += std::snprintf(line + at, sizeof line - at, ", %.1f/s", speed);
      if (total > done) at += std::snprintf(line + at, sizeof line - at, ", %.0f s left", double(total - done) / speed);
    }
    std::fprintf(stderr, "%s\033[K", line);
    std::fflush(stderr);
    open_ = true;
  }
  // Reading a video: frames made, input time done of the total (0: unknown),
  // the speed in frames per second and the time left.
  void Reading(double done_seconds, double total_seconds, uint64_t frames) {
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (stage_ != kReading) {
      stage_ = kReading;
      began_ = now;
    } else if (now - shown_ < std::chrono::milliseconds(100)) {
      return;
    }
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - began_).count();
    char line[160];
    int at = std::snprintf(line, sizeof line, "\r%-16s %llu frames, %.1f s", kReading,
                           static_cast<unsigned long long>(frames), done_seconds);
    if (total_seconds > 0) at += std::snprintf(line + at, sizeof line - at, " of %.1f s", total_seconds);
    if (seconds > 0.2 && done_seconds > 0) {
      at += std::snprintf(line + at, sizeof line - at, ", %.1f frames/s", double(frames) / seconds);
      if (total_seconds > done_seconds)
        at += std::snprintf(line + at, sizeof line - at, ", %.0f s left",
                            (total_seconds - done_seconds) * seconds / done_seconds);
    }
    std::fprintf(stderr, "%s\033[K", line);
    std::fflush(stderr);
    open_ = true;
  }
  void Finish() {
    if (open_) std::fputs("\r\033[K", stderr);
    open_ = false;
  }

 private:
  bool terminal_;
  bool open_ = false;
  static constexpr const char* kReading = "reading video";
  const char* stage_ = nullptr;
  std::chrono::steady_clock::time_point began_, shown_;
};

struct AudioArg {
  std::string path;
  int codec;  // -1: not given before this track
};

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
bool PutDarkestFirst(vexenc::IndexedVideo* video, vexenc::SpillFile* spill, std::string* why) {
  std::vector<int> darkest(video->palettes.size(), 0);
  for (size_t k = 0; k < video->palettes.size(); ++k) {
    vexw::Palette& pal = video->palettes[k];
    darkest[k] = vexenc::DarkestEntry(pal);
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

// The largest width and stored height of a movie: what libvex accepts when it
// opens one. Anything larger would be encoded only to fail its check.
constexpr uint32_t kMaxSide = 16384;

std::string SizeText(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// "WxH" with both parts multiples of 4 that a movie can hold.
bool ParseSize(const std::string& text, uint32_t* w, uint32_t* h, std::string* why) {
  unsigned long a = 0, b = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%lu%c%lu%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X') || a == 0 || b == 0) {
    *why = "--size wants WIDTHxHEIGHT, e.g. 320x240";
    return false;
  }
  if (a > kMaxSide || b > kMaxSide) {
    *why = "--size " + text + ": a movie is at most " + std::to_string(kMaxSide) + " pixels wide and " +
           std::to_string(kMaxSide) + " high";
    return false;
  }
  if (a % 4 || b % 4) {
    const unsigned long na = std::max(4ul, (a + 2) / 4 * 4), nb = std::max(4ul, (b + 2) / 4 * 4);
    *why = "--size " + text + ": the movie's width and height must be multiples of 4; " + std::to_string(na) + "x" +
           std::to_string(nb) + " would do";
    return false;
  }
  *w = static_cast<uint32_t>(a);
  *h = static_cast<uint32_t>(b);
  return true;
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

// Several inputs, or files that are PNG by content or name, are pictures;
// one other input (or "-") is a video.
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

}  // namespace

int CmdEncode(int argc, char** argv) {
  std::string out_path;
  std::vector<std::string> pictures;
  vexenc::MovieSettings settings;
  vexenc::QuantizeSettings quant;
  double fps = 15;
  double ms = 0;
  int version = 4, quality = 100;
  std::string palette = "auto", dither;
  std::vector<std::string> audio_paths, codec_names;
  bool ring = false, interlace = false, doubled = false;
  std::string size_text, streams_text = "all", report_format = "text";
  double start = 0, duration = -1, bitrate = 0;
  uint32_t rate = 0;
  uint64_t target_size = 0;
  bool mono = false;

  CLI::App app("A new movie from a video or animation (MP4, WebM, MKV, AVI, GIF, Y4M ...: whatever the FFmpeg "
               "libraries read; - for standard input) or from PNG pictures (all of one size), with sound from the "
               "video's audio streams and from sound files (WAV, FLAC, Ogg ...).",
               "vex encode");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", out_path,
                 "the movie to write (- for standard output; the report then goes to standard error)")->required();
  bool force = false;
  app.add_flag("-y,--force", force, "replace an existing file");
  app.add_option("--version", version, "file version, 2 or 4 (default 4)")->check(CLI::IsMember({2, 4}));
  CLI::Option* quality_option =
      app.add_option("--quality", quality,
                     "0..100: lower allows more error per block for a smaller file (default 100: blocks exact after "
                     "colour quantisation)")
          ->check(CLI::Range(0, 100));
  app.add_option("--palette", palette,
                 "auto (default): a new palette where the colours drift or change enough to matter, keeping the "
                 "entries still in use; global: one for the movie; per-scene: one per scene")
      ->check(CLI::IsMember({"auto", "global", "per-scene"}));
  app.add_flag("--dither{1}", dither,
               "ordered dithering, the same pattern in every frame so still areas stay still; --dither=LEVEL for "
               "0..1 (default off)");
  CLI::Option* fps_option =
      app.add_option("--fps", fps,
                     "frames per second (default: the video's own rate; 15 for pictures); a video's pictures are "
                     "dropped or repeated on their time stamps")
          ->check(CLI::Range(0.01, 1000.0));
  CLI::Option* ms_option =
      app.add_option("--ms-per-frame", ms, "frame period in milliseconds")->check(CLI::Range(1.0, 100000.0));
  CLI::Option* size_option =
      app.add_option("--size", size_text, "WxH: scale a video to this size (multiples of 4; default its own size)");
  CLI::Option* start_option =
      app.add_option("--start", start, "seconds into the video to begin at (default 0)")->check(CLI::Range(0.0, 1e7));
  CLI::Option* duration_option =
      app.add_option("--duration", duration, "seconds of the video to take (default: to its end)")
          ->check(CLI::Range(0.001, 1e7));
  CLI::Option* streams_option = app.add_option(
      "--audio-streams", streams_text,
      "the video's audio streams that become sound tracks: all (default, the first seven), none, or numbers "
      "from 0 such as 0,2");
  CLI::Option* rate_option =
      app.add_option("--rate", rate,
                     "sample rate of the video's sound tracks (default: each stream's own from 8000 to 48000 Hz, "
                     "else 22050); sound is resampled to it and stored 16-bit")
          ->check(CLI::Range(1000, 192000));
  CLI::Option* mono_option =
      app.add_flag("--mono", mono, "mix the video's sound down to mono (default: stereo kept, more channels mixed to two)");
  CLI::Option* target_option =
      app.add_option("--target-size", target_size,
                     "BYTES: choose the quality per frame so the movie comes within 5% below this size")
          ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  CLI::Option* bitrate_option =
      app.add_option("--bitrate", bitrate, "KBPS: a size target as kilobits (1000 bits) per second of movie")
          ->check(CLI::Range(0.1, 1e6));
  app.add_option("--report", report_format, "how the report is written: text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
  app.add_flag("--ring", ring, "add a ring frame so the movie loops seamlessly");
  CLI::Option* interlace_option =
      app.add_flag("--interlace", interlace, "half-height pictures shown on every other line");
  CLI::Option* double_option = app.add_flag("--double", doubled, "half-height pictures shown line-doubled");
  CLI::Option* audio_option =
      app.add_option("--audio", audio_paths, "a sound track; up to seven")
          ->allow_extra_args(false)  // one file each time, so pictures may follow
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  CLI::Option* codec_option =
      app.add_option("--audio-codec", codec_names,
                     "raw, delta or transform: the codec of the --audio options that follow (a last one with none "
                     "following sets the tracks before it that had none, the video's among them; default delta)")
          ->check(CLI::IsMember({"raw", "delta", "transform"}))
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("input", pictures,
                 "a video or animation file (- for standard input), or PNG pictures, one per frame")
      ->required();
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;

  auto usage = [&app](const std::string& problem) {
    std::fprintf(stderr, "vex encode: %s\nRun '%s --help' for more.\n", problem.c_str(), app.get_name().c_str());
    return 2;
  };
  if (!dither.empty()) {
    char* end = nullptr;
    const double level = std::strtod(dither.c_str(), &end);
    if (*end || !(level >= 0 && level <= 1)) return usage("--dither level must be 0 to 1");
    quant.dither = static_cast<float>(level);
  }
  settings.version = version;
  settings.keep_held = false;  // the check needs only their digests
  settings.quality = quality;
  quant.palettes = palette == "global"      ? vexenc::PaletteMode::kGlobal
                  : palette == "per-scene" ? vexenc::PaletteMode::kPerScene
                                           : vexenc::PaletteMode::kAuto;
  settings.ring_frame = ring;

  // Some options mean something by their order: the codec applies to the
  // --audio options after it, and of --fps/--ms-per-frame and of
  // --interlace/--double the last one given wins.
  std::vector<AudioArg> audio;
  int codec = -1;
  bool codec_last = false;  // the last --audio-codec has no --audio after it
  size_t next_audio = 0, next_codec = 0;
  bool use_ms = false;
  for (const CLI::Option* o : app.parse_order()) {
    if (o == audio_option && next_audio < audio_paths.size()) {
      audio.push_back({audio_paths[next_audio++], codec});
      codec_last = false;
    } else if (o == codec_option && next_codec < codec_names.size()) {
      const std::string& name = codec_names[next_codec++];
      codec = int(name == "raw" ? SoundCodec::kRaw : name == "transform" ? SoundCodec::kTransform : SoundCodec::kDelta);
      codec_last = true;
    } else if (o == fps_option) {
      use_ms = false;
    } else if (o == ms_option) {
      use_ms = true;
    } else if (o == interlace_option) {
      settings.row_mode = vexw::kFlagYInterlaced;
    } else if (o == double_option) {
      settings.row_mode = vexw::kFlagYDoubled;
    }
  }
  if (!use_ms) ms = 0;
  const bool rate_given = fps_option->count() > 0 || ms_option->count() > 0;
  const int media_codec = codec_last ? codec : int(SoundCodec::kDelta);
  for (AudioArg& t : audio)
    if (t.codec < 0) t.codec = media_codec;
  if (target_option->count() && bitrate_option->count()) return usage("give --target-size or --bitrate, not both");
  const bool size_target = target_option->count() || bitrate_option->count();
  if (size_target && quality_option->count())
    return usage("a size target chooses the quality; --quality does not go with it");

  const bool picture_list = IsPictureList(pictures);
  uint32_t scaled_w = 0, scaled_h = 0;
  if (picture_list) {
    for (const CLI::Option* o : {size_option, start_option, duration_option, streams_option, rate_option, mono_option})
      if (o->count())
        return usage(o->get_name() + " applies to a video input; the input here is PNG pictures");
    if (pictures.size() > 1 && std::find(pictures.begin(), pictures.end(), "-") != pictures.end())
      return usage("standard input (-) can only be the one input");
  } else {
    std::string why;
    if (size_option->count() && !ParseSize(size_text, &scaled_w, &scaled_h, &why)) return usage(why);
  }

  OutputRules rules;
  rules.allowStdout = true;
  rules.force = force;
  rules.inputs = pictures;
  for (const AudioArg& t : audio) rules.inputs.push_back(t.path);
  OutputFile output;
  if (!output.Open(out_path, rules)) return 1;
  // A reader of the movie that goes away is told as a failed write.
  ReportBrokenPipes();
  // Missing sound files are found before the long work on the pictures; the
  // sound library's own reason would be a bare "System error".
  for (const AudioArg& t : audio) {
    const std::string problem = FileProblem(t.path);
    if (!problem.empty()) return Error(t.path, problem);
  }

  ProgressBar bar;
  auto progress = [&bar](const char* stage, uint64_t done, uint64_t total) {
    bar(stage, done, total, std::strcmp(stage, "size target") == 0 ? "encodings" : total > 1 ? "frames" : "");
  };

  // The pictures are never all in memory: each goes to a spill file as it
  // arrives (the input for the report, then its indices for the coding
  // passes), and the colour quantiser sees them one at a time.
  std::vector<vexenc::SoundTrack> tracks;
  std::string why;
  std::string source = "pictures";
  uint32_t w = 0, h = 0, pw = 0, ph = 0;
  vexenc::SpillFile rgb_spill, index_spill;
  // The quantiser works on another thread while a video is read, and the
  // block pass on a third (see PictureStream).
  bool quiet_quantizer = false;
  vexenc::IndexedVideo video;
  std::unique_ptr<vexenc::PictureStream> stream;
  bool own_palettes = false;  // palettised pictures keep theirs
  std::vector<uint8_t> padded, reread, reread_padded;
  // The picture at the movie's size: the last column and row repeated.
  auto pad = [&](const uint8_t* rgb, std::vector<uint8_t>* buffer) -> const uint8_t* {
    if (pw == w && ph == h) return rgb;
    *buffer = PadPixels(rgb, w, h, pw, ph, 3);
    return buffer->data();
  };
  // Set up once the pictures' size is known.
  auto begin = [&](uint32_t width, uint32_t height, std::string* problem) {
    w = width;
    h = height;
    pw = (w + 3) & ~3u;
    ph = (h + 3) & ~3u;
    if (w > kMaxSide || h > kMaxSide || pw > kMaxSide || ph > kMaxSide) {
      *problem = "the pictures are " + SizeText(w, h) +
                 (pw != w || ph != h ? " (" + SizeText(pw, ph) + " padded to multiples of 4)" : std::string()) +
                 "; a movie is at most " + std::to_string(kMaxSide) + " pixels wide and " + std::to_string(kMaxSide) +
                 " high" + (picture_list ? "" : " (--size scales the video)");
      return false;
    }
    if (pw != w || ph != h) {
      bar.Finish();
      std::fprintf(stderr, "vex encode: notice: the pictures are %ux%u; padded to %ux%u (sizes must be multiples of "
                   "4) by repeating the last column and row\n", w, h, pw, ph);
    }
    video.width = pw;
    video.height = ph;
    if (!rgb_spill.Open(size_t{w} * h * 3, problem) || !index_spill.Open(size_t{pw} * ph, problem)) return false;
    reread.resize(rgb_spill.record_bytes());
    auto picture_source = [&](size_t f, std::string* problem) -> const uint8_t* {
      return rgb_spill.Read(f, reread.data(), problem) ? pad(reread.data(), &reread_padded) : nullptr;
    };
    // A video shows its own reading progress while its pictures are quantised.
    auto quantizer_progress = [&](const char* stage, uint64_t done, uint64_t total) {
      if (!quiet_quantizer) progress(stage, done, total);
    };
    // A size target codes the blocks at qualities it has yet to find.
    stream.reset(new vexenc::PictureStream(pw, ph, quant, size_target ? nullptr : &settings, picture_source,
                                           quantizer_progress));
    return stream->Open(problem);
  };
  if (picture_list) {
    // ---- pictures ----
    // Palettised pictures keep their own palettes (when all of them are).
    bool all_indexed = true;
    std::vector<vexw::Palette> own;
    std::vector<uint8_t> padded_indices;
    vexenc::PngPicture p;
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (!vexenc::ReadPng(pictures[i], &p, &why)) {
        bar.Finish();
        return Error(pictures[i], why);
      }
      if (i == 0 && !begin(p.width, p.height, &why)) return Error(pictures[0], why);
      if (p.width != w || p.height != h) {
        bar.Finish();
        return Error(pictures[i], "is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                      " but the first picture is " + std::to_string(w) + "x" + std::to_string(h) +
                                      "; all pictures must be of one size");
      }
      if (!rgb_spill.Append(p.rgb.data(), &why)) return Error(pictures[i], why);
      all_indexed = all_indexed && p.indexed;
      if (all_indexed) {
        vexw::Palette pal{};
        std::memcpy(pal.data(), p.palette.data(), 768);
        own.push_back(vexw::QuantizePalette(pal));
        padded_indices = (pw != w || ph != h) ? PadPixels(p.indices.data(), w, h, pw, ph, 1) : p.indices;
        if (!index_spill.Append(padded_indices.data(), &why)) return Error(pictures[i], why);
      }
      progress("reading pictures", i + 1, pictures.size());
    }
    if (all_indexed) {
      // Identical palettes in a row are shared.
      for (const vexw::Palette& pal : own) {
        if (video.palettes.empty() || video.palettes.back() != pal) video.palettes.push_back(pal);
        video.frames.push_back({{}, static_cast<uint32_t>(video.palettes.size() - 1)});
      }
      if (palette != "auto" || quant.dither > 0)
        std::fprintf(stderr, "vex encode: notice: the pictures are palettised; their own palettes are used "
                             "(--palette and --dither do not apply)\n");
    } else {
      std::vector<uint8_t> picture(rgb_spill.record_bytes()), picture_padded;
      for (size_t i = 0; i < pictures.size(); ++i) {
        if (!rgb_spill.Read(i, picture.data(), &why) || !stream->Add(pad(picture.data(), &picture_padded), &why)) {
          bar.Finish();
          return Error("colour quantisation", why);
        }
      }
    }
    // Whole milliseconds fit the header's positive form; anything else is
    // stored as a period in 10-microsecond units.
    if (ms > 0) {
      settings.frame_rate =
          ms == std::floor(ms) ? static_cast<int32_t>(ms) : -static_cast<int32_t>(std::lround(ms * 100));
    } else {
      settings.frame_rate = -static_cast<int32_t>(std::lround(100000.0 / fps));
    }
    if (!all_indexed && !stream->Finish(&why)) {
      bar.Finish();
      return Error("colour quantisation", why);
    }
    own_palettes = all_indexed;
    if (!all_indexed) video = std::move(stream->video());
  } else {
    // ---- a video ----
    const std::string& path = pictures[0];
    if (path != "-") {
      const std::string problem = FileProblem(path);
      if (!problem.empty()) return Error(path, problem);
    }
    vexmedia::MediaReader reader;
    if (!reader.Open(path, &why)) return Error(path, why);
    const vexmedia::MediaInfo& info = reader.info();
    vexmedia::ReadRequest request;
    request.width = scaled_w;
    request.height = scaled_h;
    if (rate_given) request.fps = ms > 0 ? RationalRate(1000.0 / ms) : RationalRate(fps);
    request.start_us = std::llround(start * 1e6);
    request.duration_us = duration > 0 ? std::llround(duration * 1e6) : -1;
    if (!ParseStreams(streams_text, info.audio.size(), &request.audio, &why)) return usage(why);
    const size_t room = 7 - std::min<size_t>(7, audio.size());
    if (request.audio.size() > room) {
      if (streams_option->count()) return usage("at most seven sound tracks");
      std::fprintf(stderr, "vex encode: notice: the input has %zu audio streams; the first %zu are kept\n",
                   info.audio.size(), room);
      request.audio.resize(room);
    }
    for (int k : request.audio) request.rates.push_back(rate ? rate : vexenc::PlayableRate(info.audio[k].rate));
    request.mono = mono;
    const uint32_t out_w = scaled_w ? scaled_w : info.width, out_h = scaled_h ? scaled_h : info.height;
    if (!begin(out_w, out_h, &why)) return Error(path, why);
    // The pictures are taken off the reading thread: while FFmpeg decodes and
    // scales the next picture, the one before is spilled and quantised.
    const size_t picture_bytes = size_t{w} * h * 3;
    vexenc::PipeWorker<std::vector<uint8_t>> worker(3, [&](std::vector<uint8_t>* rgb, std::string* problem) {
      return rgb_spill.Append(rgb->data(), problem) && stream->Add(pad(rgb->data(), &padded), problem);
    });
    auto sink = [&](const uint8_t* rgb, std::string* problem) {
      return worker.Push([&](std::vector<uint8_t>* item) { item->assign(rgb, rgb + picture_bytes); }, problem);
    };
    // While the video is read its own progress line is shown.
    auto read_progress = [&](double done, double total, uint64_t frames) { bar.Reading(done, total, frames); };
    vexmedia::ReadResult result;
    quiet_quantizer = true;
    const bool read = reader.Read(request, sink, &result, &why, read_progress);
    const bool worked = worker.Finish(read ? &why : nullptr);
    quiet_quantizer = false;
    if (!read || !worked || !stream->Finish(&why)) {
      bar.Finish();
      return Error(path, why);
    }
    video = std::move(stream->video());
    bar.Finish();
    if (result.damaged_packets)
      std::fprintf(stderr, "vex encode: notice: %s: %llu damaged packets were skipped\n", path.c_str(),
                   static_cast<unsigned long long>(result.damaged_packets));
    {
      // A file cut short decodes to fewer pictures than its header promises.
      const double got = double(result.frames) * double(result.fps.den) / double(result.fps.num);
      double expected = info.duration > 0 ? info.duration - start : 0;
      if (duration > 0) expected = std::min(expected, duration);
      if (expected > 0 && got + 2.0 * result.fps.den / result.fps.num + 0.1 < expected)
        std::fprintf(stderr, "vex encode: notice: %s: the pictures end at %.2f s, before the %.2f s the input's "
                     "header gives (cut short or damaged?)\n", path.c_str(), start + got, start + expected);
    }
    const double period = 100000.0 * double(result.fps.den) / double(result.fps.num);
    if (!(period >= 1 && period <= 0x7FFFFFFF)) return Error(path, "the frame rate is out of range");
    settings.frame_rate = -static_cast<int32_t>(std::lround(period));
    for (vexmedia::DecodedSound& d : result.sound) {
      vexenc::SoundTrack t;
      t.rate = d.rate;
      t.stereo = d.channels == 2;
      t.sixteen_bit = true;
      t.codec = static_cast<SoundCodec>(media_codec);
      t.spool = std::make_shared<const vexmedia::SampleSpool>(std::move(d.samples));
      tracks.push_back(std::move(t));
    }
    char from[256];
    std::snprintf(from, sizeof from, "%s %s %ux%u at %.4g frames per second, %zu audio stream%s", info.format.c_str(),
                  info.video_codec.c_str(), info.width, info.height,
                  info.frame_rate.num ? double(info.frame_rate.num) / info.frame_rate.den : 0.0, info.audio.size(),
                  info.audio.size() == 1 ? "" : "s");
    source = from;
  }
  if (audio.size() + tracks.size() > 7) return usage("at most seven sound tracks");

  if (video.frames.empty()) return Error(pictures[0], "no pictures");
  if (own_palettes) {
    video.load = [&index_spill](size_t f, uint8_t* out, std::string* problem) {
      return index_spill.Read(f, out, problem);
    };
    if (!PutDarkestFirst(&video, &index_spill, &why)) {
      bar.Finish();
      return Error("colour quantisation", why);
    }
  }

  // ---- sound ----
  const size_t video_tracks = tracks.size();
  tracks.resize(video_tracks + audio.size());
  for (size_t k = 0; k < audio.size(); ++k) {
    vexenc::SoundTrack& t = tracks[video_tracks + k];
    t.codec = static_cast<SoundCodec>(audio[k].codec);
    if (!vexenc::ReadSound(audio[k].path, t.codec == SoundCodec::kTransform, &t, &why)) {
      bar.Finish();
      return Error(audio[k].path, why);
    }
  }
  const uint32_t period = vexenc::FramePeriod(settings.frame_rate);
  const size_t frame_count = video.frames.size();
  for (size_t k = 0; k < audio.size(); ++k) {
    const auto& t = tracks[video_tracks + k];
    const uint64_t frame_bytes = (t.stereo ? 2 : 1) * (t.sixteen_bit ? 2 : 1);
    const uint64_t movie = uint64_t{t.rate} * period * frame_count / 100000 * frame_bytes +
                           vexenc::SensibleAudioLead(static_cast<uint32_t>(t.rate * frame_bytes), period);
    if (t.bytes() > movie + frame_bytes * t.rate / 10) {
      bar.Finish();
      std::fprintf(stderr,
                   "vex encode: notice: %s is longer than the %.2f s of pictures; %.2f s is kept, with the sound "
                   "lead the player needs\n",
                   audio[k].path.c_str(), double(period) * frame_count / 100000,
                   double(movie) / double(frame_bytes * t.rate));
    }
  }

  // ---- encode, write, read back, check ----
  const double seconds = double(period) * double(frame_count) / 100000;
  uint64_t target_bytes = target_size;
  if (bitrate_option->count()) target_bytes = static_cast<uint64_t>(std::llround(bitrate * 1000 / 8 * seconds));
  // The movie goes straight to the output when that is a regular file (under
  // its temporary name) and to an unlinked temporary file when it is a stream,
  // a frame at a time: a long movie is never held whole. Either way it is
  // checked from the file, so what is checked is what the disk holds; a stream
  // gets its copy only once the check has passed.
  FILE* f = output.file();
  vexenc::SpillFile spool;
  std::string write_problem;
  bool output_failed = false;  // the output has noted why
  vexenc::MovieWriteAt write;
  int movie_fd = -1;
  if (output.seekable()) {
    movie_fd = output.fd();
    write = [&](uint64_t at, const uint8_t* data, size_t size) {
      if (static_cast<uint64_t>(::ftello(f)) != at && ::fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0)
        output.NoteWriteError(errno);
      else if (output.Write(data, size))
        return true;
      output_failed = true;
      return false;
    };
  } else {
    if (!spool.Open(1, &why)) return Error(out_path, why);
    movie_fd = spool.fd();
    write = [&](uint64_t at, const uint8_t* data, size_t size) { return spool.WriteBytes(at, data, size, &write_problem); };
  }
  // A failed write is reported as the output reports it (a full disk, a closed pipe).
  auto encode_failed = [&]() {
    bar.Finish();
    if (!write_problem.empty()) return Error(out_path, write_problem);
    if (output_failed) {
      output.Commit();  // refuses, says why and removes the temporary file
      return 1;
    }
    return Error(out_path, why);
  };
  vexenc::EncodedMovie movie;
  vexenc::RateResult rate_result;
  if (size_target) {
    if (!vexenc::EncodeToSize(video, tracks, target_bytes, &settings, &movie, &rate_result, &why, progress, write))
      return encode_failed();
    bar.Finish();
    if (rate_result.smallest) {
      return Error(out_path, "the target of " + std::to_string(target_bytes) +
                                 " bytes cannot be met: at the lowest quality the movie takes " +
                                 std::to_string(rate_result.smallest) + " bytes (nothing written)");
    }
    if (rate_result.largest && !rate_result.reached)
      std::fprintf(stderr,
                   "vex encode: notice: at full quality the movie takes %llu bytes, less than the target of %llu\n",
                   static_cast<unsigned long long>(rate_result.largest), static_cast<unsigned long long>(target_bytes));
  } else if (!own_palettes && stream->pass()) {
    // The blocks were coded as the pictures came.
    if (!vexenc::EncodeMovie(video, stream->pass(), tracks, settings, &movie, &why, progress, write))
      return encode_failed();
  } else if (!vexenc::EncodeMovie(video, tracks, settings, &movie, &why, progress, write)) {
    return encode_failed();
  }
  if (output.seekable() && std::fflush(f) != 0) {
    output.NoteWriteError(errno);
    bar.Finish();
    output.Commit();
    return 1;
  }
  progress("checking", 0, 1);
  vexenc::MovieCheck check;
  // The input pictures come back from the spill file, one at a time.
  std::string reread_problem;
  auto input_rgb = [&](size_t i) -> const uint8_t* {
    return rgb_spill.Read(i, reread.data(), &reread_problem) ? reread.data() : nullptr;
  };
  bool checked = vexenc::CheckMovie(movie, video, tracks, settings, input_rgb, w, h, &check, &why, movie_fd);
  if (checked && !reread_problem.empty()) {
    checked = false;
    why = reread_problem;
  }
  bar.Finish();
  if (!checked || !check.pictures_match) {
    if (!checked) return Error(out_path, why);
    return Error(out_path, "internal error: frame " + std::to_string(check.first_mismatch) +
                               " does not decode to the encoded picture; nothing written");
  }
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (tracks[k].codec != SoundCodec::kTransform && !check.sound_exact[k]) {
      return Error(out_path, "internal error: sound track " + std::to_string(k) +
                                 " does not decode to its samples; nothing written");
    }
  }
  if (output.seekable()) {
    // The check read through the descriptor; the stream goes on at the end.
    if (::fseeko(f, 0, SEEK_END) != 0) output.NoteWriteError(errno);
  } else {
    std::vector<uint8_t> piece(size_t{1} << 20);
    for (uint64_t at = 0; at < movie.size; at += piece.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), movie.size - at));
      if (!spool.ReadBytes(at, piece.data(), n, &why)) return Error(out_path, why);
      if (!output.Write(piece.data(), n)) break;
    }
  }
  const bool movie_to_stdout = output.file() == stdout;
  if (!output.Commit()) return 1;

  // ---- report ----
  vexenc::EncodeReport r;
  r.output = out_path;
  r.source = source;
  r.version = settings.version;
  r.width = pw;
  r.height = ph * (settings.row_mode ? 2 : 1);
  r.row_mode = settings.row_mode == vexw::kFlagYInterlaced ? "interlaced"
               : settings.row_mode == vexw::kFlagYDoubled  ? "line-doubled"
                                                           : "";
  r.frames = frame_count;
  r.fps = 100000.0 / period;
  r.seconds = seconds;
  r.ring_frame = settings.ring_frame;
  r.bytes = movie.size;
  r.video_bytes = movie.video_bytes;
  r.coded_pixels = uint64_t{pw} * ph * frame_count;
  // Every picture has its input: the check compares them all.
  r.have_input = true;
  r.psnr_input = check.psnr_input;
  r.ssim_input = check.ssim_input;
  r.lossless_blocks = check.lossless_blocks;
  r.psnr_quantised = check.psnr_quantised;
  r.palettes = video.palettes.size();
  if (settings.frame_quality.empty()) {
    r.quality = r.quality_min = r.quality_max = settings.quality;
  } else {
    r.quality = -1;
    const auto mm = std::minmax_element(settings.frame_quality.begin(), settings.frame_quality.end());
    r.quality_min = *mm.first;
    r.quality_max = *mm.second;
  }
  r.blocks = movie.blocks;
  r.adjusted_pixels = movie.adjusted_pixels;
  r.busiest_second_bytes = check.busiest_second_bytes;
  r.busiest_second_frame = check.busiest_second_frame;
  r.read_ahead = vexenc::PlayerReadAhead(check.busiest_second_bytes, check.total_frame_bytes, period);
  r.short_movie = !r.read_ahead.load_all && double(r.read_ahead.ring_bytes) * seconds < double(check.total_frame_bytes);
  for (size_t k = 0; k < tracks.size(); ++k) {
    const auto& t = tracks[k];
    vexenc::EncodeReport::Track rt;
    rt.rate = t.rate;
    rt.bits = t.sixteen_bit ? 16 : 8;
    rt.stereo = t.stereo;
    rt.codec = vexenc::SoundCodecName(t.codec);
    rt.exact = t.codec != SoundCodec::kTransform;
    rt.snr = check.sound_snr[k];
    r.tracks.push_back(rt);
  }
  r.target_bytes = size_target ? target_bytes : 0;
  r.target_reached = rate_result.reached;
  r.passes = rate_result.passes;
  r.capped_seconds = rate_result.capped_seconds;
  // A movie sent to standard output is not to be mixed with the report.
  FILE* report = movie_to_stdout ? stderr : stdout;
  if (report_format == "json")
    vexenc::PrintReportJson(report, r);
  else
    vexenc::PrintReportText(report, r);
  if (!r.read_ahead.fits && !r.short_movie)
    std::fprintf(stderr, "vex encode: warning: the busiest second (%u bytes) is larger than the player's read-ahead "
                         "(%u bytes); the movie may stall on slow media (a size target lowers such seconds)\n",
                 r.busiest_second_bytes, r.read_ahead.ring_bytes);
  return 0;
}
