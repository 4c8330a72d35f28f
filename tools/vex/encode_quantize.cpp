/*
 * Turns RGB pictures into indexed frames. The frames are split into scenes (a single one unless
 * per-scene palettes are asked for), and each scene's frames feed one libimagequant histogram.
 * That histogram gives the scene's palette, which goes through vexw::QuantizePalette and is then
 * aligned to the previous palette. Every frame of the scene is then mapped to that stored palette
 * through one NearestCache shared by the whole scene, with optional serpentine Floyd-Steinberg
 * dithering.
 */
#include "vex/encode_quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace vexenc {
namespace {

// Stores the reason only when `why` is given and returns false, so callers can return the call
// directly.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Deleters for unique_ptr, so every early return frees the library objects made so far.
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

// Nearest palette entry per colour, filled on demand (24-bit RGB key).
class NearestCache {
 public:
  // One 16-bit slot per 24-bit colour (2^24 slots) per cache; kUnknown cannot clash with an index,
  // which stays below 256. With colours of 0 or less, entry 0 is still searched and becomes every
  // answer.
  NearestCache(const vexw::Palette& palette, int colours) : palette_(palette), colours_(std::max(colours, 1)) {
    table_.assign(1u << 24, kUnknown);
  }
  uint8_t Find(int r, int g, int b) {
    // For example (10, 20, 30) gives key 0x0A141E.
    const uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    uint16_t& slot = table_[key];
    // A colour's first lookup does a full squared-distance search. Strict < keeps the lowest index
    // among equally near entries; later lookups of the same colour only read the slot.
    if (slot == kUnknown) {
      int best = 0;
      int best_d = INT32_MAX;
      for (int i = 0; i < colours_; ++i) {
        const int dr = r - palette_[3 * i], dg = g - palette_[3 * i + 1], db = b - palette_[3 * i + 2];
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) best_d = d, best = i;
      }
      slot = static_cast<uint16_t>(best);
    }
    return static_cast<uint8_t>(slot);
  }

 private:
  static constexpr uint16_t kUnknown = 0xFFFF;
  const vexw::Palette& palette_;
  int colours_;
  std::vector<uint16_t> table_;
};

// `indices` must hold width*height entries. A dither of 0 or less maps each pixel straight to its
// nearest entry.
void Remap(const uint8_t* rgb, uint32_t width, uint32_t height, const vexw::Palette& palette, float dither,
           NearestCache& cache, uint8_t* indices) {
  const size_t count = size_t{width} * height;
  if (dither <= 0) {
    for (size_t i = 0; i < count; ++i) indices[i] = cache.Find(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    return;
  }
  // Floyd-Steinberg, serpentine, errors in 1/16 units carried over two rows.
  std::vector<int> err(size_t{width + 2} * 3 * 2, 0);
  // Two rows of width+2 pixels, three components each; pixel x sits at (x+1)*3, so spreading to
  // x-1 or x+1 never leaves the row.
  int* cur = err.data();
  int* next = err.data() + size_t{width + 2} * 3;
  for (uint32_t y = 0; y < height; ++y) {
    // The row about to receive errors is cleared first, since it still holds the errors of the row
    // two above.
    std::fill(next, next + size_t{width + 2} * 3, 0);
    // Even rows run left to right, odd rows right to left.
    const bool left = (y & 1) == 0;
    for (uint32_t k = 0; k < width; ++k) {
      const uint32_t x = left ? k : width - 1 - k;
      const size_t at = size_t{y} * width + x;
      int want[3];
      for (int c = 0; c < 3; ++c) {
        // Carried errors are in sixteenths (weights 7+3+5+1), scaled by `dither`. For example a
        // carried 32 with dither 0.5 adds lround(32*0.5/16) = 1.
        const int carried = static_cast<int>(std::lround(cur[(x + 1) * 3 + c] * dither / 16.0f));
        want[c] = std::clamp(rgb[3 * at + c] + carried, 0, 255);
      }
      const uint8_t idx = cache.Find(want[0], want[1], want[2]);
      indices[at] = idx;
      const int dir = left ? 1 : -1;
      for (int c = 0; c < 3; ++c) {
        // The error is taken from the clamped wanted value, so error pushed beyond 0..255 is not
        // carried on.
        const int e = want[c] - palette[3 * idx + c];
        // 7/16 goes ahead in scan direction; on the next row 3/16 goes behind, 5/16 below and 1/16
        // ahead.
        cur[(x + 1 + dir) * 3 + c] += e * 7;
        next[(x + 1 - dir) * 3 + c] += e * 3;
        next[(x + 1) * 3 + c] += e * 5;
        next[(x + 1 + dir) * 3 + c] += e;
      }
    }
    std::swap(cur, next);
  }
}

}  // namespace

