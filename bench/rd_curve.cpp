// Rate and distortion of `vex encode` on natural content made here: for each
// clip, each palette mode and a few qualities, the movie's size and its
// fidelity to the input (PSNR, SSIM), so that every change to the palettes or
// the block choices shows as a shift of the curve.
//
// Clips (from a photograph: a Debian wallpaper when one is installed, the
// first found of VEX_RD_PHOTO and a few of the MATE nature pictures; else a
// generated landscape of gradients and noise textures):
//   pan     a slow pan and zoom over the photograph
//   fade    a cross-fade from the photograph to its mirror image, tinted,
//           under a moving translucent box with a caption
//   sprite  a shaded ball and a striped box moving over the still photograph
//   fractal a zoom into the Mandelbrot set, smoothly coloured
//
//   rd_curve [--size WxH] [--frames N] [--clips pan,fade] [--modes auto,scene]
//            [--quality 100,90] [--dump DIR] [--score CLIP FILE] [--against FILE]
// --dump writes each clip as raw RGB (DIR/CLIP.rgb) for other encoders;
// --score CLIP FILE scores raw RGB pictures of that clip (decoded from
// another encoder's output) with the same measures, and prints one line.
// Below the table, each clip's PSNR gain of auto over scene at equal size;
// --against FILE (this program's table from before a change) adds each
// curve's gain over the one in FILE at equal size. A gain at equal size is
// read at each point of the curve, the other curve interpolated on the log
// of its size; points outside the other's range of sizes have none (the
// straight line between two points lies below a bending curve, so compare
// runs over the same qualities, close enough together).
// Defaults: 320x240, 60 frames, every clip, modes auto, scene and global,
// qualities 100, 90, 80, 60 and 40, plus the richer palettes above 100.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"
#include "encoder/encode_quantize.h"
#include "media/media_reader.h"

namespace {

using Picture = std::vector<uint8_t>;

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<float> rgb;  // width x height x 3
  // Bilinear sample at (x, y), clamped to the picture.
  void Sample(double x, double y, double out[3]) const {
    x = std::fmin(std::fmax(x, 0.0), width - 1.001);
    y = std::fmin(std::fmax(y, 0.0), height - 1.001);
    const uint32_t x0 = uint32_t(x), y0 = uint32_t(y);
    const double fx = x - x0, fy = y - y0;
    const float* a = &rgb[(size_t{y0} * width + x0) * 3];
    const float* b = a + size_t{width} * 3;
    for (int c = 0; c < 3; ++c)
      out[c] = (a[c] * (1 - fx) + a[c + 3] * fx) * (1 - fy) + (b[c] * (1 - fx) + b[c + 3] * fx) * fy;
  }
};

// Value noise, smooth between lattice points: the texture of the generated landscape.
double Noise(double x, double y, uint32_t seed) {
  auto at = [seed](int i, int j) {
    uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double(h ^ (h >> 16)) / 4294967295.0;
  };
  const int i = int(std::floor(x)), j = int(std::floor(y));
  const double fx = x - i, fy = y - j, sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  return (at(i, j) * (1 - sx) + at(i + 1, j) * sx) * (1 - sy) + (at(i, j + 1) * (1 - sx) + at(i + 1, j + 1) * sx) * sy;
}

double Fractal(double x, double y, uint32_t seed) {
  double v = 0, amp = 0.5;
  for (int o = 0; o < 5; ++o, x *= 2.03, y *= 2.03, amp *= 0.5) v += amp * Noise(x, y, seed + o);
  return v;
}

// Sky, hills, a lake and grass: gradients with noise textures of several sizes.
Image GeneratedPhoto(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<float>(size_t{w} * h * 3)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      const double hill = 0.42 + 0.08 * Fractal(u * 3, 0.5, 3) + 0.05 * std::sin(u * 7);
      double c[3];
      if (v < hill) {
        const double cloud = std::fmax(0.0, Fractal(u * 6, v * 12, 1) - 0.45) * 2.2;
        c[0] = 90 + 110 * v + 160 * cloud, c[1] = 140 + 80 * v + 150 * cloud, c[2] = 235 - 20 * v + 20 * cloud;
      } else if (v < 0.7) {
        const double t = Fractal(u * 40, v * 40, 7), d = (v - hill) / (0.7 - hill);
        c[0] = 50 + 60 * t + 40 * d, c[1] = 90 + 70 * t - 20 * d, c[2] = 40 + 30 * t;
      } else {
        const double ripple = Fractal(u * 8, v * 90, 11), t = Fractal(u * 60, v * 60, 13);
        const bool lake = u > 0.35 && u < 0.8 && v < 0.88;
        if (lake) c[0] = 40 + 70 * ripple, c[1] = 80 + 80 * ripple, c[2] = 120 + 100 * ripple;
        else c[0] = 110 + 90 * t, c[1] = 120 + 80 * t, c[2] = 40 + 40 * t;
      }
      for (int k = 0; k < 3; ++k) img.rgb[(size_t{y} * w + x) * 3 + k] = float(std::fmin(255.0, c[k]));
    }
  return img;
}

