// Video decoding speed: whole frames of a mixed 640x480 movie in every output
// form, each block type alone, and the tree decodes.
//
// The movies are made in memory with the movie writer's run encoder, so the
// trees are the Huffman trees a real movie would carry for the same statistics.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <vex/vex.h>

#include "bitstream/huffman.h"
#include "movie/decode_target.h"
#include "video/video_decode.h"
#include "writer/video_encoder.h"

namespace {

using vexw::BlockRun;
using vexw::BlockType;
using vexw::FrameRuns;

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kBlocks = (kWidth / 4) * (kHeight / 4);
constexpr int kFrames = 8;

// Block type fractions in percent: skip, solid, mono, full.
struct Mix {
  int skip, solid, mono, full;
};

// Picture-like statistics: palette indices used unevenly, and the two pixels
// of a pair usually equal or close, as in smooth image regions. Colour pairs of
// mono blocks and patterns are drawn the same way. `noisy` draws full-block
// pairs uniformly over 6000 values instead: most codes are then longer than
// the 12-bit table and go on bit by bit, the decoder's worst case.
struct PixelStats {
  bool noisy;
  std::vector<uint16_t> noise;
  explicit PixelStats(std::mt19937& rng, bool n) : noisy(n) {
    for (int i = 0; i < 6000; ++i) noise.push_back(static_cast<uint16_t>(rng()));
  }
  static uint32_t Index(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    double x = u(rng);
    return static_cast<uint32_t>(x * x * 256) & 255;
  }
  uint16_t Pair(std::mt19937& rng) const {
    if (noisy) return noise[rng() % noise.size()];
    uint32_t a = Index(rng);
    uint32_t r = rng() % 10;
    uint32_t b = r < 5 ? a : r < 9 ? (a + (rng() % 7) - 3) & 255 : Index(rng);
    return static_cast<uint16_t>(a | b << 8);
  }
  uint16_t Pattern(std::mt19937& rng) const {
    // Edges: a few common shapes, the rest spread out.
    static const uint16_t kCommon[] = {0x000F, 0x00FF, 0x0FFF, 0x1111, 0x3333, 0x7777, 0x137F, 0xFEC8};
    return rng() % 3 ? kCommon[rng() % 8] : static_cast<uint16_t>(rng());
  }
};

// Mean run lengths in blocks per type: skip, solid, mono, full.
struct RunLengths {
  double mean[4];
};
// Every type in short runs (3.5 blocks on average): many runs, the hard case.
constexpr RunLengths kShortRuns = {{3.5, 3.5, 3.5, 3.5}};
// Still areas and flat areas in longer runs, as in most film: skips of 16
// blocks and solids of 6 on average.
constexpr RunLengths kCoherentRuns = {{16, 6, 3.5, 3.5}};

std::vector<FrameRuns> MakeRuns(const Mix& mix, int version, uint32_t seed, bool noisy,
                                const RunLengths& lengths) {
  std::mt19937 rng(seed);
  PixelStats stats(rng, noisy);
  std::vector<FrameRuns> frames;
  for (int f = 0; f < kFrames; ++f) {
    FrameRuns runs;
    uint32_t done = 0;
    while (done < kBlocks) {
      // A run's type is drawn in proportion to its block fraction over its mean
      // run length, so that block fractions follow the mix; lengths are uniform
      // from 1 to twice the mean less 1.
      double weight[4];
      const int fraction[4] = {mix.skip, mix.solid, mix.mono, mix.full};
      double sum = 0;
      for (int t = 0; t < 4; ++t) sum += weight[t] = fraction[t] / lengths.mean[t];
      double pick = std::uniform_real_distribution<double>(0, sum)(rng);
      int t = 0;
      while (t < 3 && pick >= weight[t]) pick -= weight[t++];
      const BlockType kTypes[4] = {BlockType::kSkip, BlockType::kSolid, BlockType::kMono, BlockType::kFull};
      BlockType type = kTypes[t];
      uint32_t length = 1 + rng() % static_cast<uint32_t>(2 * lengths.mean[t] - 1);
      if (length > kBlocks - done) length = kBlocks - done;
      BlockRun run;
      run.type = type;
      run.length = length;
      if (type == BlockType::kSolid) run.colour = static_cast<uint8_t>(rng());
      if (type == BlockType::kMono)
        for (uint32_t i = 0; i < length; ++i) run.mono.push_back({stats.Pair(rng), stats.Pattern(rng)});
      if (type == BlockType::kFull) {
        run.mode = version == 4 ? static_cast<vexw::FullMode>(rng() % 3) : vexw::FullMode::kNormal;
        int per = vexw::FullValuesPerBlock(run.mode);
        for (uint32_t i = 0; i < length * per; ++i) run.full.push_back(stats.Pair(rng));
      }
      runs.push_back(run);
      done += length;
    }
    frames.push_back(runs);
  }
  return frames;
}

// A handle with the trees and frames of a generated movie and a target buffer.
struct BenchMovie {
  std::unique_ptr<Vex> vex{new Vex()};
  vexw::EncodedVideo encoded;
  std::vector<uint8_t> treeBytes;
  std::vector<uint8_t> buffer;
  size_t runs = 0;
  bool ok = false;

