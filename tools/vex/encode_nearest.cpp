#include "vex/encode_nearest.h"

#include <algorithm>
#include <climits>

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
    : palette_(palette), colours_(std::clamp(colours, 1, 256)), cells_(size_t{1} << (3 * kBits), kUnbuilt) {
  lists_.reserve(1 << 16);
}

// An entry can be nearest to some colour of the cell only if its least
// distance to the cell is within the smallest, over all entries, of their
// greatest distance to it. Equality is kept, so a tie the plain search would
// resolve to the lower index finds that index listed too; the list stays in
// index order and Find keeps the first of equals.
uint32_t NearestColour::Build(uint32_t cell) {
  int lo[3];
  lo[0] = int(cell >> (2 * kBits)) << kShift;
  lo[1] = int((cell >> kBits) & ((1 << kBits) - 1)) << kShift;
  lo[2] = int(cell & ((1 << kBits) - 1)) << kShift;
  int least[256];
  int bound = INT_MAX;
  for (int i = 0; i < colours_; ++i) {
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = palette_[3 * i + c], a = lo[c], z = lo[c] + kSide - 1;
      const int below = v < a ? a - v : v > z ? v - z : 0;
      const int span = std::max(std::abs(v - a), std::abs(v - z));
      near += below * below;
      far += span * span;
    }
    least[i] = near;
    bound = std::min(bound, far);
  }
  const uint32_t at = static_cast<uint32_t>(lists_.size());
  lists_.push_back(0);
  int count = 0;
  for (int i = 0; i < colours_; ++i) {
    if (least[i] > bound) continue;
    lists_.push_back(static_cast<uint8_t>(i));
    lists_.insert(lists_.end(), &palette_[3 * i], &palette_[3 * i] + 3);
    ++count;
  }
  lists_[at] = static_cast<uint8_t>(count - 1);
  cells_[cell] = at;
  return at;
}

}  // namespace vexenc
