// Plain paths: portable code, four source pixels per step and the rest one at a time.
#include "blit/scale.h"

#include <cstring>

namespace {

// Destination words are little-endian 16-bit pixels; the hosts we build for store
// integers that way, and memcpy keeps odd addresses legal.
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Puts the pixel in both halves of a word, so one little-endian store writes it twice side by
// side.
inline uint32_t Pair16(uint16_t v) { return uint32_t{v} | uint32_t{v} << 16; }

// Four source bytes a, b, c, d as the eight bytes a a b b c c d d in memory order.
inline uint64_t Widen4(const uint8_t* s) {
  // Building the bytes and copying them gives the same memory order on any host, unlike shifting
  // into the integer.
  uint8_t out[8] = {s[0], s[0], s[1], s[1], s[2], s[2], s[3], s[3]};
  uint64_t v;
  std::memcpy(&v, out, 8);
  return v;
}

}  // namespace

// Each row copies w bytes. The skips are the gaps after each row, so each pitch is w plus its
// skip.
void Blit8Copy(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
               uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    std::memcpy(dst, src, w);
    dst += w + dstSkip;
    src += w + srcSkip;
  }
}

// Each source row feeds two destination rows dstPitch apart, each byte written twice. Four pixels
// go per 8-byte store and the rest one at a time; for example, w=6 takes one wide step, then k=4
// and k=5 singly.
void Blit8DoublePlain(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) {
      const uint64_t v = Widen4(src + k);
      Store64(d0 + 2 * k, v);
      Store64(d1 + 2 * k, v);
    }
    for (; k < w; ++k) {
      const uint8_t c = src[k];
      d0[2 * k] = d0[2 * k + 1] = c;
      d1[2 * k] = d1[2 * k + 1] = c;
    }
    dst += 2 * dstPitch;
    src += w + srcSkip;
  }
}

// Writes one row per source row. dstSkip carries dst from the end of its 2*w bytes to the next row
// written.
void Blit8InterlacePlain(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) Store64(dst + 2 * k, Widen4(src + k));
    for (; k < w; ++k) dst[2 * k] = dst[2 * k + 1] = src[k];
    dst += 2 * w + dstSkip;
    src += w + srcSkip;
  }
}

// Each source pixel c becomes a 2x2 block. Top-left blends the left and above neighbours,
// top-right blends c with above, bottom-left blends c with left, and bottom-right is c itself.
void Blit8Smooth(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                 uint32_t w, uint32_t h, const uint8_t* st) {
  for (uint32_t r = 0; r < h; ++r) {
    // The rectangle's own first row and first column stand in for the missing neighbours.
    const uint8_t* up = r == 0 ? src : src - srcPitch;
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    // At k=0, left is the pixel itself, so the first column blends with itself.
    uint32_t left = src[0];
    for (uint32_t k = 0; k < w; ++k) {
      const uint32_t c = src[k];
      const uint32_t u = up[k];
      d0[2 * k] = st[left << 8 | u];
      d0[2 * k + 1] = st[c << 8 | u];
      d1[2 * k] = st[c << 8 | left];
      d1[2 * k + 1] = static_cast<uint8_t>(c);
      left = c;
    }
    dst += 2 * dstPitch;
    // src advances a full pitch because the next row reads this one as its upper neighbour.
    src += srcPitch;
  }
}

// ct maps each index to its 16-bit word, so every output pixel takes two bytes.
void Blit16Copy(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                uint32_t w, uint32_t h, const uint16_t* ct) {
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) {
      Store16(dst + 2 * k, ct[src[k]]);
      Store16(dst + 2 * k + 2, ct[src[k + 1]]);
      Store16(dst + 2 * k + 4, ct[src[k + 2]]);
      Store16(dst + 2 * k + 6, ct[src[k + 3]]);
    }
    for (; k < w; ++k) Store16(dst + 2 * k, ct[src[k]]);
    dst += 2 * w + dstSkip;
    src += w + srcSkip;
  }
}

// Every source pixel becomes four bytes in each of two rows, dstPitch apart.
void Blit16DoublePlain(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                       uint32_t w, uint32_t h, const uint16_t* ct) {
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) {
      for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t p = Pair16(ct[src[k + j]]);
        Store32(d0 + 4 * (k + j), p);
        Store32(d1 + 4 * (k + j), p);
      }
    }
    for (; k < w; ++k) {
      const uint32_t p = Pair16(ct[src[k]]);
      Store32(d0 + 4 * k, p);
      Store32(d1 + 4 * k, p);
    }
    dst += 2 * dstPitch;
    src += w + srcSkip;
  }
}

void Blit16InterlacePlain(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                          uint32_t w, uint32_t h, const uint16_t* ct) {
  for (uint32_t r = 0; r < h; ++r) {
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) {
      for (uint32_t j = 0; j < 4; ++j) Store32(dst + 4 * (k + j), Pair16(ct[src[k + j]]));
    }
    for (; k < w; ++k) Store32(dst + 4 * k, Pair16(ct[src[k]]));
    // After the 4*w bytes written, dstSkip (2*dp - 4*w from BlitterBlit) lands dst two rows down.
    dst += 4 * w + dstSkip;
    src += w + srcSkip;
  }
}

void Blit16Smooth(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                  uint32_t w, uint32_t h, const uint16_t* st) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* up = r == 0 ? src : src - srcPitch;
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstPitch;
    uint32_t left = src[0];
    for (uint32_t k = 0; k < w; ++k) {
      const uint32_t c = src[k];
      const uint32_t u = up[k];
      Store16(d0 + 4 * k, st[left << 8 | u]);
      Store16(d0 + 4 * k + 2, st[c << 8 | u]);
      Store16(d1 + 4 * k, st[c << 8 | left]);
      // The diagonal entry (c, c) sums two halves, so this corner is c's colour with the low bit
      // of each channel cleared, not ct's exact word.
      Store16(d1 + 4 * k + 2, st[c << 8 | c]);
      left = c;
    }
    dst += 2 * dstPitch;
    src += srcPitch;
  }
}
