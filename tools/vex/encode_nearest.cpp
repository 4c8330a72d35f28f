#include "vex/encode_nearest.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vexenc {

uint8_t NearestBrute(const vexw::Palette& palette, int colours, int r, int g, int b) {
  int best = 0, best_d = INT32_MAX;
  for (int i = 0; i < std::max(colours, 1); ++i) {
    const int dr = r - palette[3 * i], dg = g - palette[3 * i + 1], db = b - palette[3 * i + 2];
    const int d = dr * dr + dg * dg + db * db;
    if (d < best_d) best_d = d, best = i;
  }
  return static_cast<uint8_t>(best);
}

NearestColour::NearestColour(const vexw::Palette& palette, int colours)
    : palette_(palette),
      colours_(std::clamp(colours, 1, 256)),
      cells_(size_t{1} << (3 * kBits), kUnbuilt),
      coarse_(size_t{1} << (3 * (kBits - 1)), kUnbuilt),
      recent_(size_t{1} << 18, 0) {
  all_.push_back(static_cast<uint8_t>(colours_ - 1));
  for (int i = 0; i < colours_; ++i) {
    all_.push_back(static_cast<uint8_t>(i));
    all_.insert(all_.end(), &palette_[3 * i], &palette_[3 * i] + 3);
  }
  lists_.reserve(1 << 16);
}

uint32_t NearestColour::Build(uint32_t cell) {
  constexpr uint32_t mask = (1u << kBits) - 1;
  const uint32_t parent = ((cell >> (2 * kBits)) >> 1) << (2 * (kBits - 1)) |
                          (((cell >> kBits) & mask) >> 1) << (kBits - 1) | ((cell & mask) >> 1);
  uint32_t from = coarse_[parent];
  if (from == kUnbuilt) from = coarse_[parent] = BuildList(parent, kBits - 1, all_.data(), &coarse_lists_);
  uint32_t at = BuildList(cell, kBits, &coarse_lists_[from], &lists_);
  if (lists_[at] == 0) {
    at = kOnly | lists_[at + 1];
    lists_.resize(lists_.size() - 5);
  }
  return cells_[cell] = at;
}

// An entry can be nearest to some colour of the cell only if its least
// distance to the cell is within the greatest distance to it of some entry
// (the smallest such bound is taken). Every entry that is nearest to a colour
// of the cell is nearest to one of the coarser cell around it too, so drawing
// from that cell's list loses none. Equality is kept, so an entry the plain
// search would pick on a tie is listed; the lists stay in index order and Find
// keeps the first of equals.
uint32_t NearestColour::BuildList(uint32_t cell, int bits, const uint8_t* from, std::vector<uint8_t>* lists) {
  const int shift = 8 - bits, side = 1 << shift;
  const uint32_t mask = (1u << bits) - 1;
  const int lo[3] = {int(cell >> (2 * bits)) << shift, int((cell >> bits) & mask) << shift, int(cell & mask) << shift};
  const int n = from[0] + 1;
  const uint8_t* e = from + 1;
  // Per component, branch-free so the loops run several entries at once.
  int least[256], most[256];
  std::fill(least, least + n, 0);
  std::fill(most, most + n, 0);
  for (int c = 0; c < 3; ++c) {
    const int a = lo[c], z = lo[c] + side - 1;
    for (int k = 0; k < n; ++k) {
      const int v = e[4 * k + 1 + c];
      const int below = std::max(a - v, 0) + std::max(v - z, 0);
      const int span = std::max(v - a, z - v);
      least[k] += below * below;
      most[k] += span * span;
    }
  }
  int bound = INT_MAX;
  for (int k = 0; k < n; ++k) bound = std::min(bound, most[k]);
  const uint32_t at = static_cast<uint32_t>(lists->size());
  lists->resize(at + 1 + 4 * size_t(n));
  uint8_t* out = lists->data() + at + 1;
  int count = 0;
  for (int k = 0; k < n; ++k) {
    if (least[k] > bound) continue;
    std::memcpy(out + 4 * count, e + 4 * k, 4);
    ++count;
  }
  lists->resize(at + 1 + 4 * size_t(count));
  (*lists)[at] = static_cast<uint8_t>(count - 1);
  return at;
}

}  // namespace vexenc
