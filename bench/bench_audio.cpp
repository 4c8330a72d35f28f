// Sound decoding speed: the transform decoder as a real-time factor, its
// inverse transform against FFTW's real inverse of the same size, and the
// delta decoder in bytes per second for each layout.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/delta_decode.h"
#include "audio/transform_codec.h"
#include "writer/audio_encoder.h"
#include "writer/transform_encoder.h"

#if defined(VEX_BENCH_FFTW)
#include <fftw3.h>
#endif

namespace {

std::vector<int16_t> Music(uint32_t rate, int channels, double seconds) {
  std::vector<int16_t> v;
  const size_t frames = size_t(rate * seconds);
  for (size_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      double s = 6000 * std::sin(2 * 3.14159265 * (220 + 110 * c) * t) +
                 3000 * std::sin(2 * 3.14159265 * 1870 * t) * std::sin(3 * t) +
                 1500 * std::sin(2 * 3.14159265 * 6100 * t + c);
      v.push_back(int16_t(s));
    }
  }
  return v;
}

void TransformDecode(benchmark::State& state, uint32_t rate, int channels) {
  const double seconds = 4.0;
  vexw::TransformEncoder enc(rate, channels);
  const std::vector<std::vector<uint8_t>> blocks = enc.EncodeStream(Music(rate, channels, seconds));
  std::unique_ptr<TransformState, void (*)(TransformState*)> s(TransformCreate(rate, uint32_t(channels)),
                                                               TransformFree);
  int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& b : blocks) {
      TransformBlockResult r;
      TransformDecodeBlock(s.get(), b.data(), b.size(), &r);
      sum += r.Samples[7];
    }
  }
  benchmark::DoNotOptimize(sum);
  const double audio = double(blocks.size()) * enc.hop() / channels / rate;
  state.counters["realtime_x"] =
      benchmark::Counter(audio * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(TransformDecode, stereo_44100, 44100, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TransformDecode, mono_22050, 22050, 1)->Unit(benchmark::kMillisecond);

// The inverse transform alone, N = 4096: our N/2-point complex FFT.
void InverseOwn(benchmark::State& state) {
  std::unique_ptr<TransformState, void (*)(TransformState*)> s(TransformCreate(44100, 2), TransformFree);
  const uint32_t n = s->BlockSize;
  std::vector<float> x(n + 2), out(n);
  for (uint32_t i = 0; i < n + 2; ++i) x[i] = float(std::sin(i * 0.37) * 1000);
  x[1] = x[n + 1] = 0;
  for (auto _ : state) {
    TransformInverse(s.get(), x.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(InverseOwn);

#if defined(VEX_BENCH_FFTW)
// FFTW's complex-to-real inverse of the same size, with a measured plan.
void InverseFftw(benchmark::State& state) {
  const int n = 4096;
  fftwf_complex* in = fftwf_alloc_complex(n / 2 + 1);
  float* out = fftwf_alloc_real(n);
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
  for (int i = 0; i <= n / 2; ++i) {
    in[i][0] = float(std::sin(i * 0.37) * 1000);
    in[i][1] = float(std::cos(i * 0.37) * 1000);
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(InverseFftw);
#endif

// Delta sound in one chunk of `seconds`: 0.5 s, or a 15 fps movie's chunk of
// a fifteenth of a second, where building the lookup tables weighs more.
// The plain variants walk the trees a bit at a time, the reference path.
void DeltaDecodeLayout(benchmark::State& state, bool stereo, bool wide, bool plain = false,
                       double seconds = 0.5) {
  const int fs = vexw::SampleFrameBytes(stereo, wide);
  std::vector<int16_t> music = Music(22050, 2, seconds);
  std::vector<uint8_t> pcm(reinterpret_cast<const uint8_t*>(music.data()),
                           reinterpret_cast<const uint8_t*>(music.data()) + music.size() * 2);
  pcm.resize(pcm.size() / size_t(fs) * size_t(fs));
  if (!wide)
    for (auto& b : pcm) b = uint8_t(b ^ 0x80);
  std::vector<uint8_t> packed;
  vexw::DeltaEncode(pcm, stereo, wide, &packed);
  alignas(4) static uint8_t area[kDeltaTreeAreaBytes];
  std::vector<uint8_t> ring(pcm.size() + 4096);
  auto decode = plain ? DeltaDecodePlain : DeltaDecode;
  for (auto _ : state) {
    decode(packed.data(), packed.size(), uint32_t(pcm.size()), area, ring.data(), ring.data() + ring.size(),
           ring.data());
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
}
BENCHMARK_CAPTURE(DeltaDecodeLayout, mono8, false, false);
BENCHMARK_CAPTURE(DeltaDecodeLayout, mono16, false, true);
BENCHMARK_CAPTURE(DeltaDecodeLayout, stereo8, true, false);
BENCHMARK_CAPTURE(DeltaDecodeLayout, stereo16, true, true);
BENCHMARK_CAPTURE(DeltaDecodeLayout, mono8_plain, false, false, true);
BENCHMARK_CAPTURE(DeltaDecodeLayout, stereo16_plain, true, true, true);
BENCHMARK_CAPTURE(DeltaDecodeLayout, stereo16_15fps_chunk, true, true, false, 1.0 / 15);
BENCHMARK_CAPTURE(DeltaDecodeLayout, stereo16_15fps_chunk_plain, true, true, true, 1.0 / 15);

}  // namespace
