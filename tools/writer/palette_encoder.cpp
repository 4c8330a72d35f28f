/*
 * Quantizes palettes to 6 bits per channel and finds the shortest code list that turns the
 * previous palette into the next one. The list mixes keep runs (one byte), copy runs from any
 * previous position (two bytes) and new colours (three bytes). MakePaletteChunk wraps the codes
 * with a quad-count byte.
 */
#include "writer/palette_encoder.h"

#include <algorithm>
#include <cstring>

namespace vexw {

uint8_t ColourScale(uint8_t six_bit) {
  six_bit &= 63;
  // The top bits are copied into the low ones: 63 gives 255, and 32 gives 130.
  return static_cast<uint8_t>((six_bit << 2) | (six_bit >> 4));
}

uint8_t ColourTo6Bit(uint8_t c) {
  int best = 0, best_diff = 256;
  for (int i = 0; i < 64; ++i) {
    const int diff = std::abs(ColourScale(static_cast<uint8_t>(i)) - c);
    // Strict less-than keeps the lower level on a tie.
    if (diff < best_diff) best = i, best_diff = diff;
  }
  return static_cast<uint8_t>(best);
}

Palette QuantizePalette(const Palette& palette) {
  Palette out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = ColourScale(ColourTo6Bit(palette[i]));
  return out;
}

std::vector<uint8_t> PaletteCodes(const Palette& previous, const Palette& next) {
  const Palette target = QuantizePalette(next);
  auto same = [&](int i, int s) {
    return std::memcmp(&target[3 * i], &previous[3 * s], 3) == 0;
  };
  // run[i][s]: how many entries from i on equal the previous entries from s on.
  std::vector<std::array<uint16_t, 257>> run(257);
  // The table is filled from the end, so run[i + 1][s + 1] is ready when needed; index 256 is a
  // zero sentinel.
  for (int i = 256; i >= 0; --i)
    for (int s = 256; s >= 0; --s)
      run[i][s] = (i == 256 || s == 256 || !same(i, s)) ? 0 : run[i + 1][s + 1] + 1;

  // Shortest coding of entries i..255, by dynamic programming from the end.
  struct Step {
    int bytes;
    int count;   // entries this step defines
    int source;  // -1 keep, -2 new colour, else copy source
  };
  std::vector<int> cost(257, 0);
  std::vector<Step> step(257);
  for (int i = 255; i >= 0; --i) {
    Step best{3, 1, -2};
    cost[i] = 3 + cost[i + 1];
    // Keep runs stop at 128 because the count minus one must fit in the 7 bits below 0x80.
    const int keep = std::min<int>(run[i][i], 128);
    for (int n = 1; n <= keep; ++n)
      if (1 + cost[i + n] < cost[i]) cost[i] = 1 + cost[i + n], best = {1, n, -1};
    int longest = 0, from = 0;
    // Only the first source with the longest run is tried, capped at 64 so that 0x40 | (n - 1)
    // stays below 0x80.
    for (int s = 0; s < 256; ++s)
      if (run[i][s] > longest) longest = run[i][s], from = s;
    longest = std::min(longest, 64);
    for (int n = 1; n <= longest; ++n)
      if (2 + cost[i + n] < cost[i]) cost[i] = 2 + cost[i + n], best = {2, n, from};
    step[i] = best;
  }

  std::vector<uint8_t> codes;
  for (int i = 0; i < 256; i += step[i].count) {
    const Step& s = step[i];
    if (s.source == -1) {
      codes.push_back(static_cast<uint8_t>(0x80 | (s.count - 1)));
    } else if (s.source == -2) {
      for (int c = 0; c < 3; ++c) codes.push_back(ColourTo6Bit(next[3 * i + c]));
    } else {
      codes.push_back(static_cast<uint8_t>(0x40 | (s.count - 1)));
      codes.push_back(static_cast<uint8_t>(s.source));
    }
  }
  return codes;
}

std::vector<uint8_t> MakePaletteChunk(const std::vector<uint8_t>& codes) {
  // The chunk is a count byte plus the codes, rounded up to quads, so 10 codes need 3 quads. More
  // than 255 quads cannot be counted and give an empty chunk.
  const size_t quads = (codes.size() + 1 + 3) / 4;
  if (quads > 255) return {};
  std::vector<uint8_t> chunk(quads * 4, 0);
  chunk[0] = static_cast<uint8_t>(quads);
  std::copy(codes.begin(), codes.end(), chunk.begin() + 1);
  return chunk;
}

}  // namespace vexw