  BenchMovie(const Mix& mix, int version, uint32_t handleFlags, uint32_t targetFlags, bool noisy = false,
             const RunLengths& lengths = kShortRuns) {
    std::memcpy(vex->Magic, version == 4 ? "VXL4" : "VXL2", 4);
    vex->Width = kWidth;
    vex->Height = handleFlags ? kHeight * 2 : kHeight;
    vex->HandleFlags = handleFlags;
    vex->PaletteFrame = -1;
    std::string error;
    std::vector<FrameRuns> frames = MakeRuns(mix, version, 99, noisy, lengths);
    for (auto& f : frames) runs += f.size();
    if (!vexw::EncodeVideo(version, frames, &encoded, &error)) return;
    vexw::TreeBlock block = encoded.MakeTreeBlock();
    for (int k = 0; k < 4; ++k) vex->TreeTableSize[k] = block.table_size[k];
    treeBytes = block.bytes;
    if (!BuildAllWordTrees(vex.get(), treeBytes.data(), static_cast<uint32_t>(treeBytes.size()))) return;
    for (int i = 0; i < 768; ++i) vex->Palette[i] = static_cast<uint8_t>(i * 7);
    vex->PaletteSeen = 1;
    const int bpp = targetFlags & 0xC0000000u ? 2 : 1;
    const int32_t pitch = kWidth * bpp;
    buffer.assign(size_t(pitch) * vex->Height, 0);
    VexSetDecodeTarget(vex.get(), 0, 0, pitch, static_cast<int32_t>(vex->Height), buffer.data(), targetFlags);
    ok = vex->Target != nullptr;
  }
  ~BenchMovie() {
    FreeDecodeTarget(vex.get());
    FreeWordTrees(vex.get());
  }
  void Decode(int frame) {
    const std::vector<uint8_t>& data = encoded.frames[frame];
    vex->VideoData = data.data();
    vex->VideoBytes = static_cast<uint32_t>(data.size());
    DecodeFrameVideo(vex.get());
  }
  size_t AverageFrameBytes() const {
    size_t sum = 0;
    for (auto& f : encoded.frames) sum += f.size();
    return sum / encoded.frames.size();
  }
};

void RunFrames(benchmark::State& state, const Mix& mix, int version, uint32_t handleFlags,
               uint32_t targetFlags, bool noisy = false, const RunLengths& lengths = kShortRuns) {
  BenchMovie movie(mix, version, handleFlags, targetFlags, noisy, lengths);
  if (!movie.ok) {
    state.SkipWithError("could not build the movie");
    return;
  }
  int frame = 0;
  for (auto _ : state) {
    movie.Decode(frame);
    frame = (frame + 1) % kFrames;
    benchmark::DoNotOptimize(movie.buffer.data());
  }
  state.SetItemsProcessed(state.iterations());  // frames
  state.counters["frame_bytes"] = static_cast<double>(movie.AverageFrameBytes());
  state.counters["runs"] = static_cast<double>(movie.runs) / kFrames;
  // The decoder's working set: node arrays, first- and second-level tables.
  const VexTrees* trees = movie.vex->Trees;
  state.counters["full_nodes"] = trees->Tree[kFullTree].NodeCount;
  state.counters["long_KiB"] = static_cast<double>(trees->LongBytes) / 1024;
  state.counters["tree_KiB"] = static_cast<double>(trees->Bytes + trees->LongBytes) / 1024;
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks, benchmark::Counter::kIsRate);
}

