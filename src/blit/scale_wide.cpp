// Wide fast paths of the 16-bit doubling and interlacing routines, for x86 processors with
// 512-bit byte permutes. The SSE2 routines spend most of their time on one scalar table
// read per pixel; here the whole 256-entry colour table sits in registers as a low-byte and
// a high-byte plane, so 64 pixels are looked up with a handful of permutes and widened to
// doubled words with four more. Row ends use masked loads and stores, which touch exactly
// the bytes the plain path writes.
//
// The functions carry their own target attribute, so the rest of the build keeps its
// baseline instruction set; they run only when the processor and the system say so.
#include "blit/scale.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <cpuid.h>
#include <cstdint>
#include <immintrin.h>

#define VEX_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// The colour table as byte planes: lo[0] holds the low bytes of entries 0-63, lo[1] of
// 64-127, and so on; hi likewise for the high bytes.
struct Planes {
  __m512i lo[4];
  __m512i hi[4];
};

VEX_WIDE_TARGET inline __m512i ByteIndexes(int first, int step) {
  alignas(64) uint8_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = static_cast<uint8_t>(first + step * i);
  return _mm512_load_si512(b);
}

VEX_WIDE_TARGET Planes LoadPlanes(const uint16_t* ct) {
  // Byte 2i of a pair of 32-entry registers is entry i's low byte; bit 6 of the index
  // picks the second register.
  const __m512i even = ByteIndexes(0, 2), odd = ByteIndexes(1, 2);
  Planes p;
  for (int q = 0; q < 4; ++q) {
    const __m512i a = _mm512_loadu_si512(ct + 64 * q);
    const __m512i b = _mm512_loadu_si512(ct + 64 * q + 32);
    p.lo[q] = _mm512_permutex2var_epi8(a, even, b);
    p.hi[q] = _mm512_permutex2var_epi8(a, odd, b);
  }
  return p;
}

// Spreads 16 looked-up pixels (16q .. 16q+15) into 64 bytes: low, high, low, high each.
struct Spread {
  __m512i ctrl[4];
};

VEX_WIDE_TARGET Spread MakeSpread() {
  Spread s;
  for (int q = 0; q < 4; ++q) {
    alignas(64) uint8_t b[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t px = static_cast<uint8_t>(16 * q + i);
      b[4 * i] = b[4 * i + 2] = px;                                   // low plane
      b[4 * i + 1] = b[4 * i + 3] = static_cast<uint8_t>(64 + px);    // high plane
    }
    s.ctrl[q] = _mm512_load_si512(b);
  }
  return s;
}

// 64 indexes through one plane: bits 0-6 pick within a half, bit 7 picks the half.
VEX_WIDE_TARGET inline __m512i LookupPlane(const __m512i* plane, __m512i idx, __mmask64 upper) {
  const __m512i first = _mm512_permutex2var_epi8(plane[0], idx, plane[1]);
  const __m512i second = _mm512_permutex2var_epi8(plane[2], idx, plane[3]);
  return _mm512_mask_blend_epi8(upper, first, second);
}

// 64 pixels' low and high bytes, each plane in pixel order.
VEX_WIDE_TARGET inline void Lookup(__m512i idx, const Planes& p, __m512i& lo, __m512i& hi) {
  const __mmask64 upper = _mm512_movepi8_mask(idx);
  lo = LookupPlane(p.lo, idx, upper);
  hi = LookupPlane(p.hi, idx, upper);
}

inline __mmask64 FirstBytes(uint32_t n) {
  return n >= 64 ? ~__mmask64{0} : ((__mmask64{1} << n) - 1);
}

// Pixels k .. k+n-1 (n below 64) of a row, through masked loads and stores.
template <bool kTwoRows>
VEX_WIDE_TARGET inline void PartChunk(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint32_t n,
                                      const Planes& p, const Spread& sp) {
  __m512i lo, hi;
  Lookup(_mm512_maskz_loadu_epi8(FirstBytes(n), s), p, lo, hi);
  for (uint32_t q = 0; q < 4 && 16 * q < n; ++q) {
    const __m512i out = _mm512_permutex2var_epi8(lo, sp.ctrl[q], hi);
    const __mmask64 m = FirstBytes(4 * (n - 16 * q));
    _mm512_mask_storeu_epi8(d0 + 64 * q, m, out);
    if (kTwoRows) _mm512_mask_storeu_epi8(d1 + 64 * q, m, out);
  }
}

// One source row of w pixels to one (interlaced) or two (doubled) destination rows. A
// short first part brings the stores onto 64-byte boundaries where the destination allows
// it: a 64-byte store across two cache lines costs twice, which shows once the picture no
// longer fits the cache.
template <bool kTwoRows>
VEX_WIDE_TARGET inline void Row(const uint8_t* s, uint8_t* d0, uint8_t* d1, uint32_t w,
                                const Planes& p, const Spread& sp) {
  uint32_t k = ((64 - (reinterpret_cast<uintptr_t>(d0) & 63)) & 63) / 4;
  if (k >= w) k = w;
  if (k != 0) PartChunk<kTwoRows>(s, d0, d1, k, p, sp);
  for (; k + 64 <= w; k += 64) {
    __m512i lo, hi;
    Lookup(_mm512_loadu_si512(s + k), p, lo, hi);
    for (int q = 0; q < 4; ++q) {
      const __m512i out = _mm512_permutex2var_epi8(lo, sp.ctrl[q], hi);
      _mm512_storeu_si512(d0 + 4 * k + 64 * q, out);
      if (kTwoRows) _mm512_storeu_si512(d1 + 4 * k + 64 * q, out);
    }
  }
  if (k < w) PartChunk<kTwoRows>(s + k, d0 + 4 * k, d1 + 4 * k, w - k, p, sp);
}

}  // namespace

bool ProcessorRunsWideBlit() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & (1u << 27))) return false;  // the system saves extended register state
  unsigned xcrLo = 0, xcrHi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcrLo), "=d"(xcrHi) : "c"(0));
  // SSE, 256-bit and all three 512-bit register states enabled by the system.
  if ((xcrLo & 0xE6u) != 0xE6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool f = b & (1u << 16), bw = b & (1u << 30), vbmi = c & (1u << 1);
  return f && bw && vbmi;
}

VEX_WIDE_TARGET void Blit16DoubleWide(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                      ptrdiff_t srcSkip, uint32_t w, uint32_t h,
                                      const uint16_t* ct) {
  const Planes p = LoadPlanes(ct);
  const Spread sp = MakeSpread();
  for (uint32_t r = 0; r < h; ++r) {
    Row<true>(src, dst, dst + dstPitch, w, p, sp);
    dst += 2 * dstPitch;
    src += w + srcSkip;
  }
}

VEX_WIDE_TARGET void Blit16InterlaceWide(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src,
                                         ptrdiff_t srcSkip, uint32_t w, uint32_t h,
                                         const uint16_t* ct) {
  const Planes p = LoadPlanes(ct);
  const Spread sp = MakeSpread();
  for (uint32_t r = 0; r < h; ++r) {
    Row<false>(src, dst, dst, w, p, sp);
    dst += 4 * w + dstSkip;
    src += w + srcSkip;
  }
}

#else  // no wide path in this build

bool ProcessorRunsWideBlit() { return false; }

void Blit16DoubleWide(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* ct) {
  Blit16DoubleFast(dst, dstPitch, src, srcSkip, w, h, ct);
}
void Blit16InterlaceWide(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h, const uint16_t* ct) {
  Blit16InterlaceFast(dst, dstSkip, src, srcSkip, w, h, ct);
}

#endif
