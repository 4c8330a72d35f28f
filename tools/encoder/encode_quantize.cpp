#include "encoder/encode_quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "common/fail.h"
#include "encoder/encode_nearest.h"

namespace vexenc {
namespace {

using vextools::Fail;

struct AttrFree {
  void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct HistFree {
  void operator()(liq_histogram* h) const { liq_histogram_destroy(h); }
};
struct ResultFree {
  void operator()(liq_result* r) const { liq_result_destroy(r); }
};
struct ImageFree {
  void operator()(liq_image* i) const { liq_image_destroy(i); }
};

// Thresholds 0..63 of the 8 x 8 ordered pattern: neighbours differ as much as
// they can, so a flat area dithers into a fine, even texture.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21}};

// Per entry, the dither amplitude (in component steps) for pixels whose
// nearest colour it is: `dither` times its distance to the nearest other
// entry, per component. Where the palette is dense the pattern is faint;
// where colours are far apart it spans the gap.
std::array<int, 256> DitherAmplitudes(const vexw::Palette& palette, int colours, float dither) {
  std::array<int, 256> amp{};
  if (dither <= 0) return amp;
  for (int i = 0; i < colours; ++i) {
    int best = INT32_MAX;
    for (int j = 0; j < colours; ++j) {
      if (j == i) continue;
      const int dr = palette[3 * i] - palette[3 * j], dg = palette[3 * i + 1] - palette[3 * j + 1],
                db = palette[3 * i + 2] - palette[3 * j + 2];
      const int d = dr * dr + dg * dg + db * db;
      if (d > 0) best = std::min(best, d);
    }
    amp[i] = best == INT32_MAX ? 0 : static_cast<int>(std::lround(dither * std::sqrt(best / 3.0)));
  }
  return amp;
}

// Per entry, the pixels of a picture that map to it and their squared error.
void EntryStats(const uint8_t* rgb, const uint8_t* indices, size_t count, const vexw::Palette& pal,
                std::vector<uint32_t>* used, std::vector<uint64_t>* entry_error) {
  used->assign(256, 0);
  entry_error->assign(256, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t idx = indices[i];
    const int dr = rgb[3 * i] - pal[3 * idx], dg = rgb[3 * i + 1] - pal[3 * idx + 1], db = rgb[3 * i + 2] - pal[3 * idx + 2];
    ++(*used)[idx];
    (*entry_error)[idx] += static_cast<uint32_t>(dr * dr + dg * dg + db * db);
  }
}

// How far the picture moved as a whole since the picture before (a pan, a
// scroll): the offset at which the most of a grid of sample pixels are found
// unchanged in the picture before, rgb(x, y) == before(x + dx, y + dy). The
// offset must match at least half of them and more than staying put does;
// else, and on a tie, (0, 0).
struct Shift {
  int dx = 0, dy = 0;
};

Shift FindShift(const uint8_t* rgb, const uint8_t* before_rgb, uint32_t width, uint32_t height) {
  constexpr int kGrid = 16, kReach = 16, kFirst = 32;  // kFirst: samples that screen an offset
  if (width < 4 * kReach || height < 4 * kReach) return {};
  std::array<std::array<int, 2>, kGrid * kGrid> at;
  // Sample order: scattered, so that the first kFirst span the picture.
  for (int k = 0; k < kGrid * kGrid; ++k) {
    const int i = (k * 7) % kGrid, j = ((k * 7) / kGrid * 5 + k) % kGrid;
    at[k] = {static_cast<int>(width * (2 * i + 1) / (2 * kGrid)), static_cast<int>(height * (2 * j + 1) / (2 * kGrid))};
  }
  auto same = [&](int k, int dx, int dy) {
    const int x = at[k][0], y = at[k][1], bx = x + dx, by = y + dy;
    if (bx < 0 || by < 0 || bx >= int(width) || by >= int(height)) return false;
    return std::memcmp(rgb + 3 * (size_t(y) * width + x), before_rgb + 3 * (size_t(by) * width + bx), 3) == 0;
  };
  constexpr int kAll = kGrid * kGrid;
  int best_hits = 0;
  for (int k = 0; k < kAll; ++k) best_hits += same(k, 0, 0);
  if (best_hits >= kAll * 9 / 10) return {};
  Shift best;
  for (int dy = -kReach; dy <= kReach; ++dy)
    for (int dx = -kReach; dx <= kReach; ++dx) {
      if (!dx && !dy) continue;
      // Give up on the offset as soon as it can no longer reach half the
      // samples, or beat the best so far; most fail within the first few.
      const int allowed = kAll - std::max(kAll / 2, best_hits + 1);
      int misses = 0, k = 0;
      for (; k < kAll && misses <= allowed; ++k) {
        misses += !same(k, dx, dy);
        if (k + 1 == kFirst && misses > kFirst / 2) misses = allowed + 1;
      }
      if (misses <= allowed) {
        best_hits = kAll - misses;
        best = {dx, dy};
      }
    }
  return best;
}

// Maps rows [y0, y1) of a picture `height` rows high. Pixels found unchanged
// in the picture before, moved by `shift` (kMoved) or in place, keep the
// index they had there: undithered, a pixel's index depends on its colour
// alone. Without a move the loop has no test for one: it is the costly case
// (every colour new), and the test alone slows it by a third.
template <bool kMoved>
void MapRowsAs(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t y0, uint32_t y1,
               NearestColour& nearest, const std::array<int, 256>& amp, bool dither, const uint8_t* before_rgb,
               const uint8_t* before, Shift shift, uint8_t* indices, uint64_t* error) {
  // A local sum: the index stores (bytes) could otherwise alias it.
  const vexw::Palette& pal = nearest.palette();
  uint64_t sum = 0;
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* p = rgb + size_t{y} * width * 3;
    const uint8_t* q = before_rgb ? before_rgb + size_t{y} * width * 3 : nullptr;
    // Moved: columns [xa, xb) came from inside the picture before, from row
    // y + dy, column x + dx.
    uint32_t xa = 0, xb = 0;
    const uint8_t *m = nullptr, *m_index = nullptr;
    if (kMoved) {
      const int64_t sy = int64_t{y} + shift.dy;
      if (sy >= 0 && sy < int64_t{height}) {
        xa = static_cast<uint32_t>(std::clamp<int64_t>(-int64_t{shift.dx}, 0, width));
        xb = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{width} - shift.dx, 0, width));
        m = before_rgb + size_t(sy) * width * 3;
        m_index = before + size_t(sy) * width;
      }
    }
    uint8_t* out = indices + size_t{y} * width;
    uint32_t last = UINT32_MAX;  // the previous pixel's colour (undithered only)
    uint8_t last_index = 0;
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      const int r = p[0], g = p[1], b = p[2];
      uint8_t idx;
      // Indexed from the row's start: x + dx is never below it where looked at.
      const ptrdiff_t from = static_cast<ptrdiff_t>(x) + shift.dx;
      if (kMoved && x >= xa && x < xb && m[3 * from] == r && m[3 * from + 1] == g && m[3 * from + 2] == b) {
        idx = m_index[from];
      } else if (q && q[3 * x] == r && q[3 * x + 1] == g && q[3 * x + 2] == b) {
        idx = before[size_t{y} * width + x];  // unchanged since the picture before: so is its index
      } else if (!dither) {
        const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        idx = key == last ? last_index : nearest.Find(r, g, b);
        last = key;
        last_index = idx;
      } else {
        idx = nearest.Find(r, g, b);
        const int a = amp[idx];
        if (a > 0) {
          const int offset = a * (2 * kBayer[y & 7][x & 7] - 63) / 128;
          idx = nearest.Find(std::clamp(r + offset, 0, 255), std::clamp(g + offset, 0, 255),
                             std::clamp(b + offset, 0, 255));
        }
      }
      out[x] = idx;
      const int dr = r - pal[3 * idx], dg = g - pal[3 * idx + 1], db = b - pal[3 * idx + 2];
      sum += static_cast<uint32_t>(dr * dr + dg * dg + db * db);
    }
  }
  *error = sum;
}

