// vex encode -o OUT.vxl [options] PICTURES... [--audio SOUND]: a new movie
// from PNG pictures and sound files. The written file is read back and
// decoded with libvex before it takes the output's name; the report's PSNR
// and sound SNR come from that decoding.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vex/encode_movie.h"
#include "vex/encode_png.h"
#include "vex/encode_quantize.h"
#include "vex/encode_sound.h"
#include "vex/tool_common.h"

namespace {

using vexenc::SoundCodec;

int Error(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

// A progress bar on standard error, only when that is a terminal.
class ProgressBar {
 public:
  ProgressBar() : terminal_(::isatty(2) != 0) {}
  ~ProgressBar() { Finish(); }
  void operator()(const char* stage, uint64_t done, uint64_t total) {
    if (!terminal_ || total == 0) return;
    const int width = 30;
    const int filled = static_cast<int>(width * std::min(done, total) / total);
    if (stage == stage_ && filled == filled_ && done != total) return;
    stage_ = stage;
    filled_ = filled;
    std::fprintf(stderr, "\r%-18s [%.*s%.*s] %llu/%llu ", stage, filled, "##############################",
                 width - filled, "..............................", static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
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
  const char* stage_ = nullptr;
  int filled_ = -1;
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

// The player fills the borders around the picture with colour 0, so each
// palette's darkest entry (black where there is one) moves to index 0 and the
// pictures' indices follow it.
void PutDarkestFirst(vexenc::IndexedVideo* video) {
  for (size_t k = 0; k < video->palettes.size(); ++k) {
    vexw::Palette& pal = video->palettes[k];
    int darkest = 0;
    uint32_t least = UINT32_MAX;
    for (int i = 0; i < 256; ++i) {
      const uint32_t light = 299u * pal[3 * i] + 587u * pal[3 * i + 1] + 114u * pal[3 * i + 2];
      if (light < least) {
        least = light;
        darkest = i;
      }
    }
    if (darkest == 0) continue;
    for (int c = 0; c < 3; ++c) std::swap(pal[c], pal[3 * darkest + c]);
    const uint8_t d = static_cast<uint8_t>(darkest);
    for (vexenc::IndexedFrame& f : video->frames) {
      if (f.palette != k) continue;
      for (uint8_t& v : f.indices) v = v == 0 ? d : v == d ? 0 : v;
    }
  }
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

  CLI::App app("A new movie from PNG pictures (all of one size) and sound files (WAV, FLAC, Ogg ...).",
               "vex encode");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", out_path, "the movie to write")->required();
  app.add_option("--version", version, "file version, 2 or 4 (default 4)")->check(CLI::IsMember({2, 4}));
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
      app.add_option("--fps", fps, "frames per second (default 15)")->check(CLI::Range(0.01, 1000.0));
  CLI::Option* ms_option =
      app.add_option("--ms-per-frame", ms, "frame period in milliseconds")->check(CLI::Range(1.0, 100000.0));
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
                     "following sets the tracks before it that had none; default delta)")
          ->check(CLI::IsMember({"raw", "delta", "transform"}))
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("pictures", pictures, "the pictures, one per frame (PNG)")->required();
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
  if (audio.size() > 7) return usage("at most seven sound tracks");
  for (AudioArg& t : audio)
    if (t.codec < 0) t.codec = codec_last ? codec : int(SoundCodec::kDelta);
  // Whole milliseconds fit the header's positive form; anything else is
  // stored as a period in 10-microsecond units.
  if (ms > 0) {
    settings.frame_rate = ms == std::floor(ms) ? static_cast<int32_t>(ms) : -static_cast<int32_t>(std::lround(ms * 100));
  } else {
    settings.frame_rate = -static_cast<int32_t>(std::lround(100000.0 / fps));
  }

  OutputRules rules;
  rules.inputs = pictures;
  for (const AudioArg& t : audio) rules.inputs.push_back(t.path);
  OutputFile output;
  if (!output.Open(out_path, rules)) return 1;
  // Missing sound files are found before the long work on the pictures; the
  // sound library's own reason would be a bare "System error".
  for (const AudioArg& t : audio) {
    const std::string problem = FileProblem(t.path);
    if (!problem.empty()) return Error(t.path, problem);
  }

  ProgressBar bar;
  auto progress = [&bar](const char* stage, uint64_t done, uint64_t total) { bar(stage, done, total); };

  // ---- pictures ----
  std::vector<vexenc::PngPicture> input(pictures.size());
  std::string why;
  for (size_t i = 0; i < pictures.size(); ++i) {
    if (!vexenc::ReadPng(pictures[i], &input[i], &why)) {
      bar.Finish();
      return Error(pictures[i], why);
    }
    if (input[i].width != input[0].width || input[i].height != input[0].height) {
      bar.Finish();
      return Error(pictures[i], "is " + std::to_string(input[i].width) + "x" + std::to_string(input[i].height) +
                                    " but the first picture is " + std::to_string(input[0].width) + "x" +
                                    std::to_string(input[0].height) + "; all pictures must be of one size");
    }
    progress("reading pictures", i + 1, pictures.size());
  }
  const uint32_t w = input[0].width, h = input[0].height;
  const uint32_t pw = (w + 3) & ~3u, ph = (h + 3) & ~3u;
  if (pw > 0xFFFF || ph > 0xFFFF) return Error(pictures[0], "picture too large");
  if (pw != w || ph != h) {
    bar.Finish();
    std::fprintf(stderr, "vex encode: notice: the pictures are %ux%u; padded to %ux%u (sizes must be multiples of 4) "
                 "by repeating the last column and row\n", w, h, pw, ph);
  }

  vexenc::IndexedVideo video;
  bool all_indexed = true;
  for (const auto& p : input) all_indexed = all_indexed && p.indexed;
  if (all_indexed) {
    // The pictures' own palettes are kept (each widened to what the file
    // holds); identical palettes are shared.
    video.width = pw;
    video.height = ph;
    for (auto& p : input) {
      vexw::Palette pal{};
      std::memcpy(pal.data(), p.palette.data(), 768);
      pal = vexw::QuantizePalette(pal);
      if (video.palettes.empty() || video.palettes.back() != pal) video.palettes.push_back(pal);
      vexenc::IndexedFrame f;
      f.palette = static_cast<uint32_t>(video.palettes.size() - 1);
      f.indices = (pw != w || ph != h) ? PadPixels(p.indices.data(), w, h, pw, ph, 1) : p.indices;
      p.indices.clear();
      p.indices.shrink_to_fit();
      video.frames.push_back(std::move(f));
    }
    if (palette != "auto" || quant.dither > 0)
      std::fprintf(stderr, "vex encode: notice: the pictures are palettised; their own palettes are used "
                           "(--palette and --dither do not apply)\n");
  } else {
    std::vector<std::vector<uint8_t>> padded;
    std::vector<const uint8_t*> rgb;
    for (const auto& p : input) {
      if (pw != w || ph != h) {
        padded.push_back(PadPixels(p.rgb.data(), w, h, pw, ph, 3));
        rgb.push_back(padded.back().data());
      } else {
        rgb.push_back(p.rgb.data());
      }
    }
    if (!vexenc::QuantizePictures(pw, ph, rgb, quant, &video, &why, progress)) {
      bar.Finish();
      return Error("colour quantisation", why);
    }
  }
  PutDarkestFirst(&video);

  // ---- sound ----
  std::vector<vexenc::SoundTrack> tracks(audio.size());
  for (size_t k = 0; k < audio.size(); ++k) {
    tracks[k].codec = static_cast<SoundCodec>(audio[k].codec);
    if (!vexenc::ReadSound(audio[k].path, tracks[k].codec == SoundCodec::kTransform, &tracks[k], &why)) {
      bar.Finish();
      return Error(audio[k].path, why);
    }
  }
  const uint32_t period = vexenc::FramePeriod(settings.frame_rate);
  for (size_t k = 0; k < tracks.size(); ++k) {
    const auto& t = tracks[k];
    const uint64_t frame_bytes = (t.stereo ? 2 : 1) * (t.sixteen_bit ? 2 : 1);
    const uint64_t movie = uint64_t{t.rate} * period * pictures.size() / 100000 * frame_bytes +
                           vexenc::SensibleAudioLead(static_cast<uint32_t>(t.rate * frame_bytes), period);
    if (t.pcm.size() > movie + frame_bytes * t.rate / 10) {
      bar.Finish();
      std::fprintf(stderr,
                   "vex encode: notice: %s is longer than the %.2f s of pictures; %.2f s is kept, with the sound "
                   "lead the player needs\n",
                   audio[k].path.c_str(), double(period) * pictures.size() / 100000,
                   double(movie) / double(frame_bytes * t.rate));
    }
  }

  // ---- encode, write, read back, check ----
  vexenc::EncodedMovie movie;
  if (!vexenc::EncodeMovie(video, tracks, settings, &movie, &why, progress)) {
    bar.Finish();
    return Error(out_path, why);
  }
  // The movie is read back from the file itself, so what is checked is what
  // the disk holds (a pipe or a device cannot be read back: the bytes are
  // checked as they were sent).
  FILE* f = output.file();
  output.Write(movie.bytes.data(), movie.bytes.size());
  if (output.seekable()) {
    std::vector<uint8_t> written(movie.bytes.size());
    const bool back = std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
                      std::fread(written.data(), 1, written.size(), f) == written.size();
    if (!back) output.NoteWriteError(errno);
    if (back && written != movie.bytes) {
      bar.Finish();
      return Error(out_path, "the written file does not read back as written");
    }
    if (back) movie.bytes = std::move(written);
  }
  progress("checking", 0, 1);
  vexenc::MovieCheck check;
  auto input_rgb = [&](size_t i) -> const uint8_t* { return input[i].rgb.data(); };
  const bool checked = vexenc::CheckMovie(movie, video, tracks, settings, input_rgb, w, h, &check, &why);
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
  if (!output.Commit()) return 1;

  // ---- report ----
  const uint32_t shown_h = ph * (settings.row_mode ? 2 : 1);
  const double frames = double(video.frames.size());
  const double coded_pixels = double(pw) * ph * frames;
  std::printf("%s: VXL%d %ux%u%s, %zu frames at %.3g frames per second%s, %zu sound track%s\n", out_path.c_str(),
              settings.version, pw, shown_h,
              settings.row_mode == vexw::kFlagYInterlaced ? " interlaced"
              : settings.row_mode == vexw::kFlagYDoubled  ? " line-doubled"
                                                          : "",
              video.frames.size(), 100000.0 / period, settings.ring_frame ? " with a ring frame" : "",
              tracks.size(), tracks.size() == 1 ? "" : "s");
  std::printf("size: %zu bytes, %.4f bits per pixel (video %.4f)\n", movie.bytes.size(),
              8.0 * movie.bytes.size() / coded_pixels, 8.0 * movie.video_bytes / coded_pixels);
  char against[32] = "exact";
  if (!check.lossless_blocks) std::snprintf(against, sizeof against, "%.2f dB", check.psnr_quantised);
  std::printf("PSNR: %.2f dB against the input pictures; %s against the quantised pictures\n", check.psnr_input,
              against);
  std::printf("palettes: %zu; quality %d\n", video.palettes.size(), settings.quality);
  const vexenc::BlockStats& b = movie.blocks;
  const double all = double(b.skip + b.solid + b.mono + b.full + b.doubled + b.paired);
  std::printf("blocks: %.1f%% skip, %.1f%% solid, %.1f%% mono, %.1f%% full, %.1f%% doubled, %.1f%% paired rows\n",
              100 * b.skip / all, 100 * b.solid / all, 100 * b.mono / all, 100 * b.full / all,
              100 * b.doubled / all, 100 * b.paired / all);
  if (movie.adjusted_pixels)
    std::printf("adjusted: %llu pixels moved to a neighbouring colour so the trees leave a code free\n",
                static_cast<unsigned long long>(movie.adjusted_pixels));
  for (size_t k = 0; k < tracks.size(); ++k) {
    const auto& t = tracks[k];
    std::printf("track %zu: %u Hz %d-bit %s, %s", k, t.rate, t.sixteen_bit ? 16 : 8, t.stereo ? "stereo" : "mono",
                vexenc::SoundCodecName(t.codec));
    if (t.codec == SoundCodec::kTransform) std::printf(", SNR %.2f dB", check.sound_snr[k]);
    std::printf("\n");
  }
  return 0;
}
