// Container speed: opening a movie, stepping through it from a file via the
// read-ahead ring, and decoding every frame into an 8-bit picture.
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vex/vex.h>

#include "writer/video_encoder.h"

namespace {

// A 320x240 movie of `count` frames: a gradient background with moving bars
// and some noise, so frames mix skipped, solid and detailed blocks.
const std::vector<uint8_t>& Movie() {
  // The static lambda builds the movie once per process, and every benchmark here shares it.
  static std::vector<uint8_t> movie = [] {
    const uint32_t w = 320, h = 240, count = 48;
    std::mt19937 rng(1);
    std::vector<vexw::Picture> pictures;
    vexw::Palette palette{};
    // One seeded generator feeds both the palette and the noise, so the movie is the same on every
    // run.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(rng());
    for (uint32_t f = 0; f < count; ++f) {
      vexw::Picture p{w, h, std::vector<uint8_t>(w * h), palette};
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          // The gradient runs from 0 to (319 + 239) / 8 = 69. The bars are 12 columns wide every
          // 80 and move 6 columns per frame, in values 200 to 239.
          uint8_t v = static_cast<uint8_t>((x + y) / 8);
          if ((x + f * 6) % 80 < 12) v = static_cast<uint8_t>(200 + f % 40);
          // About one pixel in 50 is replaced by a random value.
          if (rng() % 50 == 0) v = static_cast<uint8_t>(rng());
          p.pixels[y * w + x] = v;
        }
      }
      pictures.push_back(std::move(p));
    }
    vexw::EncodeOptions options;
    options.frame_rate = 66;
    std::vector<uint8_t> out;
    std::string error;
    if (!vexw::EncodePictures(pictures, options, &out, &error)) std::fprintf(stderr, "encode: %s\n", error.c_str());
    return out;
  }();
  return movie;
}

std::string MovieFile() {
  static std::string path = [] {
    // The process id in the name keeps concurrent runs apart, and the file is written only on the
    // first call.
    std::string p = "/tmp/bench_container_" + std::to_string(::getpid()) + ".vxl";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(Movie().data(), 1, Movie().size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_OpenMemory(benchmark::State& state) {
  const auto& movie = Movie();
  for (auto _ : state) {
    Vex* v = VexOpenMemory(movie.data(), movie.size(), 0, -1);
    benchmark::DoNotOptimize(v);
    VexClose(v);
  }
}
BENCHMARK(BM_OpenMemory);

// Steps through every frame from the file without decoding pictures: the
// stream layer alone (ring reads, splitting, palettes).
void BM_StepThroughFile(benchmark::State& state) {
  std::string path = MovieFile();
  int64_t bytes = 0;
  for (auto _ : state) {
    // The benchmark argument, 0 or 65536, goes in as VexOpen's last argument, and the movie is
    // reopened in every iteration.
    Vex* v = VexOpen(path.c_str(), 0, static_cast<int32_t>(state.range(0)));
    if (!v) {
      state.SkipWithError("open failed");
      return;
    }
    for (uint32_t i = 0; i < v->FrameCount; ++i) {
      // The wait check runs before each advance, as in playback, but its result is not used.
      VexShouldWait(v);
      VexAdvanceFrame(v);
    }
    // The byte counts are read once every frame has been stepped, then summed over iterations for
    // the bytes-per-second figure.
    bytes += v->ForegroundBytes + v->BackgroundBytes;
    VexClose(v);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StepThroughFile)->Arg(0)->Arg(65536);

void BM_DecodeAllFrames(benchmark::State& state) {
  const auto& movie = Movie();
  Vex* v = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  if (!v) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> picture(static_cast<size_t>(v->Width) * v->Height);
  VexSetDecodeTarget(v, 0, 0, static_cast<int32_t>(v->Width), static_cast<int32_t>(v->Height), picture.data(),
                     TARGET_8BIT);
  int64_t frames = 0;
  // Each iteration decodes and advances exactly one frame, so the frame count equals the iteration
  // count.
  for (auto _ : state) {
    VexDecodeFrame(v);
    // All changed rectangles are drained before advancing.
    while (VexNextChangedRect(v, 1)) {
    }
    VexAdvanceFrame(v);
    ++frames;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(frames) * v->Width * v->Height / 1e6, benchmark::Counter::kIsRate);
  VexClose(v);
}
BENCHMARK(BM_DecodeAllFrames);

}  // namespace