void MapRows(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t y0, uint32_t y1, NearestColour& nearest,
             const std::array<int, 256>& amp, bool dither, const uint8_t* before_rgb, const uint8_t* before,
             Shift shift, uint8_t* indices, uint64_t* error) {
  if (before_rgb && !dither && (shift.dx || shift.dy))
    MapRowsAs<true>(rgb, width, height, y0, y1, nearest, amp, dither, before_rgb, before, shift, indices, error);
  else
    MapRowsAs<false>(rgb, width, height, y0, y1, nearest, amp, dither, before_rgb, before, shift, indices, error);
}

bool HistogramPalette(liq_attr* attr, liq_histogram* hist, vexw::Palette* palette, int* colours, std::string* why);

// Where a new scene starts: the colour mix changes by more than `threshold`
// (the share of pixels that moved to another coarse colour cell) from the
// picture before.
class SceneCuts {
 public:
  SceneCuts(uint32_t width, uint32_t height, double threshold = 0.35)
      : count_(size_t{width} * height), threshold_(threshold), prev_(64, 0), cur_(64, 0) {}
  // Whether the next picture starts a scene (the first always does).
  bool Starts(const uint8_t* rgb) {
    std::fill(cur_.begin(), cur_.end(), 0);
    for (size_t i = 0; i < count_; ++i) {
      const uint8_t* p = rgb + 3 * i;
      ++cur_[(p[0] >> 6) << 4 | (p[1] >> 6) << 2 | (p[2] >> 6)];
    }
    uint64_t moved = 0;
    for (int b = 0; b < 64; ++b) moved += cur_[b] > prev_[b] ? cur_[b] - prev_[b] : prev_[b] - cur_[b];
    const bool starts = first_ || count_ == 0 || double(moved) / (2.0 * count_) > threshold_;
    first_ = false;
    std::swap(prev_, cur_);
    return starts;
  }

