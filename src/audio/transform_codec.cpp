/*
 * Decodes transform-coded sound blocks into 16-bit samples. TransformCreate sizes a block from the
 * rate and channel count and maps the critical-band table onto spectrum bins. TransformDecodeBlock
 * reads two end-bin values, one gain index per band and run-coded quantised coefficients, then
 * scales them into a spectrum. TransformInverse turns that spectrum into samples through a
 * half-size complex FFT, building its tables on first use. Each block's first OverlapLength
 * samples are crossfaded with the previous block's saved tail, so one state must be fed its blocks
 * in order.
 */
#include "audio/transform_codec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitstream/bit_reader.h"

// Entries are compared with half of rate times channels and scaled to bins. At 22050 Hz mono the
// edge 9500 maps to bin 9500*512/11025 = 441, and 12000 ends the list, giving 23 bands.
const uint32_t kCriticalBandTable[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                         1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                         4400, 5300, 6400, 7700, 9500, 12000, 15500};
// A flagged run covers 8 times the entry's coefficients; an unflagged run covers 8.
const uint32_t kCoefficientRunTable[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

namespace {

// Rounds toward negative infinity for a positive d: FloorDiv(-7, 2) is -4, where -7/2 gives -3.
inline int32_t FloorDiv(int32_t a, int32_t d) {
  int32_t q = a / d;
  if ((a % d) != 0 && a < 0) --q;
  return q;
}

// g[u] = 10^(0.0664u): u = 0 gives 1, and u = 15 gives about 9.91.
struct GainTable {
  float g[256];
  GainTable() {
    for (uint32_t u = 0; u < 256; ++u) {
      float x = float(u) * 0.664f;
      g[u] = std::pow(10.0f, x * 0.1f);
    }
  }
};

const GainTable& Gains() {
  static const GainTable table;
  return table;
}

// bits is log2(m) rounded up, so m = 512 gives 9 bits and BitReverse[1] = 256. Twiddle holds m/2
// cos/sin pairs at 2πk/m, and Unpack holds m pairs at 2πk/n.
void BuildTables(TransformState* s) {
  const uint32_t n = s->BlockSize;
  const uint32_t m = n / 2;
  uint32_t bits = 0;
  while ((1u << bits) < m) ++bits;
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b)
      if (i & (1u << b)) r |= 1u << (bits - 1 - b);
    s->BitReverse[i] = uint16_t(r);
  }
  const double pi = 3.14159265358979323846;
  for (uint32_t k = 0; k < m / 2; ++k) {
    s->Twiddle[2 * k] = float(std::cos(2 * pi * k / m));
    s->Twiddle[2 * k + 1] = float(std::sin(2 * pi * k / m));
  }
  for (uint32_t k = 0; k < m; ++k) {
    s->Unpack[2 * k] = float(std::cos(2 * pi * k / n));
    s->Unpack[2 * k + 1] = float(std::sin(2 * pi * k / n));
  }
  s->TablesBuilt = 1;
}

// In-place complex FFT of m points with the kernel e^(-2 pi i jk / m).
void Fft(const TransformState* s, float* a, uint32_t m) {
  // Swaps only when i < r, so each pair is exchanged once.
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t r = s->BitReverse[i];
    if (i < r) {
      float tr = a[2 * i], ti = a[2 * i + 1];
      a[2 * i] = a[2 * r];
      a[2 * i + 1] = a[2 * r + 1];
      a[2 * r] = tr;
      a[2 * r + 1] = ti;
    }
  }
  // First stage has only the twiddle 1.
  for (uint32_t i = 0; i < m; i += 2) {
    float ur = a[2 * i], ui = a[2 * i + 1], vr = a[2 * i + 2], vi = a[2 * i + 3];
    a[2 * i] = ur + vr;
    a[2 * i + 1] = ui + vi;
    a[2 * i + 2] = ur - vr;
    a[2 * i + 3] = ui - vi;
  }
  // step = m/len takes every step-th twiddle, giving the angle 2πj/len for this stage.
  for (uint32_t len = 4; len <= m; len <<= 1) {
    const uint32_t half = len / 2;
    const uint32_t step = m / len;
    for (uint32_t i = 0; i < m; i += len) {
      float* lo = a + 2 * i;
      float* hi = lo + 2 * half;
      for (uint32_t j = 0; j < half; ++j) {
        const float c = s->Twiddle[2 * j * step], sn = s->Twiddle[2 * j * step + 1];
        const float br = hi[2 * j], bi = hi[2 * j + 1];
        // (br + i bi) x (c - i sn)
        const float vr = br * c + bi * sn;
        const float vi = bi * c - br * sn;
        const float ur = lo[2 * j], ui = lo[2 * j + 1];
        lo[2 * j] = ur + vr;
        lo[2 * j + 1] = ui + vi;
        hi[2 * j] = ur - vr;
        hi[2 * j + 1] = ui - vi;
      }
    }
  }
}

}  // namespace

