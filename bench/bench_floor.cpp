// The block decoder against its floor, on realistic movies made in code
// (realistic_movie.h) at 320x240, 640x480 and 1280x960.
//
// The floor is the least any decoder of these streams must do: a minimal
// table-driven Huffman loop that consumes the same codes of the same frames in
// the same order (knowing beforehand which tree each one belongs to, writing no
// pixel, keeping no recent values), and a memcpy of the decoded frame.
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

#include "container/decode_target.h"
#include "realistic_movie.h"
#include "video/huffman.h"
#include "video/video_decode.h"

namespace {

constexpr int kFrames = 10;

constexpr uint16_t kRunLength[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// The minimal loop's tables, the usual two-level form: per tree a first
// table of up to 12 bits, entry = value << 16 | code length; a code longer
// than that has flag 0x40 and the offset (bits 12-31) and width (bits 8-11) of
// a second table over the following bits, whose entries have the first form.
// Codes longer than both (flag 0x80) walk on bit by
// bit (node index in bits 12-31); these movies have next to none.
struct FloorTables {
  static constexpr uint32_t kFirstBits = 12, kSecondBits = 10;
  std::vector<uint32_t> table[4];
  uint32_t bits[4] = {};
  const uint32_t* nodes[4] = {};
  uint32_t marker = 0;

  bool Branch(int k, uint32_t i) const { return (nodes[k][i] & 0xFFFF) == marker; }
  uint32_t Depth(int k, uint32_t root) const {
    uint32_t depth = 0;
    std::vector<std::pair<uint32_t, uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
      auto [i, d] = stack.back();
      stack.pop_back();
      if (!Branch(k, i)) {
        depth = std::max(depth, d);
        continue;
      }
      stack.push_back({i + 1, d + 1});
      stack.push_back({i + (nodes[k][i] >> 16) * 2, d + 1});
    }
    return depth;
  }
  // Walks at most `width` bits of `index` from `root`: the entry for it.
  uint32_t Entry(int k, uint32_t root, uint32_t index, uint32_t width, uint32_t* node) const {
    uint32_t i = root, used = 0;
    while (used < width && Branch(k, i)) {
      i += (index >> used) & 1 ? (nodes[k][i] >> 16) * 2 : 1;
      ++used;
    }
    *node = i;
    return Branch(k, i) ? i << 12 | 0x80 | used : (nodes[k][i] & 0xFFFF0000u) | used;
  }

  void Build(const VexTrees* trees) {
    marker = trees->Marker;
    for (int k = 0; k < 4; ++k) {
      const WordTree& t = trees->Tree[k];
      nodes[k] = t.Nodes;
      if (!t.Present) continue;
      bits[k] = std::min<uint32_t>(std::max<uint32_t>(Depth(k, 0), 1), kFirstBits);
      std::vector<uint32_t>& tab = table[k];
      tab.resize(size_t{1} << bits[k]);
      for (uint32_t index = 0; index < (1u << bits[k]); ++index) {
        uint32_t node;
        uint32_t e = Entry(k, 0, index, bits[k], &node);
        if (e & 0x80) {
          uint32_t width = std::min<uint32_t>(Depth(k, node), kSecondBits);
          uint32_t offset = static_cast<uint32_t>(tab.size());
          tab.resize(offset + (size_t{1} << width));
          for (uint32_t sub = 0; sub < (1u << width); ++sub) {
            uint32_t deeper;
            tab[offset + sub] = Entry(k, node, sub, width, &deeper);
          }
          e = offset << 12 | 0x40 | width << 8 | bits[k];
        }
        tab[index] = e;
      }
    }
  }
};

// A movie of one size: coded frames, trees in a handle, target buffers, and
// the order of trees of every frame's codes.
struct FloorMovie {
  vexbench::RealisticMovie movie;
  std::unique_ptr<Vex> vex{new Vex()};
  std::vector<uint8_t> treeBytes;
  std::vector<std::vector<uint8_t>> frames;  // video data with the 8 spare bytes readers may touch
  std::vector<std::vector<uint8_t>> schedule;  // tree index of each code, per frame
  uint64_t symbols = 0;                        // all frames
  FloorTables floor;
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
    floor.Build(vex->Trees);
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
    VexTrees* trees = vex->Trees;
    for (auto& t : trees->Tree) WordTreeReset(t);
    BitReader r;
    r.Start(frames[f].data(), FrameBytes(f));
    std::vector<uint8_t> order;
    const uint32_t total = (Width() / 4) * (Height() / 4);
    uint32_t done = 0;
    while (done < total && !r.RanOut()) {
      order.push_back(kTypeTree);
      uint32_t v = WordTreeDecodePlain(r, trees->Tree[kTypeTree], trees->Marker);
      uint32_t n = std::min<uint32_t>(kRunLength[v >> 2 & 63], total - done);
      for (uint32_t i = 0; i < n; ++i) {
        if ((v & 3) == 0) {
          for (int k : {kColourTree, kPatternTree}) {
            order.push_back(static_cast<uint8_t>(k));
            WordTreeDecodePlain(r, trees->Tree[k], trees->Marker);
          }
        } else if ((v & 3) == 1) {
          for (int j = 0; j < 8; ++j) {
            order.push_back(kFullTree);
            WordTreeDecodePlain(r, trees->Tree[kFullTree], trees->Marker);
          }
        }
      }
      done += n;
    }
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

  // The minimal loop over frame f: returns a sum of the values so that
  // nothing is optimised away.
  uint32_t Floor(int f) {
    BitReader r;
    r.Start(frames[f].data(), FrameBytes(f));
    const uint32_t* tab[4] = {floor.table[0].data(), floor.table[1].data(), floor.table[2].data(),
                              floor.table[3].data()};
    const uint32_t mask[4] = {(1u << floor.bits[0]) - 1, (1u << floor.bits[1]) - 1,
                              (1u << floor.bits[2]) - 1, (1u << floor.bits[3]) - 1};
    uint32_t sum = 0;
    for (uint8_t k : schedule[f]) {
      uint32_t e = tab[k][r.Peek(32) & mask[k]];
      if (__builtin_expect(e & 0xC0, 0)) {
        if (e & 0x40) {
          r.Skip(e & 31);
          e = tab[k][(e >> 12) + r.PeekTopped(e >> 8 & 15)];
        }
        if (e & 0x80) {
          r.Skip(e & 31);
          const uint32_t* nodes = floor.nodes[k];
          uint32_t i = e >> 12;
          uint32_t n = nodes[i];
          while ((n & 0xFFFF) == floor.marker) {
            i += r.ReadBit() ? (n >> 16) * 2 : 1;
            n = nodes[i];
          }
          e = n & 0xFFFF0000u;
        }
      }
      r.Skip(e & 31);
      sum += e >> 16;
    }
    return sum;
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