 private:
  size_t count_;
  double threshold_;
  bool first_ = true;
  std::vector<uint32_t> prev_, cur_;
};

// A palette from libimagequant for the pictures `frames`, with `fixed`
// colours (already 6-bit) kept as they are. Unused entries are black.
bool FreshPalette(liq_attr* attr, uint32_t width, uint32_t height, const std::vector<const uint8_t*>& frames,
                  const std::vector<std::array<uint8_t, 3>>& fixed, vexw::Palette* palette, int* colours,
                  std::string* why, const std::function<void()>& added = nullptr) {
  std::unique_ptr<liq_histogram, HistFree> hist(liq_histogram_create(attr));
  if (!hist) return Fail(why, "out of memory");
  for (const auto& c : fixed)
    if (liq_histogram_add_fixed_color(hist.get(), liq_color{c[0], c[1], c[2], 255}, 0) != LIQ_OK)
      return Fail(why, "colour quantisation failed");
  const size_t count = size_t{width} * height;
  std::vector<uint8_t> rgba(count * 4);
  for (const uint8_t* rgb : frames) {
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(&rgba[4 * i], rgb + 3 * i, 3);
      rgba[4 * i + 3] = 255;
    }
    std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr, rgba.data(), int(width), int(height), 0));
    if (!image || liq_histogram_add_image(hist.get(), attr, image.get()) != LIQ_OK)
      return Fail(why, "colour quantisation failed");
    if (added) added();
  }
  return HistogramPalette(attr, hist.get(), palette, colours, why);
}

// The palette libimagequant makes of a histogram. Unused entries are black.
bool HistogramPalette(liq_attr* attr, liq_histogram* hist, vexw::Palette* palette, int* colours, std::string* why) {
  liq_result* raw = nullptr;
  if (liq_histogram_quantize(hist, attr, &raw) != LIQ_OK || !raw) return Fail(why, "colour quantisation failed");
  std::unique_ptr<liq_result, ResultFree> result(raw);
  const liq_palette* lp = liq_get_palette(result.get());
  *palette = vexw::Palette{};
  *colours = std::clamp<int>(lp->count, 1, 256);
  for (int i = 0; i < std::min<int>(lp->count, 256); ++i) {
    (*palette)[3 * i] = lp->entries[i].r;
    (*palette)[3 * i + 1] = lp->entries[i].g;
    (*palette)[3 * i + 2] = lp->entries[i].b;
  }
  *palette = vexw::QuantizePalette(*palette);
  return true;
}

std::unique_ptr<liq_attr, AttrFree> MakeAttr(const QuantizeSettings& settings) {
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) return attr;
  liq_set_max_colors(attr.get(), 256);
  liq_set_min_posterization(attr.get(), 2);  // 6 significant bits per component
  liq_set_speed(attr.get(), std::clamp(settings.speed, 1, 10));
  return attr;
}

}  // namespace

ColourMapper::ColourMapper(const vexw::Palette& palette, int colours, float dither, int threads)
    : amp_(DitherAmplitudes(palette, std::clamp(colours, 1, 256), dither)),
      dither_(dither > 0),
      grid_(new ColourGrid(palette, colours)) {
  for (int t = 0; t < std::max(threads, 1); ++t) nearest_.emplace_back(new NearestColour(grid_.get()));
}

ColourMapper::~ColourMapper() = default;

uint64_t ColourMapper::Map(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* indices,
                           const uint8_t* before_rgb, const uint8_t* before) {
  if (!before) before_rgb = nullptr;
  // Dithered, a pixel's index depends on its place too: only what stayed put keeps it.
  const Shift shift = before_rgb && !dither_ ? FindShift(rgb, before_rgb, width, height) : Shift{};
  // Rows are shared between the threads only where a picture is big enough
  // to pay for starting one. They go out in bands, one at a time, so a
  // thread whose rows are cheap (flat areas, what did not change) takes more:
  // the first thread from the top down, the others from the bottom up, so
  // that each keeps to a region and its table of recent answers serves its
  // own rows.
  const uint32_t parts = size_t{width} * height >= 16384 ? static_cast<uint32_t>(nearest_.size()) : 1;
  constexpr uint32_t kBand = 16;
  std::mutex bands_left;
  uint32_t top = 0, bottom = (height + kBand - 1) / kBand;
  auto take = [&](uint32_t t, uint32_t* band) {
    std::lock_guard<std::mutex> hold(bands_left);
    if (top >= bottom) return false;
    *band = t == 0 ? top++ : --bottom;
    return true;
  };
  std::vector<uint64_t> error(parts, 0);
  std::vector<std::thread> helpers;
  auto part = [&](uint32_t t) {
    for (uint32_t band; take(t, &band);) {
      uint64_t e = 0;
      MapRows(rgb, width, height, band * kBand, std::min(height, (band + 1) * kBand), *nearest_[t], amp_, dither_,
              before_rgb, before, shift, indices, &e);
      error[t] += e;
    }
  };
  for (uint32_t t = 1; t < parts; ++t) {
    try {
      helpers.emplace_back(part, t);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running take every band
    }
  }
  part(0);
  for (auto& h : helpers) h.join();
  return std::accumulate(error.begin(), error.end(), uint64_t{0});
}