// Bits 0-4 are the exponent, 5-27 the mantissa and 28 the sign: e = 23 with mant = 5 gives 5.0.
float PackedFloat29Value(uint32_t field) {
  const uint32_t e = field & 31u;
  const uint32_t mant = (field >> 5) & 0x7FFFFFu;
  float v = std::ldexp(float(mant), int(e) - 23);
  return (field >> 28) & 1u ? -v : v;
}

// The mask keeps any index inside the 256 entries.
float TransformGain(uint32_t gainIndex) { return Gains().g[gainIndex & 255u]; }

// calloc zeroes the state, so Tail starts silent. For 44100 Hz stereo the block is 2048*2 = 4096
// samples, with an overlap of 256 and a scale of 1/64. Returns null for a zero rate, a channel
// count other than 1 or 2, or a failed allocation.
TransformState* TransformCreate(uint32_t rate, uint32_t channels) {
  if (rate == 0 || (channels != 1 && channels != 2)) return nullptr;
  void* mem = std::calloc(1, sizeof(TransformState));
  if (!mem) return nullptr;
  TransformState* s = static_cast<TransformState*>(mem);
  const uint32_t base = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
  const uint32_t n = base * channels;
  s->BlockSize = n;
  s->Scale = 1.0f / std::sqrt(float(n));
  s->OverlapLength = n / 16;
  s->Output = s->Samples;
  const uint64_t h = (uint64_t(rate) * channels + 1) / 2;
  uint32_t b = 0;
  for (uint32_t i = 0; i < 25 && kCriticalBandTable[i] < h; ++i)
    s->BandEdges[b++] = uint32_t(uint64_t(kCriticalBandTable[i]) * (n / 2) / h);
  s->BandCount = b;
  // Closes the last band at bin N/2.
  s->BandEdges[b] = n / 2;
  s->FirstBlock = 1;
  s->TablesBuilt = 0;
  (void)Gains();
  return s;
}

void TransformFree(TransformState* state) { std::free(state); }

// x holds bins 0..N/2 as (re, im) pairs, n + 2 floats. The result is built in Work; out may be
// Work itself, which the first branch below scales in place.
void TransformInverse(TransformState* s, const float* x, float* out) {
  if (!s->TablesBuilt) BuildTables(s);
  const uint32_t n = s->BlockSize;
  const uint32_t m = n / 2;
  float* z = s->Work;
  // The N-point real sequence is computed as N/2 complex points whose real and
  // imaginary parts are the even and odd samples.
  for (uint32_t k = 0; k < m; ++k) {
    const float xr = x[2 * k], xi = x[2 * k + 1];
    // When k = 0 this reads bin N/2, which is why the spectrum holds half + 1 bins.
    const float yr = x[2 * (m - k)], yi = x[2 * (m - k) + 1];
    // X[k + M] = conj(X[M - k]); X[M] is real.
    const float ar = xr + yr, ai = xi - yi;
    const float dr = xr - yr, di = xi + yi;
    const float c = s->Unpack[2 * k], sn = s->Unpack[2 * k + 1];
    const float bre = dr * c + di * sn;
    const float bim = di * c - dr * sn;
    z[2 * k] = ar - bim;
    z[2 * k + 1] = ai + bre;
  }
  Fft(s, z, m);
  const float scale = s->Scale;
  if (out == z) {
    for (uint32_t j = 0; j < n; ++j) out[j] *= scale;
  } else {
    for (uint32_t j = 0; j < n; ++j) out[j] = z[j] * scale;
  }
}