constexpr Mix kMixed = {30, 20, 25, 25};

// The mixed movie, one frame per iteration: items_per_second is frames per second.
void BM_Frame8(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_8BIT); }
void BM_Frame565(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_565); }
void BM_Frame555BottomUp(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_555 | TARGET_BOTTOM_UP); }
void BM_Frame8Vxl4(benchmark::State& s) { RunFrames(s, kMixed, 4, 0, TARGET_8BIT); }
void BM_Frame8Doubled(benchmark::State& s) { RunFrames(s, kMixed, 2, HANDLE_DOUBLED, TARGET_8BIT); }
void BM_Frame8Interlaced(benchmark::State& s) { RunFrames(s, kMixed, 2, HANDLE_INTERLACED, TARGET_8BIT); }
void BM_Frame565Doubled(benchmark::State& s) { RunFrames(s, kMixed, 2, HANDLE_DOUBLED, TARGET_565); }
// Full blocks of noise: long codes everywhere.
void BM_Frame8Noisy(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_8BIT, true); }
// The same block mix with still and flat areas in longer runs.
void BM_Frame8Coherent(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_8BIT, false, kCoherentRuns); }
void BM_Frame565Coherent(benchmark::State& s) { RunFrames(s, kMixed, 2, 0, TARGET_565, false, kCoherentRuns); }
BENCHMARK(BM_Frame8);
BENCHMARK(BM_Frame8Noisy);
BENCHMARK(BM_Frame8Coherent);
BENCHMARK(BM_Frame565Coherent);
BENCHMARK(BM_Frame565);
BENCHMARK(BM_Frame555BottomUp);
BENCHMARK(BM_Frame8Vxl4);
BENCHMARK(BM_Frame8Doubled);
BENCHMARK(BM_Frame8Interlaced);
BENCHMARK(BM_Frame565Doubled);

// One block type alone, 8-bit and 16-bit: blocks/s per type.
void BM_AllSkip(benchmark::State& s) { RunFrames(s, {100, 0, 0, 0}, 2, 0, TARGET_8BIT); }
void BM_AllSolid8(benchmark::State& s) { RunFrames(s, {0, 100, 0, 0}, 2, 0, TARGET_8BIT); }
void BM_AllSolid16(benchmark::State& s) { RunFrames(s, {0, 100, 0, 0}, 2, 0, TARGET_565); }
void BM_AllMono8(benchmark::State& s) { RunFrames(s, {0, 0, 100, 0}, 2, 0, TARGET_8BIT); }
void BM_AllMono16(benchmark::State& s) { RunFrames(s, {0, 0, 100, 0}, 2, 0, TARGET_565); }
void BM_AllFull8(benchmark::State& s) { RunFrames(s, {0, 0, 0, 100}, 2, 0, TARGET_8BIT); }
void BM_AllFull16(benchmark::State& s) { RunFrames(s, {0, 0, 0, 100}, 2, 0, TARGET_565); }
void BM_AllFull8Vxl4(benchmark::State& s) { RunFrames(s, {0, 0, 0, 100}, 4, 0, TARGET_8BIT); }
BENCHMARK(BM_AllSkip);
BENCHMARK(BM_AllSolid8);
BENCHMARK(BM_AllSolid16);
BENCHMARK(BM_AllMono8);
BENCHMARK(BM_AllMono16);
BENCHMARK(BM_AllFull8);
BENCHMARK(BM_AllFull16);
BENCHMARK(BM_AllFull8Vxl4);