void ColourSample::Add(const uint8_t* rgb, size_t pixels) {
  // The place in run k: k times the golden ratio's fraction of the run, so
  // that the places wander over the columns, as evenly as they can.
  auto place = [this](uint64_t k) {
    const uint64_t turn = k * 0x9E3779B97F4A7C15ull;  // 2^64 / the golden ratio
    return uint64_t((unsigned __int128){turn} * step_ >> 64);
  };
  const uint64_t end = at_ + pixels;
  for (;; ++next_) {
    const uint64_t i = next_ * step_ + place(next_);
    if (i >= end) break;
    // A run that straddled the last doubling may have its place behind us.
    if (i < at_) continue;
    const uint8_t* p = rgb + 3 * (i - at_);
    colours_.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
  }
  at_ = end;
  while (colours_.size() > limit_) {
    // Runs 2k and 2k + 1 become run k, keeping the colour of either (by a
    // hash, since always the first would bring the fixed places back: the
    // pictures' first pixels, drawn one by one, would end as the first of
    // each run).
    size_t kept = 0;
    for (size_t i = 0; i < colours_.size(); i += 2) {
      uint64_t h = (uint64_t{kept} ^ uint64_t{step_} << 40) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
      const size_t pick = i + 1 < colours_.size() ? i + (h >> 17 & 1) : i;
      colours_[kept++] = colours_[pick];
    }
    colours_.resize(kept);
    step_ *= 2;
    next_ = (next_ + 1) / 2;
  }
}

void ColourSample::Counted(std::vector<uint32_t>* colours, std::vector<uint32_t>* counts) const {
  *colours = colours_;
  std::sort(colours->begin(), colours->end());
  counts->clear();
  size_t kept = 0;
  for (size_t i = 0; i < colours->size();) {
    size_t j = i;
    while (j < colours->size() && (*colours)[j] == (*colours)[i]) ++j;
    (*colours)[kept++] = (*colours)[i];
    counts->push_back(static_cast<uint32_t>(j - i));
    i = j;
  }
  colours->resize(kept);
}

uint8_t NearestReachable(double mean) {
  const int guess = std::clamp(static_cast<int>(mean / 4.05), 0, 63);
  int best = guess;
  double best_d = 1e9;
  for (int v = std::max(0, guess - 2); v <= std::min(63, guess + 2); ++v) {
    const double d = std::fabs(vexw::ColourScale(static_cast<uint8_t>(v)) - mean);
    if (d < best_d) best_d = d, best = v;
  }
  return vexw::ColourScale(static_cast<uint8_t>(best));
}

