/*
 * Turns interleaved 16-bit samples into coded transform blocks and then into per-frame chunk
 * bodies. EncodeBlock runs a forward FFT over N samples and sends bins 0 and N/2 as 29-bit floats.
 * It picks one 8-bit gain per band, quantises every other bin to a signed integer, and codes those
 * integers in runs whose split is chosen by dynamic programming. EncodeStream cuts the track into
 * blocks one hop apart, and TransformAudioBodies groups whole blocks into frames by their playback
 * time.
 */
#include "writer/transform_encoder.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "writer/bit_writer.h"

namespace vexw {
namespace {

// Band lower edges, in the same unit as h in the constructor, which rescales them to bin indices.
const uint32_t kBands[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                             1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                             4400, 5300, 6400, 7700, 9500, 12000, 15500};
// Run lengths in units of 8 values, indexed by the 4-bit run code.
const uint32_t kRuns[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// The decoder's gain, with its single-precision steps.
float Gain(uint32_t u) {
  // Gain(u) = 10^(0.0664 u): u = 0 gives 1, and each step of 15 is about a factor of 10.
  float x = float(u) * 0.664f;
  return std::pow(10.0f, x * 0.1f);
}

// In-place radix-2 FFT with the kernel e^(+2 pi i jk / n).
void FftPlus(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Bit-reversal permutation; it needs n to be a power of two, which every N from the constructor
  // is.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  const double pi = 3.14159265358979323846;
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = 2 * pi / double(len);
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        std::complex<double> w(std::cos(ang * k), std::sin(ang * k));
        std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

int BitLength(uint32_t v) {
  int b = 0;
  while (v) {
    ++b;
    v >>= 1;
  }
  return b;
}

}  // namespace

uint32_t PackFloat29(double v) {
  uint32_t sign = v < 0 ? 1u : 0u;
  double a = std::fabs(v);
  const double maxMant = double((1u << 23) - 1);
  // Zero and NaN both pack to 0.
  if (!(a > 0)) return 0;
  // Smallest exponent e with a < 2^e keeps the most mantissa bits.
  int e = 0;
  while (e < 23 && a >= std::ldexp(1.0, e)) ++e;
  // Here a < 2^e, so m <= 2^23; rounding can still reach 2^23, which the next step catches.
  // Example: v = 3 gives e = 2 and m = 3 x 2^21.
  double m = std::nearbyint(std::ldexp(a, 23 - e));
  if (m > maxMant) {
    if (e < 23) {
      ++e;
      m = std::nearbyint(std::ldexp(a, 23 - e));
    }
    if (m > maxMant) m = maxMant;
  }
  return uint32_t(e) | uint32_t(m) << 5 | sign << 28;
}

TransformEncoder::TransformEncoder(uint32_t rate, int channels, TransformEncoderOptions options)
    : channels_(channels == 2 ? 2 : 1), options_(options) {
  // N counts every channel, so stereo at 44100 gives N = 4096.
  const uint32_t base = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
  n_ = base * uint32_t(channels_);
  // Half of rate x channels, rounded up, in the unit of kBands.
  const uint64_t h = (uint64_t(rate) * uint32_t(channels_) + 1) / 2;
  band_count_ = 0;
  // Only bands starting below h are kept, so band_count_ <= 25 and band_edges_ needs 26 entries.
  for (uint32_t i = 0; i < 25 && h > 0 && kBands[i] < h; ++i)
    band_edges_[band_count_++] = uint32_t(uint64_t(kBands[i]) * (n_ / 2) / h);
  band_edges_[band_count_] = n_ / 2;
  // Keeps the step divisor positive and the quantised peak within 16 bits.
  if (options_.band_levels < 1) options_.band_levels = 1;
  if (options_.band_levels > 32767) options_.band_levels = 32767;
}

std::vector<uint8_t> TransformEncoder::EncodeBlock(const int16_t* samples, size_t count) const {
  const uint32_t n = n_;
  const uint32_t half = n / 2;
  std::vector<std::complex<double>> a(n);
  // Samples past count stay zero from the vector's initialisation.
  for (uint32_t j = 0; j < n && j < count; ++j) a[j] = double(samples[j]);
  FftPlus(a);
  // The decoder computes x = (1 / sqrt(N)) sum X e^(-...), so X = sum x e^(+...) / sqrt(N).
  const double norm = 1.0 / std::sqrt(double(n));
  for (auto& c : a) c *= norm;

  BitWriter w;
  // For real input, bins 0 and N/2 are real, so only their real parts are sent.
  w.PutBits(PackFloat29(a[0].real()), 29);
  w.PutBits(PackFloat29(a[half].real()), 29);

  std::vector<int32_t> q(n, 0);
  std::vector<uint32_t> gains(band_count_, 0);
  for (uint32_t b = 0; b < band_count_; ++b) {
    // Bin 0 is excluded because it was already sent as a float.
    const uint32_t lo = std::max<uint32_t>(band_edges_[b], 1);
    const uint32_t hi = std::min<uint32_t>(band_edges_[b + 1], half);
    double peak = 0;
    for (uint32_t i = lo; i < hi; ++i)
      peak = std::max({peak, std::fabs(a[i].real()), std::fabs(a[i].imag())});
    uint32_t u = 0;
    if (peak > 0) {
      const double step = peak / options_.band_levels;
      // Smallest u with Gain(u) >= step. Example: peak 4800 with 48 levels gives step 100, u =
      // ceil(2 / 0.0664) = 31 and a peak near 42.
      if (step > 1) u = uint32_t(std::min(255.0, std::ceil(std::log10(step) / 0.0664)));
      while (u < 255 && peak / Gain(u) > 32767) ++u;
    }
    gains[b] = u;
    const double g = Gain(u);
    for (uint32_t i = lo; i < hi; ++i) {
      // Bin i fills q[2i] and q[2i+1], so q[2 .. N-1] holds bins 1 .. N/2 - 1; q[0] and q[1] stay
      // unused.
      q[2 * i] = int32_t(std::clamp(std::nearbyint(a[i].real() / g), -32767.0, 32767.0));
      q[2 * i + 1] = int32_t(std::clamp(std::nearbyint(a[i].imag() / g), -32767.0, 32767.0));
    }
  }
  for (uint32_t b = 0; b < band_count_; ++b) w.PutBits(gains[b], 8);

  // Runs: values 2 .. N-1 in units of 8; each run is 8 values (1 bit) or a
  // table length (5 bits), then a 4-bit width. The cheapest cover is found
  // from the end backwards.
  const uint32_t values = n - 2;
  const uint32_t units = (values + 7) / 8;
  std::vector<int> unitWidth(units, 0), unitNonZero(units, 0), unitCount(units, 0);
  for (uint32_t u = 0; u < units; ++u) {
    for (uint32_t k = 2 + 8 * u; k < std::min(n, 2 + 8 * (u + 1)); ++k) {
      unitWidth[u] = std::max(unitWidth[u], BitLength(uint32_t(std::abs(q[k]))));
      unitNonZero[u] += q[k] != 0;
      unitCount[u] += 1;
    }
  }
  // best[u] is the fewest bits that code units u to the end; best[units] = 0.
  std::vector<uint64_t> best(units + 1, 0);
  std::vector<int> choice(units, -1);  // -1: 8 values, else the table index
  for (int u = int(units) - 1; u >= 0; --u) {
    best[u] = UINT64_MAX;
    int width = 0, nonZero = 0, count = 0;
    uint32_t reach = 0;  // units covered so far
    auto consider = [&](uint32_t lengthUnits, int option) {
      // Run lengths only grow across calls, so the width and counts are extended incrementally
      // rather than recounted.
      while (reach < lengthUnits && uint32_t(u) + reach < units) {
        width = std::max(width, unitWidth[u + reach]);
        nonZero += unitNonZero[u + reach];
        count += unitCount[u + reach];
        ++reach;
      }
      const uint32_t end = std::min<uint32_t>(u + lengthUnits, units);
      // Header bits (1 flag, or 1 flag plus 4 index bits), a 4-bit width, then width bits per
      // value and a sign bit per non-zero value.
      uint64_t cost = (option < 0 ? 1 : 5) + 4 + (width ? uint64_t(width) * count + nonZero : 0);
      cost += best[end];
      if (cost < best[u]) {
        best[u] = cost;
        choice[u] = option;
      }
    };
    // A single unit stands for the 8-value code.
    consider(1, -1);
    for (int j = 0; j < 16; ++j) consider(kRuns[j], j);
  }
  // Replays the chosen runs and recomputes each width over the clipped range, so the output
  // matches the cost that was minimised.
  uint32_t k = 2;
  uint32_t u = 0;
  while (k < n) {
    const int option = choice[u];
    const uint32_t run = option < 0 ? 8 : 8 * kRuns[option];
    if (option < 0) {
      w.PutBit(0);
    } else {
      w.PutBit(1);
      w.PutBits(uint32_t(option), 4);
    }
    const uint32_t end = std::min(k + run, n);
    int width = 0;
    for (uint32_t i = k; i < end; ++i) width = std::max(width, BitLength(uint32_t(std::abs(q[i]))));
    w.PutBits(uint32_t(width), 4);
    if (width) {
      for (uint32_t i = k; i < end; ++i) {
        w.PutBits(uint32_t(std::abs(q[i])), width);
        if (q[i]) w.PutBit(q[i] < 0 ? 1 : 0);
      }
    }
    u += run / 8;
    k = end;
  }
  return w.Bytes(true);
}

std::vector<std::vector<uint8_t>> TransformEncoder::EncodeStream(const std::vector<int16_t>& samples) const {
  std::vector<std::vector<uint8_t>> blocks;
  // Consecutive blocks overlap by N/16; the tail blocks read past the end of the samples as zeros.
  const size_t h = hop();
  for (size_t start = 0; start < samples.size(); start += h)
    blocks.push_back(EncodeBlock(samples.data() + start, samples.size() - start));
  return blocks;
}

std::vector<std::optional<std::vector<uint8_t>>> TransformAudioBodies(
    const std::vector<int16_t>& samples, uint32_t rate, int channels, uint32_t frame_period,
    size_t frame_count, TransformEncoderOptions options) {
  std::vector<std::optional<std::vector<uint8_t>>> bodies(frame_count);
  if (frame_count == 0) return bodies;
  TransformEncoder enc(rate, channels, options);
  const std::vector<std::vector<uint8_t>> blocks = enc.EncodeStream(samples);
  // One block yields hop 16-bit samples.
  const uint64_t blockBytes = 2ull * enc.hop();
  const uint64_t bytesPerSecond = uint64_t(rate) * uint32_t(channels == 2 ? 2 : 1) * 2;
  size_t next = 0;
  for (size_t f = 0; f < frame_count && next < blocks.size(); ++f) {
    size_t end = blocks.size();
    if (frame_period != 0 && f + 1 < frame_count) {
      // frame_period is in 10-microsecond units. Example: 22050 Hz stereo with period 6667 gives
      // due = 5880 bytes, so needed = ceil(5880 / 3840) = 2 blocks.
      const uint64_t due = bytesPerSecond * frame_period * (f + 1) / 100000;
      const uint64_t needed = (due + blockBytes - 1) / blockBytes;
      // Taking the max with next keeps end from falling behind blocks already sent.
      end = std::min<size_t>(blocks.size(), std::max<size_t>(next, size_t(needed)));
    }
    // Frames whose due sound is already covered keep an empty optional.
    if (end == next) continue;
    std::vector<uint8_t> body(4, 0);
    // Unpacked byte count, stored little-endian.
    const uint32_t unpacked = uint32_t((end - next) * blockBytes);
    for (int i = 0; i < 4; ++i) body[i] = uint8_t(unpacked >> (8 * i));
    for (size_t b = next; b < end; ++b) body.insert(body.end(), blocks[b].begin(), blocks[b].end());
    bodies[f] = std::move(body);
    next = end;
  }
  return bodies;
}

}  // namespace vexw
