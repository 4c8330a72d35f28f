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

namespace {

using vexenc::SoundCodec;

const char kUsage[] =
    "usage: vex encode -o OUT.vxl [options] PICTURES.png... [--audio SOUND]...\n"
    "  --version 2|4             file version (default 4)\n"
    "  --quality Q               0..100: lower allows more error per block for a smaller file\n"
    "                            (default 100: blocks exact after colour quantisation)\n"
    "  --palette global|per-scene  one palette for the movie, or a new one where the colours change\n"
    "  --dither[=LEVEL]          error diffusion when quantising, LEVEL 0..1 (default off; 1 when given)\n"
    "  --fps F | --ms-per-frame M  frame timing (default 15 frames per second)\n"
    "  --ring                    add a ring frame so the movie loops seamlessly\n"
    "  --interlace | --double    half-height pictures shown on every other line, or line-doubled\n"
    "  --audio SOUND             a sound track (WAV, FLAC, Ogg ...); up to seven\n"
    "  --audio-codec raw|delta|transform  codec of the --audio options that follow\n"
    "                            (a last one with none following sets the others; default delta)\n";

int Usage(const char* problem = nullptr) {
  if (problem) std::fprintf(stderr, "vex encode: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

int Error(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), why.c_str());
  return 1;
}

bool ParseNumber(const char* text, double low, double high, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (errno || *end || !(v >= low && v <= high)) return false;
  *out = v;
  return true;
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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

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

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[1 << 16];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

int CmdEncode(int argc, char** argv) {
  std::string out_path;
  std::vector<std::string> pictures;
  std::vector<AudioArg> audio;
  int codec = -1;
  vexenc::MovieSettings settings;
  vexenc::QuantizeSettings quant;
  double fps = 15;
  double ms = 0;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        Usage((std::string(name) + " needs a value").c_str());
        return nullptr;
      }
      return argv[++i];
    };
    double v = 0;
    if (options_done || a.empty() || a[0] != '-' || a == "-") {
      pictures.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "-o" || a == "--output") {
      const char* t = value("-o");
      if (!t) return 2;
      out_path = t;
    } else if (a == "--version") {
      const char* t = value("--version");
      if (!t) return 2;
      if (std::strcmp(t, "2") && std::strcmp(t, "4")) return Usage("--version must be 2 or 4");
      settings.version = t[0] - '0';
    } else if (a == "--quality") {
      const char* t = value("--quality");
      if (!t) return 2;
      if (!ParseNumber(t, 0, 100, &v) || v != std::floor(v)) return Usage("--quality must be a whole number 0 to 100");
      settings.quality = static_cast<int>(v);
    } else if (a == "--palette") {
      const char* t = value("--palette");
      if (!t) return 2;
      if (!std::strcmp(t, "global")) quant.per_scene = false;
      else if (!std::strcmp(t, "per-scene")) quant.per_scene = true;
      else return Usage("--palette must be global or per-scene");
    } else if (a == "--dither") {
      quant.dither = 1;
    } else if (a.rfind("--dither=", 0) == 0) {
      if (!ParseNumber(a.c_str() + 9, 0, 1, &v)) return Usage("--dither level must be 0 to 1");
      quant.dither = static_cast<float>(v);
    } else if (a == "--fps") {
      const char* t = value("--fps");
      if (!t) return 2;
      if (!ParseNumber(t, 0.01, 1000, &fps)) return Usage("--fps must be between 0.01 and 1000");
      ms = 0;
    } else if (a == "--ms-per-frame") {
      const char* t = value("--ms-per-frame");
      if (!t) return 2;
      if (!ParseNumber(t, 1, 100000, &ms)) return Usage("--ms-per-frame must be between 1 and 100000");
    } else if (a == "--ring") {
      settings.ring_frame = true;
    } else if (a == "--interlace") {
      settings.row_mode = vexw::kFlagYInterlaced;
    } else if (a == "--double") {
      settings.row_mode = vexw::kFlagYDoubled;
    } else if (a == "--audio") {
      const char* t = value("--audio");
      if (!t) return 2;
      audio.push_back({t, codec});
    } else if (a == "--audio-codec") {
      const char* t = value("--audio-codec");
      if (!t) return 2;
      if (!std::strcmp(t, "raw")) codec = int(SoundCodec::kRaw);
      else if (!std::strcmp(t, "delta")) codec = int(SoundCodec::kDelta);
      else if (!std::strcmp(t, "transform")) codec = int(SoundCodec::kTransform);
      else return Usage("--audio-codec must be raw, delta or transform");
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  if (out_path.empty()) return Usage("-o OUT.vxl is required");
  if (pictures.empty()) return Usage("no pictures given");
  if (audio.size() > 7) return Usage("at most seven sound tracks");
  for (AudioArg& t : audio)
    if (t.codec < 0) t.codec = codec >= 0 ? codec : int(SoundCodec::kDelta);
  // Whole milliseconds fit the header's positive form; anything else is
  // stored as a period in 10-microsecond units.
  if (ms > 0) {
    settings.frame_rate = ms == std::floor(ms) ? static_cast<int32_t>(ms) : -static_cast<int32_t>(std::lround(ms * 100));
  } else {
    settings.frame_rate = -static_cast<int32_t>(std::lround(100000.0 / fps));
  }
  for (const std::string& p : pictures)
    if (SameFile(p, out_path)) return Error(out_path, "is one of the pictures; choose another output");
  for (const AudioArg& t : audio)
    if (SameFile(t.path, out_path)) return Error(out_path, "is one of the sound files; choose another output");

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
    if (quant.per_scene || quant.dither > 0)
      std::fprintf(stderr, "vex encode: notice: the pictures are palettised; their own palettes are kept\n");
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
      std::fprintf(stderr, "vex encode: notice: %s is longer than the %.2f s of pictures; the rest is left out\n",
                   audio[k].path.c_str(), double(period) * pictures.size() / 100000);
    }
  }

  // ---- encode, write, read back, check ----
  vexenc::EncodedMovie movie;
  if (!vexenc::EncodeMovie(video, tracks, settings, &movie, &why, progress)) {
    bar.Finish();
    return Error(out_path, why);
  }
  const std::string temp = out_path + ".part";
  if (!WriteWholeFile(temp, movie.bytes)) {
    const std::string reason = std::strerror(errno ? errno : EIO);
    std::remove(temp.c_str());
    bar.Finish();
    return Error(out_path, reason);
  }
  std::vector<uint8_t> written;
  if (!ReadWholeFile(temp, &written) || written != movie.bytes) {
    std::remove(temp.c_str());
    bar.Finish();
    return Error(out_path, "the written file does not read back as written");
  }
  progress("checking", 0, 1);
  vexenc::MovieCheck check;
  movie.bytes = std::move(written);
  auto input_rgb = [&](size_t i) -> const uint8_t* { return input[i].rgb.data(); };
  const bool checked = vexenc::CheckMovie(movie, video, tracks, settings, input_rgb, w, h, &check, &why);
  bar.Finish();
  if (!checked || !check.pictures_match) {
    std::remove(temp.c_str());
    if (!checked) return Error(out_path, why);
    return Error(out_path, "internal error: frame " + std::to_string(check.first_mismatch) +
                               " does not decode to the encoded picture; nothing written");
  }
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (tracks[k].codec != SoundCodec::kTransform && !check.sound_exact[k]) {
      std::remove(temp.c_str());
      return Error(out_path, "internal error: sound track " + std::to_string(k) +
                                 " does not decode to its samples; nothing written");
    }
  }
  if (std::rename(temp.c_str(), out_path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    std::remove(temp.c_str());
    return Error(out_path, reason);
  }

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
