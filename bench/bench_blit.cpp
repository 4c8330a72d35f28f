// Blit speed per mode on a whole 640x480 picture, plain and fast path, in source
// megapixels per second (items/s), and the cost of the smoothing-table builds.
#include <benchmark/benchmark.h>
#include <vex/blit.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blit/cpu.h"
#include "blit/scale.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Seed 1 makes the same 768 bytes every time, so the blits and both smoothing-table builds all
// work from one fixed palette across runs.
std::array<uint8_t, 768> RandomPalette() {
  std::mt19937 rng(1);
  std::array<uint8_t, 768> p;
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

void BM_Blit(benchmark::State& state) {
  const uint32_t flags = static_cast<uint32_t>(state.range(0));
  // 0 = plain path, 1 = fast path on 128-bit SIMD, 2 = fast path on the wide SIMD.
  const int64_t path = state.range(1);
  const bool fast = path != 0;
  // The setter's result is compared with the request, so a processor that cannot give the fast
  // path is skipped rather than silently measured on the plain one.
  if (SetMmxUse(fast ? 1 : 0) != (fast ? 1 : 0)) {
    state.SkipWithError("no fast path on this processor");
    return;
  }
  // The wide path is switched off for path 1, so that run measures the 128-bit code alone.
  if (SetWideBlitUse(path == 2 ? 1 : 0) != (path == 2)) {
    state.SkipWithError("no wide path on this processor");
    return;
  }
  Blitter* b = BlitterCreate(flags);
  const auto pal = RandomPalette();
  BlitterSetPalette(b, pal.data(), 0);
  std::vector<uint8_t> src(kWidth * kHeight);
  std::mt19937 rng(2);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  // Modes 0 and 6 copy at 1x and the rest double, and modes 6 and up take two bytes per pixel:
  // mode 7 gives scale 2 and pitch 640 * 2 * 2 = 2560, mode 0 gives 640.
  const int scale = (b->mode == 0 || b->mode == 6) ? 1 : 2;
  const int pitch = kWidth * scale * (b->mode >= 6 ? 2 : 1);
  // The destination starts on a cache line, or BLIT_DST_OFFSET (0-63) bytes past one.
  const char* offsetText = std::getenv("BLIT_DST_OFFSET");
  const size_t offset = offsetText ? static_cast<size_t>(std::atoi(offsetText)) % 64 : 0;
  // The 128 spare bytes cover up to 63 bytes of alignment plus an offset of up to 63.
  std::vector<uint8_t> dstStore(size_t(pitch) * kHeight * scale + 128);
  // Rounds up to the next 64-byte boundary: a buffer 16 bytes past a line moves 48 on, and an
  // aligned one moves (64 - 0) % 64 = 0.
  uint8_t* dst = dstStore.data() + (64 - reinterpret_cast<uintptr_t>(dstStore.data()) % 64) % 64 + offset;
  char name[BLIT_MODE_NAME_SIZE];
  state.SetLabel(std::string(BlitterModeName(b, name)) + (path == 2 ? " (wide)" : ""));
  for (auto _ : state) {
    BlitterBlit(b, dst, pitch, 0, 0, src.data(), kWidth, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  // Counts source pixels, so doubling modes and 1x modes compare on the same input.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  BlitterFree(b);
  // Both paths are switched back on, so the next benchmark does not inherit this one's setting.
  SetMmxUse(1);
  SetWideBlitUse(1);
}

void ModeArgs(benchmark::internal::Benchmark* bench) {
  const uint32_t flags[] = {BLIT_1X, BLIT_DOUBLE, BLIT_INTERLACE, BLIT_SMOOTH,
                            BLIT_1X | BLIT_FORMAT_565, BLIT_DOUBLE | BLIT_FORMAT_565,
                            BLIT_INTERLACE | BLIT_FORMAT_565, BLIT_SMOOTH | BLIT_FORMAT_565};
  bench->ArgNames({"flags", "fast"});
  for (uint32_t f : flags) {
    const uint32_t mode = BlitModeFromFlags(f);
    // Only modes 1, 2, 7 and 8 get a fast-path run, and only 7 and 8 a wide one.
    const bool hasFast = mode == 1 || mode == 2 || mode == 7 || mode == 8;
    bench->Args({int64_t(f), 0});
    if (hasFast) bench->Args({int64_t(f), 1});
    if (mode == 7 || mode == 8) bench->Args({int64_t(f), 2});
  }
}
BENCHMARK(BM_Blit)->Apply(ModeArgs)->Unit(benchmark::kMicrosecond);

void BM_SmoothTable8(benchmark::State& state) {
  const auto pal = RandomPalette();
  std::vector<uint8_t> table(65536);
  for (auto _ : state) {
    BuildSmoothTable8(pal.data(), table.data());
    benchmark::DoNotOptimize(table.data());
  }
  // 32640 = 256 * 255 / 2, the unordered pairs of distinct entries among 256.
  state.SetItemsProcessed(state.iterations() * 32640);  // pairs searched
}
BENCHMARK(BM_SmoothTable8)->Unit(benchmark::kMillisecond);

void BM_SmoothTable16(benchmark::State& state) {
  const auto pal = RandomPalette();
  std::vector<uint16_t> table(65536);
  for (auto _ : state) {
    BuildSmoothTable16(pal.data(), BLIT_FORMAT_565, table.data());
    benchmark::DoNotOptimize(table.data());
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_SmoothTable16)->Unit(benchmark::kMicrosecond);

}  // namespace