// Each frame gets a 64-bin histogram from the top two bits of each component. A pixel that changes
// bin raises the summed difference by 2, so dividing by 2*count gives the share of pixels that
// moved. For example, 40 of 100 pixels moving gives 80/200 = 0.4, which is over 0.35 and starts a
// scene. Frame 0 is always a start, and an empty picture makes every frame one.
std::vector<size_t> FindSceneStarts(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                                    double threshold) {
  std::vector<size_t> starts;
  const size_t count = size_t{width} * height;
  std::vector<uint32_t> prev(64, 0), cur(64, 0);
  for (size_t f = 0; f < rgb.size(); ++f) {
    std::fill(cur.begin(), cur.end(), 0);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = rgb[f] + 3 * i;
      // Bin = r/64*16 + g/64*4 + b/64; for example (200, 100, 30) falls in bin 3*16 + 1*4 + 0 =
      // 52.
      ++cur[(p[0] >> 6) << 4 | (p[1] >> 6) << 2 | (p[2] >> 6)];
    }
    uint64_t moved = 0;
    for (int b = 0; b < 64; ++b) moved += cur[b] > prev[b] ? cur[b] - prev[b] : prev[b] - cur[b];
    if (f == 0 || count == 0 || double(moved) / (2.0 * count) > threshold) starts.push_back(f);
    std::swap(prev, cur);
  }
  return starts;
}

void RemapPicture(const uint8_t* rgb, uint32_t width, uint32_t height, const vexw::Palette& palette, int colours,
                  float dither, uint8_t* indices) {
  NearestCache cache(palette, colours);
  Remap(rgb, width, height, palette, dither, cache, indices);
}

// Previous indices are pushed from 255 down, so back() is the lowest index still free for that
// colour. Repeats in `next` therefore each claim a different previous slot. For example, red at
// previous index 5 and next index 0 gives order[5] = 0.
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
  // Unplaced entries, and all entries from `colours` up, fill the empty slots in index order. The
  // placed count equals the slots taken, so the free slots exactly match the entries left, and
  // `slot` never passes 255.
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

bool QuantizePictures(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                      const QuantizeSettings& settings, IndexedVideo* out, std::string* why,
                      const ProgressFn& progress) {
  // `out` is reset before any failure can occur; empty input returns true with no palettes.
  out->width = width;
  out->height = height;
  out->palettes.clear();
  out->frames.assign(rgb.size(), IndexedFrame{});
  if (rgb.empty()) return true;
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) return Fail(why, "out of memory");
  liq_set_max_colors(attr.get(), 256);
  liq_set_min_posterization(attr.get(), 2);  // 6 significant bits per component
  liq_set_speed(attr.get(), std::clamp(settings.speed, 1, 10));

  // The end sentinel makes scene s the frames [starts[s], starts[s+1]).
  std::vector<size_t> starts{0};
  if (settings.per_scene) starts = FindSceneStarts(width, height, rgb);
  starts.push_back(rgb.size());
  const size_t count = size_t{width} * height;
  // Reused for each frame: the picture is widened to RGBA with opaque alpha.
  std::vector<uint8_t> rgba(count * 4);
  size_t done = 0;
  for (size_t s = 0; s + 1 < starts.size(); ++s) {
    std::unique_ptr<liq_histogram, HistFree> hist(liq_histogram_create(attr.get()));
    if (!hist) return Fail(why, "out of memory");
    for (size_t f = starts[s]; f < starts[s + 1]; ++f) {
      for (size_t i = 0; i < count; ++i) {
        std::memcpy(&rgba[4 * i], rgb[f] + 3 * i, 3);
        rgba[4 * i + 3] = 255;
      }
      std::unique_ptr<liq_image, ImageFree> image(
          liq_image_create_rgba(attr.get(), rgba.data(), int(width), int(height), 0));
      if (!image || liq_histogram_add_image(hist.get(), attr.get(), image.get()) != LIQ_OK)
        return Fail(why, "colour quantisation failed");
      // The count runs over all frames of every scene.
      if (progress) progress("choosing colours", ++done, rgb.size());
    }
    liq_result* raw = nullptr;
    if (liq_histogram_quantize(hist.get(), attr.get(), &raw) != LIQ_OK || !raw)
      return Fail(why, "colour quantisation failed");
    std::unique_ptr<liq_result, ResultFree> result(raw);
    const liq_palette* lp = liq_get_palette(result.get());
    vexw::Palette palette{};
    // Only the first `colours` entries are filled; the rest stay black.
    const int colours = std::min<int>(lp->count, 256);
    for (int i = 0; i < colours; ++i) {
      palette[3 * i] = lp->entries[i].r;
      palette[3 * i + 1] = lp->entries[i].g;
      palette[3 * i + 2] = lp->entries[i].b;
    }
    palette = vexw::QuantizePalette(palette);
    // The returned order is not needed here, as `palette` is reordered in place.
    if (!out->palettes.empty()) AlignPalette(out->palettes.back(), &palette, colours);
    out->palettes.push_back(palette);
    // After alignment the used entries may sit anywhere: search them all.
    // Unused entries are black, which is a colour the pictures may use anyway.
    const int searched = out->palettes.size() > 1 ? 256 : colours;
    NearestCache cache(out->palettes.back(), searched);
    for (size_t f = starts[s]; f < starts[s + 1]; ++f) {
      out->frames[f].indices.resize(count);
      // Frames point to their palette by its position in out->palettes.
      out->frames[f].palette = static_cast<uint32_t>(out->palettes.size() - 1);
      Remap(rgb[f], width, height, out->palettes.back(), settings.dither, cache, out->frames[f].indices.data());
      if (progress) progress("mapping colours", f + 1, rgb.size());
    }
  }
  return true;
}

}  // namespace vexenc