// The photograph at w x h, or the generated landscape; `name` says which.
Image Photo(uint32_t w, uint32_t h, std::string* name) {
  std::vector<std::string> candidates;
  if (const char* p = std::getenv("VEX_RD_PHOTO")) candidates.push_back(p);
  for (const char* p : {"/usr/share/backgrounds/mate/nature/Garden.jpg",
                        "/usr/share/backgrounds/mate/nature/GreenMeadow.jpg",
                        "/usr/share/backgrounds/mate/nature/YellowFlower.jpg"})
    candidates.push_back(p);
  for (const std::string& path : candidates) {
    std::ifstream probe(path);
    if (!probe) continue;
    vexmedia::MediaReader reader;
    std::string why;
    if (!reader.Open(path, &why)) continue;
    vexmedia::ReadRequest request;
    request.width = w;
    request.height = h;
    Image img{w, h, {}};
    vexmedia::ReadResult result;
    auto sink = [&](const uint8_t* rgb, std::string*) {
      if (img.rgb.empty()) img.rgb.assign(rgb, rgb + size_t{w} * h * 3);
      return true;
    };
    if (reader.Read(request, sink, &result, &why) && !img.rgb.empty()) {
      *name = path;
      return img;
    }
  }
  *name = "generated landscape";
  return GeneratedPhoto(w, h);
}

struct Clip {
  std::string name;
  std::vector<Picture> frames;
};

void Ball(double cx, double cy, double r, const double colour[3], uint32_t w, uint32_t h, Picture* rgb) {
  for (int y = std::max(0, int(cy - r)); y < std::min<int>(h, int(cy + r + 1)); ++y)
    for (int x = std::max(0, int(cx - r)); x < std::min<int>(w, int(cx + r + 1)); ++x) {
      const double dx = (x - cx) / r, dy = (y - cy) / r, d2 = dx * dx + dy * dy;
      if (d2 > 1) continue;
      const double light = 0.3 + 0.7 * std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * std::sqrt(1 - d2));
      uint8_t* p = &(*rgb)[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = Clamp(colour[c] * light + 70 * light * light * light);
    }
}

