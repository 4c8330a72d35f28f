/*
 * Converts caller palettes into packed RGB and builds the lookup tables the blitter reads. Layout
 * flags become byte offsets for red, green and blue plus an entry length, and GatherPalette uses
 * them to fill a 768-byte RGB array. From that array, BuildColourTable maps each index to a 555 or
 * 565 word. The two smoothing builders fill 256x256 tables indexed by a pair of colour indices:
 * the 16-bit one holds the converted average, the 8-bit one the index nearest that average.
 */
#include <vex/blit.h>

#include <algorithm>
#include <array>

namespace vex {

// Example: PAL_QUAD | PAL_PAD_FIRST | PAL_BGR gives red 3, green 2, blue 1 and length 4. Adding
// PAL_WIDE doubles these to 6, 4, 2 and 8, reading the lower-addressed byte of each two-byte
// channel.
PaletteOffsets PaletteLayoutOffsets(uint32_t layout) {
  PaletteOffsets o{0, 1, 2, 3};
  if (layout & PAL_QUAD) {
    o.length = 4;
    if (layout & PAL_PAD_FIRST) o = {1, 2, 3, 4};
  }
  if (layout & PAL_BGR) std::swap(o.red, o.blue);
  if (layout & PAL_WIDE) {
    o.red *= 2;
    o.green *= 2;
    o.blue *= 2;
    o.length *= 2;
  }
  return o;
}

void GatherPalette(const uint8_t* palette, uint32_t layout, uint8_t rgb[768]) {
  const PaletteOffsets o = PaletteLayoutOffsets(layout);
  for (uint32_t n = 0; n < 256; ++n) {
    const uint8_t* entry = palette + n * o.length;
    rgb[3 * n + 0] = entry[o.red];
    rgb[3 * n + 1] = entry[o.green];
    rgb[3 * n + 2] = entry[o.blue];
  }
}

namespace {

using Converter = uint16_t (*)(uint32_t, uint32_t, uint32_t);

// Any other format yields null, and the builders then return false without touching their table.
Converter ConverterFor(uint32_t format) {
  switch (format & BLIT_FORMAT_MASK) {
    case BLIT_FORMAT_555: return ConvertColour555;
    case BLIT_FORMAT_565: return ConvertColour565;
    default: return nullptr;
  }
}

}  // namespace

bool BuildColourTable(const uint8_t rgb[768], uint32_t format, uint16_t table[256]) {
  Converter convert = ConverterFor(format);
  if (!convert) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    table[i] = convert(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  }
  return true;
}

bool BuildSmoothTable16(const uint8_t rgb[768], uint32_t format, uint16_t table[65536]) {
  Converter convert = ConverterFor(format);
  if (!convert) return false;
  for (uint32_t a = 0; a < 256; ++a) {
    // Halving before the sum drops the low bit of each side, as the 16-bit pixel drops it too.
    const uint32_t ra = rgb[3 * a] >> 1, ga = rgb[3 * a + 1] >> 1, ba = rgb[3 * a + 2] >> 1;
    uint16_t* row = table + a * 256;
    for (uint32_t b = 0; b < 256; ++b) {
      row[b] = convert(ra + (rgb[3 * b] >> 1), ga + (rgb[3 * b + 1] >> 1), ba + (rgb[3 * b + 2] >> 1));
    }
  }
  return true;
}

void BuildSmoothTable8(const uint8_t rgb[768], uint8_t table[65536]) {
  // Search order: by red, then by index. Walking it lets the search stop as soon as the
  // red difference alone is no better than the best found, once past the target's red.
  std::array<uint32_t, 256> keys;
  for (uint32_t i = 0; i < 256; ++i) keys[i] = uint32_t{rgb[3 * i]} << 8 | i;
  std::sort(keys.begin(), keys.end());
  struct Candidate { int32_t r, g, b; uint8_t index; };
  std::array<Candidate, 256> order;
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t i = keys[n] & 0xFF;
    order[n] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<uint8_t>(i)};
  }

  for (uint32_t a = 0; a < 256; ++a) {
    // The average of a colour with itself is that colour, so the diagonal needs no search.
    table[a * 256 + a] = static_cast<uint8_t>(a);
    for (uint32_t b = a + 1; b < 256; ++b) {
      // Averages round down, matching the halving in the 16-bit table.
      const int32_t mr = (rgb[3 * a] + rgb[3 * b]) >> 1;
      const int32_t mg = (rgb[3 * a + 1] + rgb[3 * b + 1]) >> 1;
      const int32_t mb = (rgb[3 * a + 2] + rgb[3 * b + 2]) >> 1;
      // This exceeds the largest possible distance (3*255*255 = 195075), so the first candidate
      // checked always becomes the best.
      int32_t best = 262144;
      uint8_t chosen = 0;
      for (const Candidate& k : order) {
        const int32_t dr = mr - k.r;
        const int32_t dr2 = dr * dr;
        if (dr2 < best) {
          const int32_t dg = mg - k.g, db = mb - k.b;
          const int32_t d = dr2 + dg * dg + db * db;
          // The strict comparison keeps the earliest candidate on ties, which is the lowest red
          // and then the lowest index.
          if (d < best) {
            best = d;
            chosen = k.index;
          }
        } else if (k.r >= mr) {
          break;
        }
      }
      // The table is symmetric, so each unordered pair is searched once and stored both ways.
      table[a * 256 + b] = chosen;
      table[b * 256 + a] = chosen;
    }
  }
}

}  // namespace vex
