// The block decoder against its floor, on realistic movies made in code
// (realistic_movie.h) at 320x240, 640x480 and 1280x960.
//
// The floor is the least any decoder of these streams must do: the minimal
// table-driven Huffman loop of entropy_floor.h over the same codes of
// the same frames, and a memcpy of the decoded frame.
//
// Decode8/Decode565 print, besides their own time, the ratios x_floor (decoder
// CPU time over the minimal loop's) and x_memcpy, measured in the same run by
// alternating rounds of each and keeping each one's fastest round, which holds
// up on a machine shared with other work far better than two separate
// benchmark lines do. ns_per_symbol is the decoder's CPU time per coded value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <vex/vex.h>

#include "bitstream/huffman.h"
#include "movie/decode_target.h"
#include "realistic_movie.h"
#include "entropy_floor.h"
#include "bitstream/huffman.h"
#include "video/video_decode.h"

namespace {

constexpr int kFrames = 10;

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// A movie of one size: coded frames, trees in a handle, target buffers, and
// the order of trees of every frame's codes.
struct FloorMovie {
  vexbench::RealisticMovie movie;
  std::unique_ptr<Vex> vex{new Vex()};
  std::vector<uint8_t> treeBytes;
  std::vector<std::vector<uint8_t>> frames;  // video data with the 8 spare bytes readers may touch
  std::vector<std::vector<uint8_t>> schedule;  // tree index of each code, per frame
  uint64_t symbols = 0;                        // all frames
  EntropyFloor floor;
  std::vector<uint8_t> target, source;
  uint32_t targetFlags = 0;
  bool ok = false;

  FloorMovie(uint32_t w, uint32_t h) {
    if (!vexbench::MakeRealisticMovie(w, h, kFrames, &movie)) return;
    std::memcpy(vex->Magic, "VXL2", 4);
    vex->Width = w;
    vex->Height = h;
    vex->PaletteFrame = -1;
    for (int k = 0; k < 4; ++k) vex->TreeTableSize[k] = movie.trees.table_size[k];
    treeBytes = movie.trees.bytes;
    treeBytes.resize(treeBytes.size() + 8, 0);
    if (!BuildAllWordTrees(vex.get(), treeBytes.data(), static_cast<uint32_t>(movie.trees.bytes.size())))
      return;
    std::memcpy(vex->Palette, movie.pictures[0].palette.data(), 768);
    vex->PaletteSeen = 1;
    for (auto& f : movie.encoded.frames) {
      frames.push_back(f);
      frames.back().resize(f.size() + 8, 0);
    }
    if (!floor.Build(vex->Trees)) return;
    for (int f = 0; f < kFrames; ++f) schedule.push_back(Schedule(f));
    ok = true;
  }
  ~FloorMovie() {
    FreeDecodeTarget(vex.get());
    FreeWordTrees(vex.get());
  }
  uint32_t Width() const { return movie.width; }
  uint32_t Height() const { return movie.height; }
  size_t FrameBytes(int f) const { return movie.encoded.frames[f].size(); }

  // Which tree each code of frame f comes from, by a plain walk of the frame.
  std::vector<uint8_t> Schedule(int f) {
    std::vector<uint8_t> order;
    EntropyFloor::Schedule(vex->Trees, frames[f].data(), static_cast<uint32_t>(FrameBytes(f)),
                           (Width() / 4) * (Height() / 4), false, &order);
    symbols += order.size();
    return order;
  }

  void Attach(uint32_t flags) {
    const int bpp = flags & 0xC0000000u ? 2 : 1;
    const int32_t pitch = static_cast<int32_t>(Width()) * bpp;
    target.assign(size_t(pitch) * Height(), 0);
    source.assign(target.size(), 0x5A);
    VexSetDecodeTarget(vex.get(), 0, 0, pitch, static_cast<int32_t>(Height()), target.data(), flags);
    targetFlags = flags;
  }
  void Decode(int f) {
    vex->VideoData = frames[f].data();
    vex->VideoBytes = static_cast<uint32_t>(FrameBytes(f));
    DecodeFrameVideo(vex.get());
  }