std::vector<Clip> MakeClips(uint32_t w, uint32_t h, uint32_t frames, const Image& photo) {
  std::vector<Clip> clips;
  const double sx = double(photo.width) / w, sy = double(photo.height) / h;  // photo pixels per clip pixel at zoom 1
  double c[3];
  {  // a slow pan and zoom: from the whole photo's left part to a third closer, moving right
    Clip clip{"pan", {}};
    for (uint32_t t = 0; t < frames; ++t) {
      const double k = double(t) / std::max(1u, frames - 1), zoom = 0.62 - 0.18 * k;  // share of the photo shown
      const double x0 = (photo.width * (1 - zoom)) * (0.1 + 0.8 * k), y0 = photo.height * (1 - zoom) * (0.5 - 0.3 * k);
      Picture rgb(size_t{w} * h * 3);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          photo.Sample(x0 + x * sx * zoom, y0 + y * sy * zoom, c);
          for (int i = 0; i < 3; ++i) rgb[(size_t{y} * w + x) * 3 + i] = Clamp(c[i]);
        }
      clip.frames.push_back(std::move(rgb));
    }
    clips.push_back(std::move(clip));
  }
  {  // a cross-fade to the mirrored, tinted photo under a moving translucent caption box
    Clip clip{"fade", {}};
    for (uint32_t t = 0; t < frames; ++t) {
      const double a = std::fmin(1.0, std::fmax(0.0, (double(t) - frames * 0.2) / (frames * 0.6)));
      const int bx = int(w * 0.1 + t * 1.5), by = int(h * 0.65 - t * 0.4), bw = int(w * 0.45), bh = int(h * 0.18);
      Picture rgb(size_t{w} * h * 3);
      double d[3];
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          photo.Sample(x * sx * 0.5 + photo.width * 0.25, y * sy * 0.5 + photo.height * 0.25, c);
          photo.Sample((w - 1 - x) * sx * 0.6 + photo.width * 0.2, y * sy * 0.6 + photo.height * 0.1, d);
          const double tint[3] = {d[2] * 0.9 + 20, d[0] * 0.8, d[1] * 0.7 + 30};
          uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
          for (int i = 0; i < 3; ++i) p[i] = Clamp(c[i] * (1 - a) + tint[i] * a);
          if (int(x) >= bx && int(x) < bx + bw && int(y) >= by && int(y) < by + bh) {
            const int gx = (int(x) - bx) / 2, gy = (int(y) - by) / 2;
            const bool ink = gy > 2 && gy < bh / 2 - 2 && ((gx * 7 + gy * 3) % 11 < 4) && (gx % 6) != 5;
            for (int i = 0; i < 3; ++i) p[i] = ink ? 245 : Clamp(p[i] * 0.35 + 10);
          }
        }
      clip.frames.push_back(std::move(rgb));
    }
    clips.push_back(std::move(clip));
  }
  {  // sprites over the still photo
    Clip clip{"sprite", {}};
    Picture still(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        photo.Sample(x * sx * 0.7 + photo.width * 0.15, y * sy * 0.7 + photo.height * 0.15, c);
        for (int i = 0; i < 3; ++i) still[(size_t{y} * w + x) * 3 + i] = Clamp(c[i]);
      }
    for (uint32_t t = 0; t < frames; ++t) {
      Picture rgb = still;
      const double colour[3] = {230, 60, 40};
      Ball(w * 0.15 + t * 3.1, h * 0.5 + h * 0.3 * std::sin(t * 0.11), h * 0.12, colour, w, h, &rgb);
      const int bx = int(w * 0.8 - t * 2.2), by = int(h * 0.2 + t * 0.7);
      for (int y = std::max(0, by); y < std::min<int>(h, by + int(h / 6)); ++y)
        for (int x = std::max(0, bx); x < std::min<int>(w, bx + int(w / 7)); ++x) {
          uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
          const bool stripe = ((x - bx) / 4) % 2;
          p[0] = stripe ? 250 : 30, p[1] = stripe ? 210 : 60, p[2] = stripe ? 40 : 160;
        }
      clip.frames.push_back(std::move(rgb));
    }
    clips.push_back(std::move(clip));
  }
  {  // a zoom into the Mandelbrot set
    Clip clip{"fractal", {}};
    for (uint32_t t = 0; t < frames; ++t) {
      const double scale = 3.0 * std::pow(0.96, t) / w, cx = -0.743643887, cy = 0.131825904;
      Picture rgb(size_t{w} * h * 3);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          const double re = cx + (double(x) - w / 2.0) * scale, im = cy + (double(y) - h / 2.0) * scale;
          double zr = 0, zi = 0;
          int n = 0;
          for (; n < 400 && zr * zr + zi * zi < 256; ++n) {
            const double r = zr * zr - zi * zi + re;
            zi = 2 * zr * zi + im;
            zr = r;
          }
          uint8_t* p = &rgb[(size_t{y} * w + x) * 3];
          if (n == 400) {
            p[0] = p[1] = p[2] = 0;
            continue;
          }
          const double s = n + 1 - std::log2(std::log2(zr * zr + zi * zi) / 2), v = s * 0.35;
          p[0] = Clamp(127 + 127 * std::sin(v)), p[1] = Clamp(127 + 127 * std::sin(v * 1.3 + 2)),
          p[2] = Clamp(127 + 127 * std::sin(v * 0.7 + 4));
        }
      clip.frames.push_back(std::move(rgb));
    }
    clips.push_back(std::move(clip));
  }
  return clips;
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

bool Wanted(const std::vector<std::string>& list, const std::string& name) {
  return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
}

// One setting's result: the curve of a clip and mode is its points.
struct Point {
  std::string clip, mode;
  int quality;
  double kb, psnr;
};

// Reads this program's table (other lines are left out).
std::vector<Point> ReadTable(const std::string& file) {
  std::vector<Point> points;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    char clip[32], mode[32];
    Point p;
    if (std::sscanf(line.c_str(), "%31s %31s %d %lf %lf", clip, mode, &p.quality, &p.kb, &p.psnr) == 5 &&
        clip[0] != '#' && p.kb > 0)
      p.clip = clip, p.mode = mode, points.push_back(p);
  }
  return points;
}

