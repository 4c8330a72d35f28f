// Fast paths of the doubling and interlacing routines: SSE2 on x86, NEON on ARM. Each
// widens a group of source pixels per step (16 for the 8-bit routines, 8 for the 16-bit
// ones, where the table lookups set the pace) and finishes a row one pixel at a time, so that it
// writes exactly the pixels of the plain path.
#include "blit/scale.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
// SSE2 is tested first, so only one of the two paths is compiled even if both sets of compiler
// macros are present.
#define VEX_BLIT_SSE2 1
#elif defined(__ARM_NEON) || defined(__aarch64__)
#include <arm_neon.h>
#define VEX_BLIT_NEON 1
#endif

#if defined(VEX_BLIT_SSE2) || defined(VEX_BLIT_NEON)

namespace {

// Pair16 puts the colour word in both halves, so the four bytes Store32 writes are the pixel twice
// whatever the byte order; memcpy allows any alignment.
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t Pair16(uint16_t v) { return uint32_t{v} | uint32_t{v} << 16; }

#if defined(VEX_BLIT_SSE2)

// 16 source bytes to 32 destination bytes, each byte twice.
inline void Double16Bytes(const uint8_t* s, uint8_t* d) {
  // The unaligned load reads 16 source bytes, so callers pass it only when k + 16 <= w; unpacking
  // v with itself sends byte i to bytes 2i and 2i+1, bytes 0-7 into the first 16 destination bytes
  // and 8-15 into the next.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(v, v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi8(v, v));
}

// The same widening as Double16Bytes is computed once and stored to both rows, since the doubled
// mode writes two identical destination rows.
inline void Double16BytesTwice(const uint8_t* s, uint8_t* d0, uint8_t* d1) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i lo = _mm_unpacklo_epi8(v, v);
  const __m128i hi = _mm_unpackhi_epi8(v, v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d0), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 16), hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d1), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 16), hi);
}

// Eight source pixels through the colour table, each pixel twice: 32 destination bytes.
inline void Lookup8Doubled(const uint8_t* s, const uint16_t* ct, __m128i& lo, __m128i& hi) {
  // The eight table reads are scalar and set the pace; setr puts ct[s[0]] in lane 0, and unpacking
  // with itself gives words 0,0,1,1,2,2,3,3 in lo and 4,4 to 7,7 in hi, 32 bytes for 8 pixels.
  const __m128i v = _mm_setr_epi16(ct[s[0]], ct[s[1]], ct[s[2]], ct[s[3]], ct[s[4]], ct[s[5]],
                                   ct[s[6]], ct[s[7]]);
  lo = _mm_unpacklo_epi16(v, v);
  hi = _mm_unpackhi_epi16(v, v);
}

// Stores lo then hi, the 32 bytes of eight doubled pixels, for the interlaced 16-bit routine.
inline void Lookup8DoubledStore(const uint8_t* s, const uint16_t* ct, uint8_t* d) {
  __m128i lo, hi;
  Lookup8Doubled(s, ct, lo, hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), hi);
}

#else  // NEON

// Zipping v with itself gives bytes 0-7 doubled in val[0] and 8-15 in val[1], the same byte order
// as the SSE2 unpacks.
inline void Double16Bytes(const uint8_t* s, uint8_t* d) {
  const uint8x16_t v = vld1q_u8(s);
  const uint8x16x2_t z = vzipq_u8(v, v);
  vst1q_u8(d, z.val[0]);
  vst1q_u8(d + 16, z.val[1]);
}

inline void Double16BytesTwice(const uint8_t* s, uint8_t* d0, uint8_t* d1) {
  const uint8x16_t v = vld1q_u8(s);
  const uint8x16x2_t z = vzipq_u8(v, v);
  vst1q_u8(d0, z.val[0]);
  vst1q_u8(d0 + 16, z.val[1]);
  vst1q_u8(d1, z.val[0]);
  vst1q_u8(d1 + 16, z.val[1]);
}

// The two halves of a doubled group: lo holds pixels 0-3 twice each, hi pixels 4-7.
struct Pair128 { uint16x8_t lo, hi; };

inline Pair128 Lookup8DoubledNeon(const uint8_t* s, const uint16_t* ct) {
  // The looked-up words go through a small array so they can be loaded as one vector; the zip
  // gives the same lane order as the SSE2 version.
  const uint16_t px[8] = {ct[s[0]], ct[s[1]], ct[s[2]], ct[s[3]],
                          ct[s[4]], ct[s[5]], ct[s[6]], ct[s[7]]};
  const uint16x8_t v = vld1q_u16(px);
  const uint16x8x2_t z = vzipq_u16(v, v);
  return {z.val[0], z.val[1]};
}