// Tree decodes: the FullTree of the mixed movie on a stream of its own codes,
// table-driven against the plain walk. items_per_second is values per second.
void TreeDecode(benchmark::State& state, bool plain, bool noisy) {
  BenchMovie movie({0, 0, 0, 100}, 2, 0, TARGET_8BIT, noisy);
  if (!movie.ok) {
    state.SkipWithError("could not build the movie");
    return;
  }
  // A full-block frame: after its first type value, FullTree codes back to back.
  const std::vector<uint8_t>& data = movie.encoded.frames[0];
  VexTrees* trees = movie.vex->Trees;
  const size_t values = 20000;
  for (auto _ : state) {
    BitReader r;
    r.Start(data.data(), data.size());
    WordTreeReset(trees->Tree[kFullTree]);
    uint32_t sum = 0;
    for (size_t i = 0; i < values; ++i)
      sum += plain ? WordTreeDecodePlain(r, trees->Tree[kFullTree], trees->Marker)
                   : WordTreeDecodeFast<kTreeLookupBits[kFullTree]>(r, trees->Tree[kFullTree], trees->Marker);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * values);
}
void BM_WordTreeDecode(benchmark::State& s) { TreeDecode(s, false, false); }
void BM_WordTreeDecodePlain(benchmark::State& s) { TreeDecode(s, true, false); }
void BM_WordTreeDecodeNoisy(benchmark::State& s) { TreeDecode(s, false, true); }
void BM_WordTreeDecodeNoisyPlain(benchmark::State& s) { TreeDecode(s, true, true); }
BENCHMARK(BM_WordTreeDecode);
BENCHMARK(BM_WordTreeDecodePlain);
BENCHMARK(BM_WordTreeDecodeNoisy);
BENCHMARK(BM_WordTreeDecodeNoisyPlain);

void BM_ByteTreeDecode(benchmark::State& state) {
  // A balanced tree of 256 leaves: 8 bits per value.
  std::vector<uint8_t> treeBits;
  uint32_t acc = 0;
  int n = 0;
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t bit) {
    acc |= bit << n;
    if (++n == 8) bytes.push_back(static_cast<uint8_t>(acc)), acc = 0, n = 0;
  };
  std::function<void(int, int)> tree = [&](int lo, int count) {
    if (count == 1) {
      put(0);
      for (int i = 0; i < 8; ++i) put(static_cast<uint32_t>(lo) >> i & 1);
      return;
    }
    put(1);
    tree(lo, count / 2);
    tree(lo + count / 2, count / 2);
  };
  tree(0, 256);
  put(0);
  while (n) put(0);
  uint32_t nodes[kByteTreeEntries];
  BitReader r;
  r.Start(bytes.data(), bytes.size());
  if (!ByteTreeBuild(r, nodes)) {
    state.SkipWithError("tree");
    return;
  }
  std::mt19937 rng(5);
  std::vector<uint8_t> stream(65536);
  for (auto& b : stream) b = static_cast<uint8_t>(rng());
  for (auto _ : state) {
    r.Start(stream.data(), stream.size());
    uint32_t sum = 0;
    for (int i = 0; i < 65536; ++i) sum += ByteTreeDecode(r, nodes);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_ByteTreeDecode);

// Handing out the changed rectangles of a mixed frame (mode 0).
void BM_ChangedRects(benchmark::State& state) {
  BenchMovie movie(kMixed, 2, 0, TARGET_8BIT);
  if (!movie.ok) {
    state.SkipWithError("could not build the movie");
    return;
  }
  movie.Decode(0);
  std::vector<uint8_t> map(movie.vex->Target->Map, movie.vex->Target->Map + movie.vex->Target->MapBytes);
  uint64_t rects = 0;
  for (auto _ : state) {
    std::memcpy(movie.vex->Target->Map, map.data(), map.size());
    ResetStripWalk(movie.vex->Target);
    movie.vex->RectState = 1;
    while (VexNextChangedRect(movie.vex.get(), 0)) ++rects;
  }
  state.counters["rects/frame"] = static_cast<double>(rects) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChangedRects);

}  // namespace
