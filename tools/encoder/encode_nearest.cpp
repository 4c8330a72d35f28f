#include "encoder/encode_nearest.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

ColourGrid::ColourGrid(const vexw::Palette& palette, int colours)
    : palette_(palette),
      colours_(std::clamp(colours, 1, 256)),
      cells_(new std::atomic<uint32_t>[size_t{1} << (3 * kBits)]),
      coarse_(new std::atomic<uint32_t>[size_t{1} << (3 * (kBits - 1))]),
      recent_(new std::atomic<uint16_t>[size_t{1} << (24 - kTagBits)]),
      chunks_(kMaxChunks) {
  for (size_t i = 0; i < size_t{1} << (3 * kBits); ++i) cells_[i].store(kUnbuilt, std::memory_order_relaxed);
  for (size_t i = 0; i < size_t{1} << (3 * (kBits - 1)); ++i) coarse_[i].store(kUnbuilt, std::memory_order_relaxed);
  for (size_t i = 0; i < size_t{1} << (24 - kTagBits); ++i) recent_[i].store(0, std::memory_order_relaxed);
  all_.push_back(static_cast<uint8_t>(colours_ - 1));
  for (int i = 0; i < colours_; ++i) {
    all_.push_back(static_cast<uint8_t>(i));
    all_.insert(all_.end(), &palette_[3 * i], &palette_[3 * i] + 3);
  }
}

uint32_t ColourGrid::Keep(const uint8_t* list, size_t size) {
  if (chunk_count_ == 0 || chunk_used_ + size > (size_t{1} << kChunkBits)) {
    // A list is at most 1 + 4 * 256 bytes, far less than a chunk.
    if (chunk_count_ == kMaxChunks) std::abort();
    chunks_[chunk_count_++].reset(new uint8_t[size_t{1} << kChunkBits]);
    chunk_used_ = 0;
  }
  std::memcpy(chunks_[chunk_count_ - 1].get() + chunk_used_, list, size);
  const uint32_t at = static_cast<uint32_t>((chunk_count_ - 1) << kChunkBits | chunk_used_);
  chunk_used_ += size;
  return at;
}

uint32_t ColourGrid::Build(uint32_t cell) {
  constexpr uint32_t mask = (1u << kBits) - 1;
  const uint32_t parent = ((cell >> (2 * kBits)) >> 1) << (2 * (kBits - 1)) |
                          (((cell >> kBits) & mask) >> 1) << (kBits - 1) | ((cell & mask) >> 1);
  // The lists are worked out outside the lock; two threads that want the
  // same cell at once both work it out, and the first one's is kept (they
  // are the same).
  thread_local std::vector<uint8_t> list;
  uint32_t from = coarse_[parent].load(std::memory_order_acquire);
  if (from == kUnbuilt) {
    list.clear();
    BuildList(parent, kBits - 1, all_.data(), &list);
    std::lock_guard<std::mutex> hold(build_);
    from = coarse_[parent].load(std::memory_order_relaxed);
    if (from == kUnbuilt) {
      from = Keep(list.data(), list.size());
      coarse_[parent].store(from, std::memory_order_release);
    }
  }
  list.clear();
  BuildList(cell, kBits, List(from), &list);
  if (list[0] == 0) {
    const uint32_t only = kOnly | list[1];
    cells_[cell].store(only, std::memory_order_release);
    return only;
  }
  std::lock_guard<std::mutex> hold(build_);
  uint32_t at = cells_[cell].load(std::memory_order_relaxed);
  if (at == kUnbuilt) {
    at = Keep(list.data(), list.size());
    cells_[cell].store(at, std::memory_order_release);
  }
  return at;
}