// On failure, Tail and FirstBlock are left unchanged.
bool TransformDecodeBlock(TransformState* s, const uint8_t* data, size_t available,
                          TransformBlockResult* result) {
  const uint32_t n = s->BlockSize;
  const uint32_t half = n / 2;
  const uint32_t l = s->OverlapLength;
  BitReader bits;
  bits.Start(data, available);

  const uint32_t p0 = bits.ReadBits(29);
  const uint32_t pn = bits.ReadBits(29);
  if ((p0 & 31u) > 23 || (pn & 31u) > 23) return false;
  uint32_t gainIndex[kTransformMaxBands];
  for (uint32_t b = 0; b < s->BandCount; ++b) gainIndex[b] = bits.ReadBits(8);

  int16_t* q = s->Quantised;
  // Starts at 2 because bin 0 comes from p0 and bin N/2 from pn. A flag with index 14 gives a run
  // of 256, which end clips to n.
  uint32_t k = 2;
  while (k < n) {
    uint32_t run = 8;
    if (bits.ReadBits(1)) run = 8 * kCoefficientRunTable[bits.ReadBits(4)];
    const uint32_t end = k + run < n ? k + run : n;
    const uint32_t w = bits.ReadBits(4);
    // A width of 0 zeroes the whole run. Otherwise a zero value carries no sign bit.
    if (w == 0) {
      std::memset(q + k, 0, (end - k) * sizeof(int16_t));
    } else {
      for (; k < end; ++k) {
        int32_t v = int32_t(bits.ReadBits(w));
        if (v && bits.ReadBits(1)) v = -v;
        q[k] = int16_t(v);
      }
    }
    k = end;
    if (bits.RanOut()) return false;
  }
  if (bits.RanOut()) return false;
  // Rounds the bits consumed up to whole 32-bit words: 70 bits give 12 bytes.
  const size_t used = (size_t(bits.BitsConsumed()) + 31) / 32 * 4;

  // Spectrum: bins 0 .. N/2 as (re, im).
  float* x = s->Spectrum;
  x[0] = PackedFloat29Value(p0);
  x[1] = 0.0f;
  x[2 * half] = PackedFloat29Value(pn);
  x[2 * half + 1] = 0.0f;
  const GainTable& gains = Gains();
  for (uint32_t b = 0; b < s->BandCount; ++b) {
    const float g = gains.g[gainIndex[b]];
    // The clamps keep bins 0 and N/2 holding p0 and pn.
    uint32_t first = s->BandEdges[b] < 1 ? 1 : s->BandEdges[b];
    uint32_t last = s->BandEdges[b + 1] < half ? s->BandEdges[b + 1] : half;
    for (uint32_t i = first; i < last; ++i) {
      x[2 * i] = float(q[2 * i]) * g;
      x[2 * i + 1] = float(q[2 * i + 1]) * g;
    }
  }

  float* y = s->Work;
  TransformInverse(s, x, y);
  int16_t* out = s->Samples;
  for (uint32_t j = 0; j < n; ++j) {
    float r = std::nearbyint(y[j]);  // the default rounding mode: halves to even
    // Written as a negated test, so NaN also becomes -32768.
    if (!(r > -32768.0f)) r = -32768.0f;
    if (r > 32767.0f) r = 32767.0f;
    out[j] = int16_t(r);
  }

  if (s->FirstBlock) {
    s->FirstBlock = 0;
  } else {
    const int32_t li = int32_t(l);
    // Linear crossfade, each term floored: with l = 256 and i = 64, the sample is 3/4 tail and 1/4
    // new.
    for (int32_t i = 0; i < li; ++i)
      out[i] = int16_t(FloorDiv(int32_t(s->Tail[i]) * (li - i), li) + FloorDiv(int32_t(out[i]) * i, li));
  }
  // The last l samples are held back for the next crossfade, so a block yields 2(n − l) bytes:
  // 7680 bytes for n = 4096.
  std::memcpy(s->Tail, out + (n - l), l * sizeof(int16_t));

  result->Samples = out;
  result->ByteCount = 2 * (n - l);
  result->DataBytes = uint32_t(used < available ? used : available);
  return true;
}