inline void Lookup8DoubledStore(const uint8_t* s, const uint16_t* ct, uint8_t* d) {
  const Pair128 p = Lookup8DoubledNeon(s, ct);
  // The reinterpret only changes the lane type; the stored bytes are the doubled words in pixel
  // order.
  vst1q_u8(d, vreinterpretq_u8_u16(p.lo));
  vst1q_u8(d + 16, vreinterpretq_u8_u16(p.hi));
}

#endif

}  // namespace

// True because one of the SIMD branches was compiled.
bool BlitFastPathsCompiled() { return true; }

void Blit8DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                     uint32_t w, uint32_t h) {
  // Each source row becomes two destination rows dstPitch bytes apart, each 2w bytes long.
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    uint32_t k = 0;
    // Vector steps run while a full 16-pixel group fits, so no load passes the row's w bytes; the
    // scalar loop takes the rest. For w = 40: vector steps at k = 0 and 16, then pixels 32-39 one
    // by one.
    for (; k + 16 <= w; k += 16) Double16BytesTwice(src + k, d0 + 2 * k, d1 + 2 * k);
    for (; k < w; ++k) {
      const uint8_t c = src[k];
      d0[2 * k] = d0[2 * k + 1] = c;
      d1[2 * k] = d1[2 * k + 1] = c;
    }
    // dst moves down two rows; src moves past the w bytes read plus the skip to the next row's
    // start.
    dst += 2 * dstPitch;
    src += w + srcSkip;
  }
}

void Blit8InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                        uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t k = 0;
    for (; k + 16 <= w; k += 16) Double16Bytes(src + k, dst + 2 * k);
    for (; k < w; ++k) dst[2 * k] = dst[2 * k + 1] = src[k];
    // The skip counts from the end of the 2w bytes written, so it has to carry dst over the rest
    // of the line and the untouched odd line below it.
    dst += 2 * w + dstSkip;
    src += w + srcSkip;
  }
}

// Each source byte indexes the colour table; a destination row is 4w bytes, every 16-bit pixel
// written twice.
void Blit16DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* ct) {
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    uint32_t k = 0;
    // Groups of 8 pixels give 32 destination bytes each, at byte offset 4k in both rows.
    for (; k + 8 <= w; k += 8) {
#if defined(VEX_BLIT_SSE2)
      __m128i lo, hi;
      Lookup8Doubled(src + k, ct, lo, hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 4 * k), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 4 * k + 16), hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 4 * k), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 4 * k + 16), hi);
#else
      const Pair128 p = Lookup8DoubledNeon(src + k, ct);
      vst1q_u8(d0 + 4 * k, vreinterpretq_u8_u16(p.lo));
      vst1q_u8(d0 + 4 * k + 16, vreinterpretq_u8_u16(p.hi));
      vst1q_u8(d1 + 4 * k, vreinterpretq_u8_u16(p.lo));
      vst1q_u8(d1 + 4 * k + 16, vreinterpretq_u8_u16(p.hi));
#endif
    }
    // Tail pixels one at a time: for w = 13, k = 0 is a vector step and pixels 8-12 go through
    // Pair16.
    for (; k < w; ++k) {
      const uint32_t p = Pair16(ct[src[k]]);
      Store32(d0 + 4 * k, p);
      Store32(d1 + 4 * k, p);
    }
    dst += 2 * dstPitch;
    src += w + srcSkip;
  }
}

void Blit16InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h, const uint16_t* ct) {
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t k = 0;
    // Same group and tail split as the doubled routine, but to a single row.
    for (; k + 8 <= w; k += 8) Lookup8DoubledStore(src + k, ct, dst + 4 * k);
    for (; k < w; ++k) Store32(dst + 4 * k, Pair16(ct[src[k]]));
    // dst skips the 4w bytes written plus dstSkip, which spans the untouched odd line.
    dst += 4 * w + dstSkip;
    src += w + srcSkip;
  }
}

#else  // no SIMD in this build: the fast names run the plain paths

// Without SIMD each Fast name forwards its arguments unchanged to the plain routine, so callers
// may use the Fast names in every build.
bool BlitFastPathsCompiled() { return false; }

void Blit8DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                     uint32_t w, uint32_t h) {
  Blit8DoublePlain(dst, dstPitch, src, srcSkip, w, h);
}
void Blit8InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                        uint32_t w, uint32_t h) {
  Blit8InterlacePlain(dst, dstSkip, src, srcSkip, w, h);
}
void Blit16DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* ct) {
  Blit16DoublePlain(dst, dstPitch, src, srcSkip, w, h, ct);
}
void Blit16InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h, const uint16_t* ct) {
  Blit16InterlacePlain(dst, dstSkip, src, srcSkip, w, h, ct);
}

#endif
