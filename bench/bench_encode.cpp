// `vex encode` speed, size and fidelity on a 300-frame 640x480 sequence made
// here: bouncing shaded balls over a still landscape, a panning stretch, and
// a cut to a differently coloured scene with a turning wheel. Each run goes
// from RGB pictures through colour quantisation, block coding and the trees
// to the finished movie, then decodes it with libvex for the PSNR.
//
// Counters: fps (encoded frames per second, quantisation included),
// realtime (x real time at 15 frames per second), bytes, bpp, psnr (dB
// against the RGB input), psnr_q (against the quantised pictures).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/encode_movie.h"
#include "encoder/encode_quantize.h"
#include "encoder/encode_stream.h"
#include "encoder/encode_spill.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 300;

uint8_t Clamp(double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Landscape(uint32_t t, bool sunset, double pan, std::vector<uint8_t>* rgb) {
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const double wx = x + pan;
      const double hill = 300 + 40 * std::sin(wx / 90.0) + 20 * std::sin(wx / 23.0 + 1);
      uint8_t* p = &(*rgb)[(size_t{y} * kWidth + x) * 3];
      if (y < hill) {
        const double s = y / hill;
        p[0] = Clamp(sunset ? 250 - 60 * s : 90 + 60 * s);
        p[1] = Clamp(sunset ? 120 + 40 * s : 150 + 50 * s);
        p[2] = Clamp(sunset ? 80 + 60 * s : 250 - 30 * s);
      } else {
        // Grass with a regular texture, so panning moves real detail.
        const int tex = (static_cast<int>(wx) / 4 + static_cast<int>(y) / 4) % 3;
        const double d = (y - hill) / (kHeight - hill + 1);
        p[0] = Clamp((sunset ? 110 : 40) + 20 * tex + 30 * d);
        p[1] = Clamp((sunset ? 70 : 140) + 15 * tex - 40 * d);
        p[2] = Clamp(30 + 10 * tex);
      }
    }
  }
  (void)t;
}

void Ball(double cx, double cy, double r, const double colour[3], std::vector<uint8_t>* rgb) {
  for (int y = std::max(0, int(cy - r)); y < std::min<int>(kHeight, int(cy + r + 1)); ++y)
    for (int x = std::max(0, int(cx - r)); x < std::min<int>(kWidth, int(cx + r + 1)); ++x) {
      const double dx = (x - cx) / r, dy = (y - cy) / r, d2 = dx * dx + dy * dy;
      if (d2 > 1) continue;
      const double light = 0.35 + 0.65 * std::max(0.0, -0.5 * dx - 0.6 * dy + 0.62 * std::sqrt(1 - d2));
      uint8_t* p = &(*rgb)[(size_t(y) * kWidth + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = Clamp(colour[c] * light + 60 * light * light);
    }
}

void Wheel(double angle, std::vector<uint8_t>* rgb) {
  const double cx = 320, cy = 200, r = 110;
  for (int y = int(cy - r); y <= int(cy + r); ++y)
    for (int x = int(cx - r); x <= int(cx + r); ++x) {
      const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
      if (d > r) continue;
      const int spoke = static_cast<int>(std::floor((std::atan2(dy, dx) + angle) / (M_PI / 6))) & 1;
      uint8_t* p = &(*rgb)[(size_t(y) * kWidth + x) * 3];
      p[0] = spoke ? 230 : 40;
      p[1] = spoke ? 200 : 40;
      p[2] = spoke ? 60 : 90;
    }
}

const std::vector<std::vector<uint8_t>>& Sequence() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out(kFrames, std::vector<uint8_t>(size_t{kWidth} * kHeight * 3));
    const double colours[5][3] = {{220, 40, 40}, {40, 200, 60}, {60, 80, 230}, {230, 200, 40}, {200, 60, 200}};
    for (uint32_t t = 0; t < kFrames; ++t) {
      const bool sunset = t >= 200;
      const double pan = t < 100 ? 0 : t < 200 ? 3.0 * (t - 100) : 300;
      Landscape(t, sunset, pan, &out[t]);
      if (sunset) Wheel(t * 0.05, &out[t]);
      for (int b = 0; b < 5; ++b) {
        const double phase = t / 40.0 + b * 1.3;
        Ball(80 + b * 120 + 40 * std::sin(phase * 0.7), 380 - 200 * std::fabs(std::sin(phase)), 28 + 4 * b,
             colours[b], &out[t]);
      }
    }
    return out;
  }();
  return frames;
}