// The PSNR of the curve (clip, mode) in `points` at `kb`, interpolated on
// the log of the size; NAN outside its range.
double PsnrAt(const std::vector<Point>& points, const std::string& clip, const std::string& mode, double kb) {
  std::vector<std::pair<double, double>> curve;
  for (const Point& p : points)
    if (p.clip == clip && p.mode == mode) curve.push_back({std::log(p.kb), p.psnr});
  std::sort(curve.begin(), curve.end());
  const double x = std::log(kb);
  for (size_t i = 0; i + 1 < curve.size(); ++i)
    if (curve[i].first <= x && x <= curve[i + 1].first) {
      const double span = curve[i + 1].first - curve[i].first;
      return curve[i].second + (span > 0 ? (x - curve[i].first) / span : 0) * (curve[i + 1].second - curve[i].second);
    }
  return curve.size() == 1 && curve[0].first == x ? curve[0].second : NAN;
}

// One line per curve of `points` in mode `mode` (empty: every mode): its
// gain over the curve (same clip, mode `other_mode` or its own) of `other`
// at each of its points, and their mean.
void PrintGains(const char* title, const std::vector<Point>& points, const std::string& mode,
                const std::vector<Point>& other, const std::string& other_mode) {
  std::vector<std::pair<std::string, std::string>> curves;
  for (const Point& p : points)
    if ((mode.empty() || p.mode == mode) &&
        std::find(curves.begin(), curves.end(), std::make_pair(p.clip, p.mode)) == curves.end())
      curves.push_back({p.clip, p.mode});
  if (curves.empty()) return;
  std::printf("# %s: PSNR gain at equal size (q: dB)\n", title);
  for (const auto& [clip, m] : curves) {
    std::string row;
    double sum = 0;
    int n = 0;
    for (const Point& p : points) {
      if (p.clip != clip || p.mode != m) continue;
      const double at = PsnrAt(other, clip, other_mode.empty() ? m : other_mode, p.kb);
      char cell[32];
      if (std::isnan(at)) {
        std::snprintf(cell, sizeof cell, " q%d: --", p.quality);
      } else {
        std::snprintf(cell, sizeof cell, " q%d:%+.2f", p.quality, p.psnr - at);
        sum += p.psnr - at, ++n;
      }
      row += cell;
    }
    if (n == 0) std::printf("%-8s %-7s mean   --  %s\n", clip.c_str(), m.c_str(), row.c_str());
    else std::printf("%-8s %-7s mean %+.2f %s\n", clip.c_str(), m.c_str(), sum / n, row.c_str());
  }
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Mean per-picture PSNR and SSIM of `got` (raw RGB pictures) against the clip.
void Score(const Clip& clip, uint32_t w, uint32_t h, const std::vector<uint8_t>& got, double* psnr, double* ssim) {
  const size_t bytes = size_t{w} * h * 3, n = std::min(clip.frames.size(), got.size() / bytes);
  *psnr = *ssim = 0;
  for (size_t f = 0; f < n; ++f) {
    const uint8_t* a = clip.frames[f].data();
    const uint8_t* b = got.data() + f * bytes;
    double sse = 0;
    for (size_t i = 0; i < bytes; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
    *psnr += vexenc::Psnr(sse, bytes) / n;
    *ssim += vexenc::Ssim(a, w * 3, b, w * 3, w, h) / n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t w = 320, h = 240, frames = 60;
  std::vector<std::string> clips_wanted, modes_wanted;
  std::vector<int> qualities{100, 90, 80, 60, 40};
  std::string dump, score_clip, score_file, against;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--size" && more) std::sscanf(argv[++i], "%ux%u", &w, &h);
    else if (a == "--frames" && more) frames = uint32_t(std::atoi(argv[++i]));
    else if (a == "--clips" && more) clips_wanted = Split(argv[++i]);
    else if (a == "--modes" && more) modes_wanted = Split(argv[++i]);
    else if (a == "--quality" && more) {
      qualities.clear();
      for (const std::string& q : Split(argv[++i])) qualities.push_back(std::atoi(q.c_str()));
    } else if (a == "--dump" && more) dump = argv[++i];
    else if (a == "--score" && i + 2 < argc) score_clip = argv[++i], score_file = argv[++i];
    else if (a == "--against" && more) against = argv[++i];
    else {
      std::fprintf(stderr, "usage: rd_curve [--size WxH] [--frames N] [--clips LIST] [--modes LIST] "
                           "[--quality LIST] [--dump DIR] [--score CLIP FILE] [--against FILE]\n");
      return 2;
    }
  }
  w &= ~3u, h &= ~3u;
  if (w < 16 || h < 16 || frames < 2) return 2;
  std::string photo_name;
  const Image photo = Photo(2 * w, 2 * h, &photo_name);
  const std::vector<Clip> clips = MakeClips(w, h, frames, photo);
  std::printf("# %ux%u, %u frames per clip, from %s\n", w, h, frames, photo_name.c_str());

  if (!score_file.empty()) {
    std::ifstream in(score_file, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Clip& clip : clips)
      if (clip.name == score_clip) {
        double psnr, ssim;
        Score(clip, w, h, got, &psnr, &ssim);
        std::printf("%-8s %-22s psnr %.2f ssim %.4f\n", clip.name.c_str(), score_file.c_str(), psnr, ssim);
      }
    return 0;
  }
  if (!dump.empty()) {
    for (const Clip& clip : clips) {
      std::ofstream out(dump + "/" + clip.name + ".rgb", std::ios::binary);
      for (const Picture& p : clip.frames) out.write(reinterpret_cast<const char*>(p.data()), p.size());
    }
    return 0;
  }

  struct Mode {
    const char* name;
    vexenc::PaletteMode mode;
    double richer;  // vexenc::RicherPalettes' level, 0 for the mode as it is
  };
  const Mode modes[] = {{"auto", vexenc::PaletteMode::kAuto, 0},
                        {"scene", vexenc::PaletteMode::kPerScene, 0},
                        {"global", vexenc::PaletteMode::kGlobal, 0},
                        {"rich.5", vexenc::PaletteMode::kAuto, 0.5},
                        {"rich1", vexenc::PaletteMode::kAuto, 1}};
  std::vector<Point> points;
  std::printf("%-8s %-7s %4s %9s %7s %7s %4s %6s %6s\n", "clip", "mode", "q", "KB", "psnr", "ssim", "pal",
              "quant", "code");
  for (const Clip& clip : clips) {
    if (!Wanted(clips_wanted, clip.name)) continue;
    std::vector<const uint8_t*> rgb;
    for (const Picture& p : clip.frames) rgb.push_back(p.data());
    for (const Mode& m : modes) {
      if (!Wanted(modes_wanted, m.name)) continue;
      // The richer levels are a step above quality 100 only.
      if (m.richer > 0 && modes_wanted.empty() && std::find(qualities.begin(), qualities.end(), 100) == qualities.end())
        continue;
      vexenc::QuantizeSettings qs;
      qs.palettes = m.mode;
      if (m.richer > 0) qs = vexenc::RicherPalettes(qs, m.richer);
      vexenc::IndexedVideo video;
      std::string why;
      double quant = 0, worth = -1;
      for (int q : qualities) {
        if (m.richer > 0 && q != 100) continue;
        // Automatic palettes are chosen for the quality the movie is coded
        // at, as `vex encode --quality` does: quantised again wherever that
        // changes what a palette's bytes are worth.
        qs.quality = q;
        if (worth < 0 || (m.mode == vexenc::PaletteMode::kAuto && vexenc::PaletteByteWorth(qs) != worth)) {
          worth = vexenc::PaletteByteWorth(qs);
          auto start = std::chrono::steady_clock::now();
          if (!vexenc::QuantizePictures(w, h, rgb, qs, &video, &why)) {
            std::fprintf(stderr, "%s %s: %s\n", clip.name.c_str(), m.name, why.c_str());
            return 1;
          }
          quant = Seconds(start);
        }
        vexenc::MovieSettings settings;
        settings.quality = q;
        settings.keep_held = false;
        vexenc::EncodedMovie movie;
        auto start = std::chrono::steady_clock::now();
        if (!vexenc::EncodeMovie(video, {}, settings, &movie, &why)) {
          std::fprintf(stderr, "%s %s q%d: %s\n", clip.name.c_str(), m.name, q, why.c_str());
          return 1;
        }
        const double code = Seconds(start);
        vexenc::MovieCheck check;
        if (!vexenc::CheckMovie(movie, video, {}, settings, [&](size_t i) { return rgb[i]; }, w, h, &check, &why) ||
            !check.pictures_match) {
          std::fprintf(stderr, "%s %s q%d: the movie does not decode to its pictures %s\n", clip.name.c_str(),
                       m.name, q, why.c_str());
          return 1;
        }
        std::printf("%-8s %-7s %4d %9.1f %7.2f %7.4f %4zu %6.2f %6.2f\n", clip.name.c_str(), m.name, q,
                    movie.size / 1000.0, check.psnr_input, check.ssim_input, video.palettes.size(), quant, code);
        std::fflush(stdout);
        points.push_back({clip.name, m.name, q, movie.size / 1000.0, check.psnr_input});
      }
    }
  }
  PrintGains("auto over scene", points, "auto", points, "scene");
  if (!against.empty()) PrintGains(("over " + against).c_str(), points, "", ReadTable(against), "");
  return 0;
}