// An entry can be nearest to some colour of the cell only if its least
// distance to the cell is within the greatest distance to it of some entry
// (the smallest such bound is taken). Every entry that is nearest to a colour
// of the cell is nearest to one of the coarser cell around it too, so drawing
// from that cell's list loses none. Equality is kept, so an entry the plain
// search would pick on a tie is listed; the lists stay in index order and Find
// keeps the first of equals.
void ColourGrid::BuildList(uint32_t cell, int bits, const uint8_t* from, std::vector<uint8_t>* lists) {
  const int shift = 8 - bits, side = 1 << shift;
  const uint32_t mask = (1u << bits) - 1;
  const int lo[3] = {int(cell >> (2 * bits)) << shift, int((cell >> bits) & mask) << shift, int(cell & mask) << shift};
  const int n = from[0] + 1;
  const uint8_t* e = from + 1;
  // Per entry, its least and greatest squared distance to the cell.
  alignas(16) int least[256], most[256];
  int m = 0;
#if defined(__SSE2__)
  // Four entries at a time, laid out as in Search: per 16-bit lane of a
  // component, how far the entry lies outside the cell (below) and from its
  // far side (span); the index lanes are cleared.
  const __m128i components = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  const __m128i a = _mm_set_epi16(short(lo[2]), short(lo[1]), short(lo[0]), 0, short(lo[2]), short(lo[1]),
                                  short(lo[0]), 0);
  const __m128i z = _mm_add_epi16(a, _mm_and_si128(_mm_set1_epi16(short(side - 1)), components));
  const __m128i zero = _mm_setzero_si128();
  auto squares = [&](__m128i v, __m128i* below_sq, __m128i* span_sq) {
    v = _mm_and_si128(v, components);
    const __m128i above_a = _mm_sub_epi16(v, a), below_z = _mm_sub_epi16(z, v);
    const __m128i below = _mm_add_epi16(_mm_max_epi16(_mm_sub_epi16(a, v), zero), _mm_max_epi16(_mm_sub_epi16(v, z), zero));
    const __m128i span = _mm_max_epi16(above_a, below_z);
    *below_sq = _mm_madd_epi16(below, below);
    *span_sq = _mm_madd_epi16(span, span);
  };
  // Pairs of lanes summed per entry: (0 + 1, 2 + 3) of two registers.
  auto per_entry = [](__m128i lo_pairs, __m128i hi_pairs) {
    const __m128 l = _mm_castsi128_ps(lo_pairs), h = _mm_castsi128_ps(hi_pairs);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
  };
  for (; m + 4 <= n; m += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + 4 * m));
    __m128i lb, ls, hb, hs;
    squares(_mm_unpacklo_epi8(v, zero), &lb, &ls);
    squares(_mm_unpackhi_epi8(v, zero), &hb, &hs);
    _mm_store_si128(reinterpret_cast<__m128i*>(least + m), per_entry(lb, hb));
    _mm_store_si128(reinterpret_cast<__m128i*>(most + m), per_entry(ls, hs));
  }
#endif
  for (; m < n; ++m) {
    least[m] = most[m] = 0;
    for (int c = 0; c < 3; ++c) {
      const int a = lo[c], z = lo[c] + side - 1, v = e[4 * m + 1 + c];
      const int below = std::max(a - v, 0) + std::max(v - z, 0);
      const int span = std::max(v - a, z - v);
      least[m] += below * below;
      most[m] += span * span;
    }
  }
  int bound = INT_MAX;
  for (int k = 0; k < n; ++k) bound = std::min(bound, most[k]);
  const size_t at = lists->size();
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
}

uint8_t NearestColour::Search(int r, int g, int b) {
  const uint32_t at = grid_->Cell(ColourGrid::CellOf(r, g, b));
  if (at & ColourGrid::kOnly) return static_cast<uint8_t>(at);
  const uint8_t* c = grid_->List(at);
  const int n = c[0] + 1;
  c += 1;
  // Distance and index in one key: the least key is the nearest entry, the
  // lowest index among equals (the list is in index order), found without
  // a branch per candidate. Keys stay below 2^31 (a distance is at most
  // 3 * 255^2), so signed comparisons order them.
  uint32_t best = UINT32_MAX;
  int k = 0;
#if defined(__SSE2__)
  // Four candidates at a time: their 16 bytes widened to 16-bit lanes
  // (index, r, g, b) twice per register, the index lanes cleared, the
  // squared differences summed in pairs and then per candidate.
  const __m128i colour = _mm_set_epi16(short(b), short(g), short(r), 0, short(b), short(g), short(r), 0);
  const __m128i components = _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
  const __m128i low_byte = _mm_set1_epi32(0xFF);
  const __m128i zero = _mm_setzero_si128();
  __m128i keys = _mm_set1_epi32(INT32_MAX);
  for (; k + 4 <= n; k += 4) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 4 * k));
    const __m128i lo = _mm_sub_epi16(_mm_and_si128(_mm_unpacklo_epi8(e, zero), components), colour);
    const __m128i hi = _mm_sub_epi16(_mm_and_si128(_mm_unpackhi_epi8(e, zero), components), colour);
    const __m128 plo = _mm_castsi128_ps(_mm_madd_epi16(lo, lo)), phi = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));
    const __m128i d = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(plo, phi, _MM_SHUFFLE(2, 0, 2, 0))),
                                    _mm_castps_si128(_mm_shuffle_ps(plo, phi, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i key = _mm_or_si128(_mm_slli_epi32(d, 8), _mm_and_si128(e, low_byte));
    const __m128i less = _mm_cmplt_epi32(key, keys);
    keys = _mm_or_si128(_mm_and_si128(less, key), _mm_andnot_si128(less, keys));
  }
  alignas(16) uint32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), keys);
  for (uint32_t v : lane) best = v < best ? v : best;
#endif
  for (c += 4 * k; k < n; ++k, c += 4) {
    const int dr = r - c[1], dg = g - c[2], db = b - c[3];
    const uint32_t key = uint32_t(dr * dr + dg * dg + db * db) << 8 | c[0];
    best = key < best ? key : best;
  }
  return static_cast<uint8_t>(best);
}

NearestColour::NearestColour(const vexw::Palette& palette, int colours)
    : own_(new ColourGrid(palette, colours)), grid_(own_.get()) {}

NearestColour::NearestColour(ColourGrid* shared) : grid_(shared) {}

}  // namespace vexenc