  // The minimal loop over frame f.
  uint32_t Floor(int f) {
    return floor.Run(frames[f].data(), static_cast<uint32_t>(FrameBytes(f)), schedule[f].data(), schedule[f].size());
  }
  void Copy() { std::memcpy(target.data(), source.data(), target.size()); }
};

FloorMovie& Movie(uint32_t w) {
  static std::map<uint32_t, std::unique_ptr<FloorMovie>> movies;
  auto& m = movies[w];
  if (!m) m.reset(new FloorMovie(w, w * 3 / 4));
  return *m;
}

void SetCounters(benchmark::State& state, FloorMovie& m) {
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["symbols/frame"] = double(m.symbols) / kFrames;
  uint64_t bytes = 0;
  for (int f = 0; f < kFrames; ++f) bytes += m.FrameBytes(f);
  state.counters["bytes/frame"] = double(bytes) / kFrames;
}

// Seconds of CPU time for one pass over all frames, fastest of `rounds`
// alternations of the three.
struct Rounds {
  double decode = 1e9, floor = 1e9, copy = 1e9;
};
Rounds Alternate(FloorMovie& m, int rounds) {
  Rounds best;
  uint32_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    double t0 = ThreadSeconds();
    for (int f = 0; f < kFrames; ++f) m.Decode(f);
    double t1 = ThreadSeconds();
    for (int f = 0; f < kFrames; ++f) sink += m.Floor(f);
    double t2 = ThreadSeconds();
    for (int f = 0; f < kFrames; ++f) m.Copy();
    double t3 = ThreadSeconds();
    benchmark::DoNotOptimize(m.target.data());
    best.decode = std::min(best.decode, t1 - t0);
    best.floor = std::min(best.floor, t2 - t1);
    best.copy = std::min(best.copy, t3 - t2);
  }
  benchmark::DoNotOptimize(sink);
  return best;
}

void Decode(benchmark::State& state, uint32_t flags) {
  FloorMovie& m = Movie(static_cast<uint32_t>(state.range(0)));
  if (!m.ok) {
    state.SkipWithError("could not make the movie");
    return;
  }
  m.Attach(flags);
  int f = 0;
  for (auto _ : state) {
    m.Decode(f);
    f = f + 1 == kFrames ? 0 : f + 1;
    benchmark::DoNotOptimize(m.target.data());
  }
  SetCounters(state, m);
  Rounds r = Alternate(m, 30);
  state.counters["x_floor"] = r.decode / r.floor;
  state.counters["x_memcpy"] = r.decode / r.copy;
  state.counters["ns/symbol"] = r.decode * 1e9 / double(m.symbols);
  state.counters["floor_ns/symbol"] = r.floor * 1e9 / double(m.symbols);
  state.counters["fps_best"] = kFrames / r.decode;
}
void BM_Decode8(benchmark::State& s) { Decode(s, TARGET_8BIT); }
void BM_Decode565(benchmark::State& s) { Decode(s, TARGET_565); }

void BM_FloorHuffman(benchmark::State& state) {
  FloorMovie& m = Movie(static_cast<uint32_t>(state.range(0)));
  if (!m.ok) {
    state.SkipWithError("could not make the movie");
    return;
  }
  int f = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    sink += m.Floor(f);
    f = f + 1 == kFrames ? 0 : f + 1;
  }
  benchmark::DoNotOptimize(sink);
  SetCounters(state, m);
}

void Copy(benchmark::State& state, uint32_t flags) {
  FloorMovie& m = Movie(static_cast<uint32_t>(state.range(0)));
  if (!m.ok) {
    state.SkipWithError("could not make the movie");
    return;
  }
  m.Attach(flags);
  for (auto _ : state) {
    m.Copy();
    benchmark::DoNotOptimize(m.target.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.target.size()));
}
void BM_Memcpy8(benchmark::State& s) { Copy(s, TARGET_8BIT); }
void BM_Memcpy565(benchmark::State& s) { Copy(s, TARGET_565); }

// Width of the movie; the height is three quarters of it.
#define FLOOR_SIZES Arg(320)->Arg(640)->Arg(1280)
BENCHMARK(BM_Decode8)->FLOOR_SIZES;
BENCHMARK(BM_Decode565)->FLOOR_SIZES;
BENCHMARK(BM_FloorHuffman)->FLOOR_SIZES;
BENCHMARK(BM_Memcpy8)->FLOOR_SIZES;
BENCHMARK(BM_Memcpy565)->FLOOR_SIZES;

}  // namespace