uint64_t RefinePalette(vexw::Palette* palette, int entries, const std::vector<uint32_t>& colours,
                       const std::vector<uint32_t>& counts, const std::vector<bool>& fixed, int passes) {
  entries = std::clamp(entries, 1, 256);
  struct Sums {
    uint64_t n = 0;
    double r = 0, g = 0, b = 0;
  };
  std::vector<uint8_t> nearest(colours.size());
  std::vector<int> moved;  // the entries the last pass moved (all, before the first)
  std::vector<bool> did_move(256, false);
  auto distance = [&](int r, int g, int b, int k) {
    const uint8_t* e = &(*palette)[3 * k];
    return (r - e[0]) * (r - e[0]) + (g - e[1]) * (g - e[1]) + (b - e[2]) * (b - e[2]);
  };
  uint64_t error = 0;
  for (int pass = 0;; ++pass) {
    // When few entries moved, a colour whose entry stayed can only go over
    // to one of them (the lowest index on a tie, as the search would); a
    // colour whose entry moved is searched in full, plainly. Building the
    // grid costs more than that.
    const bool few = pass > 0 && moved.size() <= 16;
    std::unique_ptr<NearestColour> search(few ? nullptr : new NearestColour(*palette, entries));
    std::vector<Sums> sums(entries);
    error = 0;
    uint64_t worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
      const int r = colours[i] >> 16, g = (colours[i] >> 8) & 255, b = colours[i] & 255;
      uint8_t k;
      if (!few) {
        k = search->Find(r, g, b);
      } else if (did_move[nearest[i]]) {
        k = NearestBrute(*palette, entries, r, g, b);
      } else {
        k = nearest[i];
        int best = distance(r, g, b, k);
        for (int m : moved) {
          const int d = distance(r, g, b, m);
          if (d < best || (d == best && m < k)) best = d, k = static_cast<uint8_t>(m);
        }
      }
      nearest[i] = k;
      const uint8_t* e = &(*palette)[3 * k];
      const uint64_t d = uint64_t((r - e[0]) * (r - e[0]) + (g - e[1]) * (g - e[1]) + (b - e[2]) * (b - e[2])) * counts[i];
      error += d;
      if (d > worst) worst = d, worst_at = i;
      Sums& s = sums[k];
      s.n += counts[i];
      s.r += double(r) * counts[i], s.g += double(g) * counts[i], s.b += double(b) * counts[i];
    }
    if (pass == passes) break;
    for (int m : moved) did_move[m] = false;
    moved.clear();
    bool reseeded = false;
    for (int k = 0; k < entries; ++k) {
      if (k < int(fixed.size()) && fixed[k]) continue;
      uint8_t* e = &(*palette)[3 * k];
      uint8_t want[3];
      if (sums[k].n == 0) {
        // Unchosen: it takes the colour served worst, once a pass (the
        // next worst is known only after the next assignment).
        if (reseeded || worst == 0) continue;
        reseeded = true;
        const uint32_t c = colours[worst_at];
        want[0] = NearestReachable(c >> 16), want[1] = NearestReachable((c >> 8) & 255),
        want[2] = NearestReachable(c & 255);
      } else {
        const double n = double(sums[k].n);
        want[0] = NearestReachable(sums[k].r / n), want[1] = NearestReachable(sums[k].g / n),
        want[2] = NearestReachable(sums[k].b / n);
      }
      if (std::memcmp(e, want, 3) != 0) {
        std::memcpy(e, want, 3);
        moved.push_back(k);
        did_move[k] = true;
      }
    }
    if (moved.empty()) break;
  }
  return error;
}

double PaletteByteWorth(const QuantizeSettings& settings) {
  const double dear = settings.quality_byte_share * 8 * BlockLambda(settings.quality);
  return std::max(settings.palette_byte_error, std::min(dear, settings.quality_byte_cap * settings.palette_byte_error));
}

QuantizeSettings RicherPalettes(const QuantizeSettings& settings, double level) {
  QuantizeSettings out = settings;
  level = std::clamp(level, 0.0, 1.0);
  if (level == 0) return out;
  // Automatic palettes, tried more often and paid for more readily, up to
  // one tried on every picture and made wherever it is any better.
  out.palettes = PaletteMode::kAuto;
  out.palette_byte_error *= 1 - level;
  out.auto_probe = std::max<size_t>(1, static_cast<size_t>(std::lround(settings.auto_probe * (1 - level))));
  out.auto_growth = 1 + (settings.auto_growth - 1) * (1 - level);
  out.auto_growth_fine = 1 + (settings.auto_growth_fine - 1) * (1 - level);
  out.auto_floor *= 1 - level;
  return out;
}

std::vector<size_t> FindSceneStarts(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                                    double threshold) {
  std::vector<size_t> starts;
  SceneCuts cuts(width, height, threshold);
  for (size_t f = 0; f < rgb.size(); ++f)
    if (cuts.Starts(rgb[f])) starts.push_back(f);
  return starts;
}

uint64_t RemapPicture(const uint8_t* rgb, uint32_t width, uint32_t height, const vexw::Palette& palette, int colours,
                      float dither, uint8_t* indices, int threads) {
  ColourMapper mapper(palette, colours, dither, threads);
  return mapper.Map(rgb, width, height, indices);
}

std::vector<int> AlignPalette(const vexw::Palette& previous, vexw::Palette* next, int colours) {
  std::vector<int> order(256, -1);
  std::vector<bool> placed(256, false);
  std::unordered_map<uint32_t, std::vector<int>> at;  // colour -> previous indices
  for (int i = 255; i >= 0; --i)
    at[uint32_t(previous[3 * i]) << 16 | uint32_t(previous[3 * i + 1]) << 8 | previous[3 * i + 2]].push_back(i);
  for (int i = 0; i < colours; ++i) {
    auto it = at.find(uint32_t((*next)[3 * i]) << 16 | uint32_t((*next)[3 * i + 1]) << 8 | (*next)[3 * i + 2]);
    if (it == at.end() || it->second.empty()) continue;
    order[it->second.back()] = i;
    it->second.pop_back();
    placed[i] = true;
  }
  int slot = 0;
  for (int i = 0; i < 256; ++i) {
    if (i < colours && placed[i]) continue;
    while (order[slot] >= 0) ++slot;
    order[slot] = i;
  }
  vexw::Palette reordered{};
  for (int i = 0; i < 256; ++i) std::memcpy(&reordered[3 * i], &(*next)[3 * order[i]], 3);
  *next = reordered;
  return order;
}

