// Seeking in the embedder's decoder: latency of an exact seek (and the first
// picture after it) in a ten-minute 640x480 movie, and the memory the seek
// checkpoints take.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vex/decoder.h>

#include "writer/audio_encoder.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480, kFrames = 9000;
constexpr int32_t kFrameRate = -6667;  // 15 frames a second: 9000 frames are 10 minutes

// Cheap to make: every frame rewrites a band of 16 block rows of two-colour
// blocks that moves down the picture, the rest is kept. A frame thus costs the
// decoder real work while the writer only codes runs.
const std::vector<uint8_t>& Movie() {
  static const std::vector<uint8_t> movie = [] {
    const uint32_t bw = kWidth / 4, bh = kHeight / 4;
    std::vector<vexw::FrameRuns> runs(kFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
      const uint32_t band = f == 0 ? 0 : (f * 3) % bh;
      const uint32_t rows = f == 0 ? bh : 16;
      for (uint32_t by = 0; by < bh; ++by) {
        const bool inBand = (by + bh - band) % bh < rows;
        for (uint32_t bx = 0; bx < bw; ++bx) {
          if (!inBand) {
            vexw::AppendBlock(&runs[f], vexw::BlockType::kSkip, 0, vexw::FullMode::kNormal, {}, nullptr);
          } else if ((bx + by + f) % 5 == 0) {
            vexw::AppendBlock(&runs[f], vexw::BlockType::kSolid, static_cast<uint8_t>(bx + f), vexw::FullMode::kNormal,
                              {}, nullptr);
          } else {
            vexw::MonoBlock m{static_cast<uint16_t>((bx & 0xFF) | ((by + f) & 0xFF) << 8),
                              static_cast<uint16_t>(0x0F0F ^ (f * 0x1111 + bx))};
            vexw::AppendBlock(&runs[f], vexw::BlockType::kMono, 0, vexw::FullMode::kNormal, m, nullptr);
          }
        }
      }
    }
    vexw::EncodedVideo video;
    std::string error;
    if (!vexw::EncodeVideo(2, runs, &video, &error)) std::abort();
    runs.clear();
    vexw::MovieDesc desc;
    desc.SetVersion(2);
    desc.width = kWidth;
    desc.height = kHeight;
    desc.frame_count = kFrames;
    desc.frame_rate = kFrameRate;
    // One delta-coded 11025 Hz track, so that seeks also place a sound cursor.
    desc.audio_format[0] = vexw::AudioFormatWord(11025, false, false, true);
    std::vector<uint8_t> pcm(size_t{11025} * 6667 / 100000 * kFrames);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(128 + ((i / 25) % 2 ? 40 : -40));
    auto pieces = vexw::SplitPcmByFrame(pcm, 11025, 6667, kFrames, 1);
    std::vector<vexw::FrameParts> frames(kFrames);
    vexw::Palette palette{};
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 37);
    frames[0].palette_chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(vexw::Palette{}, palette));
    for (uint32_t f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> body;
      if (!vexw::DeltaAudioBody(pieces[f], false, false, &body)) std::abort();
      frames[f].audio[0] = std::move(body);
      frames[f].video = std::move(video.frames[f]);
    }
    return vexw::AssembleMovie(desc, video.MakeTreeBlock(), frames);
  }();
  return movie;
}

vex_decoder* Open(uint64_t budget) {
  vex_open_options o = vex_open_options_default();
  o.checkpoint_budget = budget;
  vex_decoder* d = nullptr;
  const auto& m = Movie();
  if (vex_decoder_open_memory(&d, m.data(), m.size(), &o, nullptr, 0) != VEX_OK) std::abort();
  return d;
}

void ReportMemory(benchmark::State& state, vex_decoder* d) {
  uint64_t bytes = 0;
  uint32_t count = 0;
  vex_decoder_checkpoint_memory(d, &bytes, &count);
  state.counters["checkpoint_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["checkpoints"] = count;
}

// Seek to a random frame and decode it into RGBA, once the checkpoints exist.
// Argument: the checkpoint budget in MiB (0 = the default).
void BM_SeekRandom(benchmark::State& state) {
  vex_decoder* d = Open(static_cast<uint64_t>(state.range(0)) << 20);
  if (vex_decoder_prepare_seek(d) != VEX_OK) std::abort();
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  std::mt19937 rng(1);
  for (auto _ : state) {
    const uint32_t frame = rng() % kFrames;
    if (vex_decoder_seek(d, frame) != VEX_OK) std::abort();
    if (vex_decoder_next_frame(d, pixels.data(), kWidth * 4, VEX_PIXEL_RGBA8888, nullptr) != VEX_OK) std::abort();
    benchmark::DoNotOptimize(pixels.data());
  }
  ReportMemory(state, d);
  vex_decoder_close(d);
}
BENCHMARK(BM_SeekRandom)->Arg(0)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// The same with the sound: after each seek the track's next 2048 samples.
void BM_SeekRandomWithSound(benchmark::State& state) {
  vex_decoder* d = Open(0);
  if (vex_decoder_prepare_seek(d) != VEX_OK) std::abort();
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  int16_t pcm[2048];
  std::mt19937 rng(2);
  for (auto _ : state) {
    const uint32_t frame = rng() % kFrames;
    size_t got = 0;
    if (vex_decoder_seek(d, frame) != VEX_OK) std::abort();
    if (vex_decoder_next_frame(d, pixels.data(), kWidth * 4, VEX_PIXEL_RGBA8888, nullptr) != VEX_OK) std::abort();
    if (vex_decoder_read_audio(d, 0, pcm, 2048, &got) != VEX_OK) std::abort();
    benchmark::DoNotOptimize(pcm);
  }
  ReportMemory(state, d);
  vex_decoder_close(d);
}
BENCHMARK(BM_SeekRandomWithSound)->Unit(benchmark::kMillisecond);

// The decode-only pass that builds every checkpoint and the sound index.
void BM_PrepareSeek(benchmark::State& state) {
  for (auto _ : state) {
    vex_decoder* d = Open(0);
    if (vex_decoder_prepare_seek(d) != VEX_OK) std::abort();
    state.PauseTiming();
    ReportMemory(state, d);
    vex_decoder_close(d);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PrepareSeek)->Unit(benchmark::kMillisecond)->Iterations(2);

// Plain playback for comparison: one frame decoded into RGBA.
void BM_NextFrame(benchmark::State& state) {
  vex_decoder* d = Open(0);
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  for (auto _ : state) {
    int st = vex_decoder_next_frame(d, pixels.data(), kWidth * 4, VEX_PIXEL_RGBA8888, nullptr);
    if (st == VEX_END) {
      if (vex_decoder_seek(d, 0) != VEX_OK) std::abort();
    } else if (st != VEX_OK) {
      std::abort();
    }
  }
  vex_decoder_close(d);
}
BENCHMARK(BM_NextFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