void BM_EncodeSequence(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  const auto& frames = Sequence();
  std::vector<const uint8_t*> rgb;
  for (const auto& f : frames) rgb.push_back(f.data());
  vexenc::MovieSettings settings;
  settings.quality = quality;
  settings.frame_rate = -6667;
  vexenc::EncodedMovie movie;
  vexenc::IndexedVideo video;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    if (!vexenc::QuantizePictures(kWidth, kHeight, rgb, vexenc::QuantizeSettings{}, &video, &why) ||
        !vexenc::EncodeMovie(video, {}, settings, &movie, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(movie.bytes.data());
  }
  vexenc::MovieCheck check;
  std::string why;
  if (!vexenc::CheckMovie(movie, video, {}, settings, [&](size_t i) { return frames[i].data(); }, kWidth, kHeight,
                          &check, &why) ||
      !check.pictures_match) {
    state.SkipWithError(why.empty() ? "decoded pictures differ" : why.c_str());
    return;
  }
  state.counters["fps"] = kFrames / seconds;
  state.counters["realtime"] = (kFrames / 15.0) / seconds;
  state.counters["bytes"] = double(movie.bytes.size());
  state.counters["bpp"] = 8.0 * movie.bytes.size() / (double(kWidth) * kHeight * kFrames);
  state.counters["psnr"] = check.psnr_input;
  state.counters["psnr_q"] = check.psnr_quantised;
}
BENCHMARK(BM_EncodeSequence)->Arg(100)->Arg(90)->Arg(75)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond);

// Content like a real movie, in full colour: a textured background that pans,
// shaded sprites on their own paths, a still caption of text on a dark box,
// and a cross-fade to a second background over the second half.
constexpr uint32_t kRealFrames = 150;