vexw::Palette MergePalette(const vexw::Palette& previous, const vexw::Palette& fresh, int colours,
                           const std::vector<uint32_t>& used) {
  vexw::Palette out = previous;
  std::vector<bool> taken(256, false);
  std::unordered_map<uint32_t, std::vector<int>> at;  // colour -> previous indices, lowest last
  for (int i = 255; i >= 0; --i)
    at[uint32_t(previous[3 * i]) << 16 | uint32_t(previous[3 * i + 1]) << 8 | previous[3 * i + 2]].push_back(i);
  std::vector<int> homeless;
  for (int i = 0; i < colours; ++i) {
    auto it = at.find(uint32_t(fresh[3 * i]) << 16 | uint32_t(fresh[3 * i + 1]) << 8 | fresh[3 * i + 2]);
    if (it == at.end() || it->second.empty()) {
      homeless.push_back(i);
      continue;
    }
    taken[it->second.back()] = true;
    it->second.pop_back();
  }
  std::vector<int> free;
  for (int i = 0; i < 256; ++i)
    if (!taken[i]) free.push_back(i);
  std::stable_sort(free.begin(), free.end(), [&](int a, int b) { return used[a] < used[b]; });
  for (size_t k = 0; k < homeless.size() && k < free.size(); ++k)
    std::memcpy(&out[3 * free[k]], &fresh[3 * homeless[k]], 3);
  return out;
}

// ---- PictureQuantizer ---------------------------------------------------------------

struct PictureQuantizer::State {
  uint32_t width, height;
  size_t pixels;
  QuantizeSettings settings;
  IndicesSink sink;
  PictureSource source;
  ProgressFn progress;
  std::unique_ptr<liq_attr, AttrFree> attr;
  std::vector<vexw::Palette> palettes;
  size_t added = 0;
  // The picture before and its indices: its unchanged pixels keep their index.
  std::vector<uint8_t> before_rgb, before, indices, trial;

  // The group of pictures whose palette is being gathered: the scene (the
  // movie for kGlobal), as a histogram for the library and a sample of
  // colours for the refinement.
  std::unique_ptr<SceneCuts> cuts;
  std::unique_ptr<liq_histogram, HistFree> hist;
  ColourSample sample{size_t{1} << 18};
  size_t group_start = 0;
  std::vector<uint8_t> rgba;

  // kAuto, while a group is mapped: the palette in use and its mean error
  // per pixel on what it was made for.
  vexw::Palette current{};
  double base = 0;
  // After a palette that did not pay: the error at which one would, were
  // its gain to grow with the error it removes and its cost to stay.
  double pays_at = INFINITY;
  ColourSample picture_sample{size_t{1} << 16};
  std::vector<uint32_t> sample_colours, sample_counts;

  bool Emit(size_t f, std::string* why) {
    return sink(f, indices.data(), static_cast<uint32_t>(palettes.size() - 1), why);
  }

  bool AddToGroup(const uint8_t* rgb, size_t f, std::string* why) {
    const bool starts = cuts ? cuts->Starts(rgb) : f == 0;
    if (starts && f > 0 && !MapGroup(f, why)) return false;
    if (starts) {
      group_start = f;
      hist.reset(liq_histogram_create(attr.get()));
      if (!hist) return Fail(why, "out of memory");
      sample.Clear();
    }
    for (size_t i = 0; i < pixels; ++i) {
      std::memcpy(&rgba[4 * i], rgb + 3 * i, 3);
      rgba[4 * i + 3] = 255;
    }
    std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr.get(), rgba.data(), int(width), int(height), 0));
    if (!image || liq_histogram_add_image(hist.get(), attr.get(), image.get()) != LIQ_OK)
      return Fail(why, "colour quantisation failed");
    sample.Add(rgb, pixels);
    if (progress) progress("choosing colours", f + 1, 0);
    return true;
  }

  // A palette for the picture `rgb` (frame f, mapped to `indices` with an
  // error of `error` per pixel under the current palette) that keeps the
  // entries still serving it well, and whether it pays: its palette chunk
  // and the blocks it makes differ from the picture before (which would
  // otherwise have stayed) cost bytes; it removes error on this picture and,
  // presumably, on up to `ahead` pictures after it. True with the new
  // palette in use and `indices` its mapping.
  bool TryFresh(const uint8_t* rgb, size_t f, double error, size_t ahead, std::unique_ptr<ColourMapper>* mapper,
                std::string* why, bool* failed) {
    const double area = std::max<double>(1, double(width) * height);
    std::vector<uint32_t> used;
    std::vector<uint64_t> entry_error;
    EntryStats(rgb, indices.data(), pixels, current, &used, &entry_error);
    // Entries that serve their pixels far better than the palette served
    // what it was made for (flat colours, text, what stands still) are kept
    // as they are, at their index; the library places the other colours
    // around them. Keeping more than these costs more in fidelity than it
    // saves in blocks.
    std::vector<std::pair<uint32_t, int>> serving;
    for (int i = 0; i < 256; ++i)
      if (used[i] && 4 * double(entry_error[i]) <= base * used[i]) serving.push_back({used[i], i});
    std::sort(serving.rbegin(), serving.rend());
    serving.resize(std::min<size_t>(serving.size(), 192));
    std::vector<std::array<uint8_t, 3>> fixed;
    for (const auto& sv : serving)
      fixed.push_back({current[3 * sv.second], current[3 * sv.second + 1], current[3 * sv.second + 2]});
    vexw::Palette fresh;
    int colours = 0;
    if (!FreshPalette(attr.get(), width, height, {rgb}, fixed, &fresh, &colours, why)) return *failed = true, false;
    vexw::Palette next = MergePalette(current, fresh, colours, used);
    // The new entries settle on this picture's colours; the kept ones stay put.
    std::vector<bool> keep(256);
    for (int i = 0; i < 256; ++i) keep[i] = std::memcmp(&next[3 * i], &current[3 * i], 3) == 0;
    picture_sample.Clear();
    picture_sample.Add(rgb, pixels);
    picture_sample.Counted(&sample_colours, &sample_counts);
    RefinePalette(&next, 256, sample_colours, sample_counts, keep, settings.refine_passes);
    std::unique_ptr<ColourMapper> remap(new ColourMapper(next, 256, settings.dither, settings.threads));
    const double better = double(remap->Map(rgb, width, height, trial.data())) / area;
    // The bytes it costs: the chunk, and the blocks that would have stayed.
    const size_t chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(current, next)).size();
    uint64_t rewritten = 0;
    if (f > group_start) {
      for (uint32_t by = 0; by + 4 <= height; by += 4)
        for (uint32_t bx = 0; bx + 4 <= width; bx += 4) {
          bool stays = true, moves = false;
          for (uint32_t y = by; y < by + 4; ++y) {
            const size_t at = size_t{y} * width + bx;
            stays = stays && std::memcmp(&indices[at], &before[at], 4) == 0;
            moves = moves || std::memcmp(&trial[at], &before[at], 4) != 0;
          }
          rewritten += stays && moves;
        }
    }
    // New entries also bring new pairs of indices into the movie's word
    // trees, whose codes all grow longer: measured on natural clips, about
    // `entry_bytes` per new entry and picture it serves.
    const size_t changed = std::count(keep.begin(), keep.end(), false);
    const double serves = double(std::min<size_t>(ahead + 1, settings.auto_horizon));
    const double worth = f == group_start ? settings.palette_byte_error : PaletteByteWorth(settings);
    const double cost = worth * (double(chunk) + settings.block_bytes * double(rewritten) +
                                                       settings.entry_bytes * double(changed) * serves);
    // A palette settled on this picture fits those after it less and less
    // (in a pan, sooner than the palette it replaces, made for the whole
    // scene): each is taken to keep `auto_lasting` of the gain before it.
    const double stay = std::clamp(settings.auto_lasting, 0.0, 1.0);
    const double lasting = stay < 1 ? (1 - std::pow(stay, serves)) / (1 - stay) : serves;
    const double gain = (error - better) * area * lasting;
    // At a scene's start the palette would stand in for the scene's own,
    // made for all its pictures, which fits those further on better than
    // the lasting share assumes (a pan over one photograph): it must pay
    // twice over. A scene whose pictures differ too much for one palette (a
    // cross-fade) gains several times its cost.
    const double bar = f == group_start ? 2.0 : 1.0;
    if (better < error && gain > bar * cost) {
      current = next;
      if (f == group_start)
        palettes.back() = current;  // the scene's palette serves no picture
      else
        palettes.push_back(current);
      *mapper = std::move(remap);
      indices.swap(trial);
      base = better;
      pays_at = INFINITY;
      return true;
    }
    // Not worth it now: try again when the error grows from here (at a
    // scene's start, from what the scene's palette was made for), or
    // sooner, once it has grown by what this one fell short.
    if (f > group_start) {
      base = error;
      pays_at = gain > 0 && better < error ? better + (error - better) * bar * cost / gain : INFINITY;
    }
    return false;
  }

  // The palette of the pictures from group_start to `end` (exclusive), and
  // their indices in it; kAuto adds palettes inside the group where they pay.
  bool MapGroup(size_t end, std::string* why) {
    vexw::Palette palette;
    int colours = 0;
    if (!HistogramPalette(attr.get(), hist.get(), &palette, &colours, why)) return false;
    hist.reset();
    // The library's entries, rounded to what the file holds, settle on the
    // group's colours at their reachable places.
    sample.Counted(&sample_colours, &sample_counts);
    const uint64_t sampled = std::accumulate(sample_counts.begin(), sample_counts.end(), uint64_t{0});
    const uint64_t error = RefinePalette(&palette, colours, sample_colours, sample_counts, {}, settings.refine_passes);
    sample.Clear();
    if (!palettes.empty()) AlignPalette(palettes.back(), &palette, colours);
    palettes.push_back(palette);
    current = palette;
    base = sampled ? double(error) / double(sampled) : 0;
    pays_at = INFINITY;
    // After alignment the used entries may sit anywhere: search them all.
    // Unused entries are black, which is a colour the pictures may use anyway.
    std::unique_ptr<ColourMapper> mapper(
        new ColourMapper(palette, palettes.size() > 1 ? 256 : colours, settings.dither, settings.threads));
    const double area = std::max<double>(1, double(width) * height);
    size_t tried = group_start, probe_every = settings.auto_probe;
    const double growth =
        PaletteByteWorth(settings) > settings.palette_byte_error ? settings.auto_growth : settings.auto_growth_fine;
    for (size_t f = group_start; f < end; ++f) {
      const uint8_t* rgb = source(f, why);
      if (!rgb) return false;
      const bool after = f > group_start;
      const double e = double(mapper->Map(rgb, width, height, indices.data(), after ? before_rgb.data() : nullptr,
                                          after ? before.data() : nullptr)) /
                       area;
      // A palette made for the group fits its average picture: one that
      // drifts slowly away from it is probed now and then as well.
      // Probes that did not pay come less often.
      // The first picture is always tried: a palette made for a scene whose
      // colours move far (a cross-fade) serves each picture of it poorly,
      // its first ones included, below the error that starts a try.
      const bool probe = (settings.auto_probe && f - tried >= probe_every) || f == group_start;
      const bool drifted = e > std::min(base * growth + settings.auto_floor, pays_at);
      if (settings.palettes == PaletteMode::kAuto && (probe || drifted)) {
        bool failed = false;
        const bool made = TryFresh(rgb, f, e, end - f - 1, &mapper, why, &failed);
        if (failed) return false;
        if (f > group_start || made) {  // a failed first try leaves the probes as they were
          tried = f;
          probe_every = made ? settings.auto_probe : 2 * probe_every;
        }
      }
      if (!Emit(f, why)) return false;
      if (f + 1 < end) {
        before_rgb.assign(rgb, rgb + 3 * pixels);
        before.swap(indices);
      }
      if (progress) progress("mapping colours", f + 1, added);
    }
    return true;
  }
};