const std::vector<std::vector<uint8_t>>& RealisticSequence() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out(kRealFrames, std::vector<uint8_t>(size_t{kWidth} * kHeight * 3));
    for (uint32_t f = 0; f < kRealFrames; ++f) {
      std::vector<uint8_t>& rgb = out[f];
      const double pan = 3.0 * f;
      const double fade = f < kRealFrames / 2 ? 0.0 : double(f - kRealFrames / 2 + 1) / (kRealFrames / 2 + 1);
      for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
          const double X = x + pan, Y = y;
          const double a = std::sin(X / 37.0) + std::sin(Y / 23.0) + std::sin((X + Y) / 51.0) +
                           std::sin(std::hypot(X - 300, Y - 200) / 29.0);
          const double b = std::sin(X / 19.0 - Y / 41.0) + std::cos(Y / 31.0 + 1.3) +
                           std::sin(std::hypot(X - 80, Y - 400) / 17.0);
          const int weave = ((static_cast<int>(X) / 2 + y / 2) % 3) * 12;
          uint8_t* p = &rgb[(size_t{y} * kWidth + x) * 3];
          for (int c = 0; c < 3; ++c) {
            const double first = 127.5 + 110 * std::sin(0.8 * a + 2.1 * c) + (std::sin(X / 90.0) > 0.5 ? weave : 0);
            const double second = 100 + 90 * std::sin(1.1 * b + 1.3 * c + 0.5);
            p[c] = Clamp(first * (1 - fade) + second * fade);
          }
        }
      for (int s = 0; s < 7; ++s) {
        const double r = 18 + 6 * s;
        const double cx = 80 + 70 * s + 9.0 * f * (s % 2 ? 1 : -1) + 40 * std::sin(0.3 * f + s);
        const double cy = 90 + 40 * s + std::fmod(5.0 * f, 300) + 30 * std::cos(0.2 * f + s);
        const double colour[3] = {(s & 1) ? 230.0 : 50.0, (s & 2) ? 220.0 : 60.0, (s & 4) ? 210.0 : 70.0};
        Ball(std::fmod(cx + 6400, 640), cy, r, colour, &rgb);
      }
      const uint32_t bx = 40, by = 400, chars = 70;
      for (uint32_t c = 0; c < chars; ++c) {
        const uint32_t seed = (c * 2654435761u) ^ 0x5bd1e995u;
        for (uint32_t gy = 0; gy < 16; ++gy)
          for (uint32_t gx = 0; gx < 8; ++gx) {
            const bool ink = seed % 7 != 0 && gx >= 1 && gx <= 6 && gy >= 2 && gy <= 13 &&
                             ((seed >> ((gy / 2 * 5 + gx) % 29)) & 1);
            uint8_t* p = &rgb[(size_t{by + gy} * kWidth + bx + c * 8 + gx) * 3];
            p[0] = p[1] = p[2] = ink ? 240 : 24;
          }
      }
    }
    return out;
  }();
  return frames;
}

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The realistic sequence from RGB to a checked movie, the way `vex encode`
// makes it: PictureStream quantises each picture while a thread of its own
// codes the blocks of the one before, then EncodeMovie builds the trees and
// writes the frames (held pictures kept only as digests, as the tool does).
// Args: quality, and palettes (0 automatic, the default; 1 one for the
// whole movie). fps and realtime are wall-clock figures (both cores may
// work); cpu_fps counts the CPU time of all threads; stream_fps and
// stream_cpu_fps the pictures' way through the stream alone (quantised and
// block-coded), wall and all threads' CPU. main_cpu_fps counts the calling
// thread's CPU time alone; the threads take work as they come free, so when
// another job holds one core the calling thread does more and main_cpu_fps
// falls towards cpu_fps.
//
// Measured on the 2-core build machine (shared, load 1.3-1.9), 7 runs
// alternating with the build before the stream, medians (range): blocks
// coded after all the quantising: fps 101 (60-109), cpu_fps 65 (49-70);
// through PictureStream: fps 145 (101-160), cpu_fps 84 (64-94), stream_fps
// 190 (125-211). The earlier figure kept every held picture in memory; this
// one keeps their digests, as `vex encode` does.
//
// Later, 12 runs each alternating with the build before (medians, best):
// lossless block choices from two whole-block comparisons, the frames' bits
// coded with the packed codes in hand, the pan's pixels taken from where they
// were and the marker check read from the trees' counts: fps 122 -> 148
// (best 145 -> 174), cpu_fps 71 -> 87, stream_cpu_fps 91 -> 108; a second
// set in a quieter period, fps 140 -> 168 (best 164 -> 197). The same build
// measures anywhere from 110 to nearly 200 fps on this shared machine from
// one minute to the next; compare builds only in alternating runs.
//
// Then, 12 runs alternating with that build: the frames' runs made, spilled,
// counted and coded in flat form (no vectors per run: the block coder spent
// about 40% of its time allocating, the spill's read-back was a parse), and
// the packed coder's slot choice and word stores reworked: fps 181 -> 241
// (best 222 -> 265), cpu_fps 109 -> 143, stream_cpu_fps 141 -> 168. The
// serial tail after the last picture went from about 170 ms (trees 35,
// frames 135) to about 100 (trees 35, frames 65).
void BM_EncodeRealistic(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  const auto& frames = RealisticSequence();
  std::vector<const uint8_t*> rgb;
  for (const auto& f : frames) rgb.push_back(f.data());
  vexenc::MovieSettings settings;
  settings.quality = quality;
  settings.keep_held = false;
  vexenc::EncodedMovie movie;
  std::unique_ptr<vexenc::PictureStream> stream;
  double wall = 0, cpu = 0, streamed = 0, streamed_cpu = 0, main_cpu = 0;
  for (auto _ : state) {
    const double cpu_start = CpuSeconds();
    const double main_start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    vexenc::QuantizeSettings qs;
    if (state.range(1)) qs.palettes = vexenc::PaletteMode::kGlobal;
    stream.reset(new vexenc::PictureStream(kWidth, kHeight, qs, &settings,
                                           [&](size_t f, std::string*) { return rgb[f]; }));
    bool ok = stream->Open(&why);
    for (size_t f = 0; ok && f < rgb.size(); ++f) ok = stream->Add(rgb[f], &why);
    if (!ok || !stream->Finish(&why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    streamed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    streamed_cpu = CpuSeconds() - cpu_start;
    if (!vexenc::EncodeMovie(stream->video(), stream->pass(), {}, settings, &movie, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = CpuSeconds() - cpu_start;
    main_cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - main_start;
    benchmark::DoNotOptimize(movie.bytes.data());
  }
  const vexenc::IndexedVideo& video = stream->video();
  vexenc::MovieCheck check;
  std::string why;
  if (!vexenc::CheckMovie(movie, video, {}, settings, [&](size_t i) { return frames[i].data(); }, kWidth, kHeight,
                          &check, &why) ||
      !check.pictures_match) {
    state.SkipWithError(why.empty() ? "decoded pictures differ" : why.c_str());
    return;
  }
  state.counters["fps"] = kRealFrames / wall;
  state.counters["realtime"] = (kRealFrames / 15.0) / wall;
  state.counters["cpu_fps"] = kRealFrames / cpu;
  state.counters["main_cpu_fps"] = kRealFrames / main_cpu;
  state.counters["stream_fps"] = kRealFrames / streamed;
  state.counters["stream_cpu_fps"] = kRealFrames / streamed_cpu;
  state.counters["palettes"] = double(video.palettes.size());
  state.counters["bytes"] = double(movie.bytes.size());
  state.counters["psnr"] = check.psnr_input;
}
BENCHMARK(BM_EncodeRealistic)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({75, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Block coding alone, one frame over the previous one (lossless and lossy),
// on one thread (the plain way) and on two.
void BM_BlockCoder(benchmark::State& state) {
  const auto& frames = Sequence();
  static vexenc::IndexedVideo video = [&] {
    std::vector<const uint8_t*> rgb{frames[120].data(), frames[121].data()};
    vexenc::IndexedVideo v;
    std::string why;
    vexenc::QuantizePictures(kWidth, kHeight, rgb, vexenc::QuantizeSettings{}, &v, &why);
    return v;
  }();
  vexenc::BlockCoder coder(4, kWidth, kHeight, static_cast<int>(state.range(0)));
  coder.SetThreads(static_cast<int>(state.range(1)));
  std::vector<uint8_t> held;
  vexw::FlatRuns runs;  // kept from frame to frame, as the encoder does
  for (auto _ : state) {
    held = video.frames[0].indices;
    coder.CodeFrame(video.frames[1].indices.data(), video.palettes[0], &held, false, false, &runs);
    benchmark::DoNotOptimize(runs.full.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockCoder)->Args({100, 1})->Args({100, 2})->Args({75, 1})->Args({75, 2})->Unit(benchmark::kMillisecond);

// The word trees and every frame's bits of the realistic sequence at quality
// 100, from its block runs. Arg: 1 = the plain way (every occurrence walked
// in each round, heap-merged codes, frames one after another), 0 = the fast.
const std::vector<vexw::FrameRuns>& RealisticRuns() {
  static const std::vector<vexw::FrameRuns> runs = [] {
    const auto& frames = RealisticSequence();
    std::vector<const uint8_t*> rgb;
    for (const auto& f : frames) rgb.push_back(f.data());
    vexenc::IndexedVideo video;
    std::string why;
    vexenc::QuantizePictures(kWidth, kHeight, rgb, vexenc::QuantizeSettings{}, &video, &why);
    vexenc::BlockCoder coder(4, kWidth, kHeight, 100);
    std::vector<uint8_t> held(size_t{kWidth} * kHeight, 0);
    std::vector<vexw::FrameRuns> out;
    for (size_t i = 0; i < video.frames.size(); ++i)
      out.push_back(coder.CodeFrame(video.frames[i].indices.data(), video.palettes[video.frames[i].palette], &held,
                                    i == 0, false));
    return out;
  }();
  return runs;
}

void BM_EncodeVideo(benchmark::State& state) {
  const std::vector<vexw::FrameRuns>& runs = RealisticRuns();
  vexw::WordTreeOptions options;
  options.plain = state.range(0) != 0;
  for (auto _ : state) {
    vexw::EncodedVideo coded;
    std::string why;
    if (!vexw::EncodeVideo(4, runs, &coded, &why, options)) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(coded.frames.data());
  }
  state.counters["fps"] = benchmark::Counter(double(runs.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeVideo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The report's SSIM of one realistic picture against the next. Arg: 1 =
// the plain way (every window's pixels), 0 = from 4x4 cells' sums.
void BM_Ssim(benchmark::State& state) {
  const auto& frames = RealisticSequence();
  const bool plain = state.range(0) != 0;
  for (auto _ : state) {
    const uint8_t *a = frames[100].data(), *b = frames[101].data();
    benchmark::DoNotOptimize(plain ? vexenc::SsimPlain(a, kWidth * 3, b, kWidth * 3, kWidth, kHeight)
                                   : vexenc::Ssim(a, kWidth * 3, b, kWidth * 3, kWidth, kHeight));
  }
}
BENCHMARK(BM_Ssim)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The four word trees from the realistic sequence's counts: the first part
// of the encoder's serial tail after its last picture.
void BM_BuildVideoTrees(benchmark::State& state) {
  static const vexw::VideoTreeCounter counter = [] {
    vexw::VideoTreeCounter c(4);
    for (const vexw::FrameRuns& f : RealisticRuns()) c.Add(f);
    return c;
  }();
  for (auto _ : state) {
    vexw::VideoTrees trees;
    std::string why;
    if (!counter.Finish(&trees, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    benchmark::DoNotOptimize(trees.full.PackedCodes());
  }
}
BENCHMARK(BM_BuildVideoTrees)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every frame's bits alone, with the trees already built: the encoder's
// serial tail after its last picture. Arg as BM_EncodeVideo's.
void BM_CodeVideoFrames(benchmark::State& state) {
  const std::vector<vexw::FrameRuns>& runs = RealisticRuns();
  const vexw::FrameSource source = [&](size_t f, vexw::FrameRuns*, const vexw::FrameRuns** r, std::string*) {
    *r = &runs[f];
    return true;
  };
  static const vexw::VideoTrees trees = [&] {
    vexw::VideoTrees t;
    std::string why;
    vexw::ChooseVideoTrees(4, runs.size(), source, &t, &why);
    return t;
  }();
  vexw::WordTreeOptions options;
  options.plain = state.range(0) != 0;
  size_t bytes = 0;
  const vexw::FrameSink sink = [&](size_t, std::vector<uint8_t>* video, std::string*) {
    bytes += video->size();
    return true;
  };
  for (auto _ : state) {
    std::string why;
    if (!vexw::CodeVideoFrames(4, trees, runs.size(), source, sink, &why, options)) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(runs.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes_per_frame"] = double(bytes) / double(runs.size() * state.iterations());
}
BENCHMARK(BM_CodeVideoFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// Mapping one realistic picture to a palette made for it: the nearest-colour
// search alone. Args: threads; 1 = a new palette each time (its cells built
// again), 0 = a palette kept from picture to picture, as most pictures are.
void BM_MapColours(benchmark::State& state) {
  const auto& frames = RealisticSequence();
  static const vexenc::IndexedVideo video = [&] {
    vexenc::IndexedVideo v;
    std::string why;
    vexenc::QuantizePictures(kWidth, kHeight, {frames[100].data()}, vexenc::QuantizeSettings{}, &v, &why);
    return v;
  }();
  std::vector<uint8_t> indices(size_t{kWidth} * kHeight);
  const int threads = static_cast<int>(state.range(0));
  const bool fresh = state.range(1) != 0;
  vexenc::ColourMapper kept(video.palettes[0], 256, 0, threads);
  for (auto _ : state) {
    if (fresh) {
      vexenc::ColourMapper mapper(video.palettes[0], 256, 0, threads);
      benchmark::DoNotOptimize(mapper.Map(frames[101].data(), kWidth, kHeight, indices.data()));
    } else {
      benchmark::DoNotOptimize(kept.Map(frames[101].data(), kWidth, kHeight, indices.data()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_MapColours)->Args({1, 1})->Args({1, 0})->Args({2, 1})->Args({2, 0})->Unit(benchmark::kMillisecond);

// Mapping a run of the realistic sequence on one thread with one palette
// kept throughout, each picture with the one before (what stayed the same
// keeps its index). Arg: the first picture; 0 = the pan (most pixels moved
// unchanged), 80 = the cross-fade (every pixel a little different in each
// picture, so most colours are new to the grid's table). CPU time per picture.
void BM_MapRun(benchmark::State& state) {
  const auto& frames = RealisticSequence();
  const size_t first = static_cast<size_t>(state.range(0)), count = 40;
  const vexw::Palette palette = [&] {
    vexenc::IndexedVideo v;
    std::string why;
    vexenc::QuantizePictures(kWidth, kHeight, {frames[first + count / 2].data()}, vexenc::QuantizeSettings{}, &v, &why);
    return v.palettes[0];
  }();
  std::vector<std::vector<uint8_t>> indices(2, std::vector<uint8_t>(size_t{kWidth} * kHeight));
  for (auto _ : state) {
    vexenc::ColourMapper mapper(palette, 256, 0, 1);
    for (size_t f = first; f < first + count; ++f) {
      const bool after = f > first;
      benchmark::DoNotOptimize(mapper.Map(frames[f].data(), kWidth, kHeight, indices[f % 2].data(),
                                          after ? frames[f - 1].data() : nullptr,
                                          after ? indices[(f - 1) % 2].data() : nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_MapRun)->Arg(0)->Arg(80)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// Memory of EncodeMovie writing to a file, against the frame count: the
// realistic sequence's indexed pictures looped to N frames (the pictures
// themselves held once, outside what is measured). Counters: peak_MiB (the
// process's peak resident memory during the encode above what it held
// before; its high-water mark is reset first), fps. The peak should not
// grow with N.
int64_t ResidentKb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::strtoll(line + n, nullptr, 10);
  std::fclose(f);
  return kb;
}

void BM_EncodeMemory(benchmark::State& state) {
  static const vexenc::IndexedVideo looped = [] {
    const auto& frames = RealisticSequence();
    std::vector<const uint8_t*> rgb;
    for (const auto& f : frames) rgb.push_back(f.data());
    vexenc::IndexedVideo video;
    std::string why;
    if (!vexenc::QuantizePictures(kWidth, kHeight, rgb, vexenc::QuantizeSettings{}, &video, &why)) std::abort();
    return video;
  }();
  const size_t n = static_cast<size_t>(state.range(0));
  vexenc::IndexedVideo video;
  video.width = looped.width;
  video.height = looped.height;
  video.palettes = looped.palettes;
  for (size_t i = 0; i < n; ++i) video.frames.push_back({{}, looped.frames[i % looped.frames.size()].palette});
  video.load = [&](size_t i, uint8_t* out, std::string*) {
    const auto& indices = looped.frames[i % looped.frames.size()].indices;
    std::copy(indices.begin(), indices.end(), out);
    return true;
  };
  vexenc::MovieSettings settings;
  settings.keep_held = false;
  double peak = 0, wall = 0;
  for (auto _ : state) {
    vexenc::SpillFile file;
    std::string why;
    if (!file.Open(1, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    // Free memory goes back first, so each run starts from what is in use;
    // writing 5 to clear_refs then resets the peak to what is resident now.
    ::malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const int64_t before = ResidentKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    vexenc::EncodedMovie movie;
    if (!vexenc::EncodeMovie(video, {}, settings, &movie, &why, nullptr,
                             [&](uint64_t at, const uint8_t* data, size_t size) {
                               return file.WriteBytes(at, data, size, &why);
                             })) {
      state.SkipWithError(why.c_str());
      return;
    }
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak = double(ResidentKb("VmHWM:") - before) / 1024;
  }
  state.counters["peak_MiB"] = peak;
  state.counters["fps"] = double(n) / wall;
}
BENCHMARK(BM_EncodeMemory)->Arg(150)->Arg(600)->Arg(2400)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