PictureQuantizer::PictureQuantizer(uint32_t width, uint32_t height, const QuantizeSettings& settings,
                                   IndicesSink sink, PictureSource source, ProgressFn progress)
    : s_(new State) {
  s_->width = width;
  s_->height = height;
  s_->pixels = size_t{width} * height;
  s_->settings = settings;
  s_->sink = std::move(sink);
  s_->source = std::move(source);
  s_->progress = std::move(progress);
  s_->attr = MakeAttr(settings);
  s_->indices.resize(s_->pixels);
  s_->before.resize(s_->pixels);
  s_->trial.resize(s_->pixels);
  s_->rgba.resize(s_->pixels * 4);
  if (settings.palettes != PaletteMode::kGlobal) s_->cuts.reset(new SceneCuts(width, height));
}

PictureQuantizer::~PictureQuantizer() = default;

bool PictureQuantizer::Add(const uint8_t* rgb, std::string* why) {
  if (!s_->attr) return Fail(why, "out of memory");
  const size_t f = s_->added++;
  return s_->AddToGroup(rgb, f, why);
}

bool PictureQuantizer::Finish(std::string* why) {
  if (s_->added == 0) return true;
  return s_->MapGroup(s_->added, why);
}

const std::vector<vexw::Palette>& PictureQuantizer::palettes() const { return s_->palettes; }

bool QuantizePictures(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                      const QuantizeSettings& settings, IndexedVideo* out, std::string* why,
                      const ProgressFn& progress) {
  out->width = width;
  out->height = height;
  out->palettes.clear();
  out->frames.assign(rgb.size(), IndexedFrame{});
  if (rgb.empty()) return true;
  auto sink = [&](size_t f, const uint8_t* indices, uint32_t palette, std::string*) {
    out->frames[f].indices.assign(indices, indices + size_t{width} * height);
    out->frames[f].palette = palette;
    return true;
  };
  auto source = [&](size_t f, std::string*) { return rgb[f]; };
  auto count = [&](const char* stage, uint64_t done, uint64_t) {
    if (progress) progress(stage, done, rgb.size());
  };
  PictureQuantizer quantizer(width, height, settings, sink, source, count);
  for (const uint8_t* picture : rgb)
    if (!quantizer.Add(picture, why)) return false;
  if (!quantizer.Finish(why)) return false;
  out->palettes = quantizer.palettes();
  return true;
}

}  // namespace vexenc
