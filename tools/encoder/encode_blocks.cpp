// Block choices for one picture. Errors are measured in the colours the reader
// shows (palette RGB), against the target picture's colours, so a lossy choice
// never drifts: every skip is judged against what the reader really holds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "common/pipe_worker.h"
#include "encoder/encode_movie.h"

namespace vexenc {
namespace {

using vexw::BlockType;
using vexw::FullMode;

uint16_t Pair(uint8_t lo, uint8_t hi) { return static_cast<uint16_t>(lo | (hi << 8)); }

struct Rgb {
  int r, g, b;
};

inline uint32_t Distance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// One block's choice: its type, the 16 indices it leaves, and its values.
struct Choice {
  BlockType type = BlockType::kSkip;
  FullMode mode = FullMode::kNormal;
  uint8_t colour = 0;
  vexw::MonoBlock mono{};
  std::array<uint16_t, 8> full{};
  uint8_t pixels[16];
};

class FrameContext {
 public:
  FrameContext(const vexw::Palette& palette, uint32_t bound, int forbidden)
      : bound_(bound), forbidden_(forbidden) {
    for (int i = 0; i < 256; ++i) colour_[i] = Rgb{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    if (forbidden_ >= 0) {
      // The entry nearest to each colour, itself excluded: what a pixel moves to
      // when it would form the forbidden pair.
      for (int i = 0; i < 256; ++i) {
        uint32_t best = UINT32_MAX;
        for (int j = 0; j < 256; ++j) {
          if (j == i) continue;
          const uint32_t d = Distance(colour_[i], colour_[j]);
          if (d < best) best = d, nearest_[i] = static_cast<uint8_t>(j);
        }
      }
    }
  }

  uint64_t adjusted = 0;

  // Whether the summed squared error of showing `b` for `a` is within `bound`;
  // the sum only grows, so the first pixel past it decides.
  bool ErrorWithin(const uint8_t* a, const uint8_t* b, uint32_t bound) const {
    uint32_t e = 0;
    for (int i = 0; i < 16; ++i) {
      if (a[i] != b[i]) e += Distance(colour_[a[i]], colour_[b[i]]);
      if (e > bound) return false;
    }
    return true;
  }

  // A FullTree value, moved off the forbidden pair (changing the pixel the
  // high byte stands for, recorded through `hi`).
  uint16_t FullValue(uint8_t lo, uint8_t* hi) {
    if (forbidden_ >= 0 && Pair(lo, *hi) == forbidden_) {
      *hi = nearest_[*hi];
      ++adjusted;
    }
    return Pair(lo, *hi);
  }

  void Code(const uint8_t* t, const uint8_t* held, bool may_skip, bool exact, int version, Choice* c) {
    if (may_skip) {
      if (std::memcmp(t, held, 16) == 0 || (!exact && ErrorWithin(t, held, bound_))) {
        c->type = BlockType::kSkip;
        std::memcpy(c->pixels, held, 16);
        return;
      }
    }
    const bool lossy = !exact && bound_ > 0;
    if (!lossy) {
      // Only whether the block has one colour, two or more matters here.
      uint8_t first, second;
      const int n = FewColours(t, &first, &second);
      if (n == 1) return Solid(first, c);
      if (n == 2) return Mono(t, std::min(first, second), std::max(first, second), c);
      if (version == 4 && TryDoubled(t, false, c)) return;
      if (version == 4 && TryPaired(t, false, c)) return;
      return Full(t, c);
    }
    // The block's colours in order of first appearance (ties below go to the first).
    uint8_t distinct[16];
    int n = 0;
    uint64_t seen[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      const uint64_t bit = uint64_t{1} << (t[i] & 63);
      if (seen[t[i] >> 6] & bit) continue;
      seen[t[i] >> 6] |= bit;
      distinct[n++] = t[i];
    }
    if (n == 1) return Solid(distinct[0], c);
    if (TrySolid(t, distinct, n, c)) return;
    if (n == 2) return Mono(t, std::min(distinct[0], distinct[1]), std::max(distinct[0], distinct[1]), c);
    if (TryMono(t, distinct, n, c)) return;
    if (version == 4 && TryDoubled(t, true, c)) return;
    if (version == 4 && TryPaired(t, true, c)) return;
    Full(t, c);
  }

 private:
  // 1, 2, or 3 for three colours or more; `first` is t[0], `second` the
  // first pixel of another colour.
  static int FewColours(const uint8_t* t, uint8_t* first, uint8_t* second) {
    *first = t[0];
    int i = 1;
    while (i < 16 && t[i] == t[0]) ++i;
    if (i == 16) return 1;
    *second = t[i];
    for (; i < 16; ++i)
      if (t[i] != t[0] && t[i] != *second) return 3;
    return 2;
  }

  void Solid(uint8_t colour, Choice* c) {
    c->type = BlockType::kSolid;
    c->colour = colour;
    std::memset(c->pixels, colour, 16);
  }

  bool TrySolid(const uint8_t* t, const uint8_t* distinct, int n, Choice* c) {
    uint32_t best = UINT32_MAX;
    uint8_t pick = 0;
    for (int k = 0; k < n; ++k) {
      uint32_t e = 0;
      for (int i = 0; i < 16 && e < best; ++i) e += Distance(colour_[distinct[k]], colour_[t[i]]);
      if (e < best) best = e, pick = distinct[k];
    }
    if (best > bound_) return false;
    Solid(pick, c);
    return true;
  }

  void Mono(const uint8_t* t, uint8_t lo, uint8_t hi, Choice* c) {
    c->type = BlockType::kMono;
    c->mono.colours = Pair(lo, hi);
    c->mono.pattern = 0;
    for (int i = 0; i < 16; ++i) {
      if (t[i] == hi) c->mono.pattern = static_cast<uint16_t>(c->mono.pattern | (1u << i));
      c->pixels[i] = t[i] == hi ? hi : lo;
    }
  }

  // Two colours for a block of more: seeds far apart, each pixel to the nearer,
  // each side's colour the member that serves its pixels best.
  bool TryMono(const uint8_t* t, const uint8_t* distinct, int n, Choice* c) {
    Rgb mean{0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      mean.r += colour_[t[i]].r;
      mean.g += colour_[t[i]].g;
      mean.b += colour_[t[i]].b;
    }
    mean = Rgb{mean.r / 16, mean.g / 16, mean.b / 16};
    auto farthest = [&](const Rgb& from) {
      uint8_t pick = distinct[0];
      uint32_t best = 0;
      for (int k = 0; k < n; ++k) {
        const uint32_t d = Distance(from, colour_[distinct[k]]);
        if (d > best) best = d, pick = distinct[k];
      }
      return pick;
    };
    uint8_t a = farthest(mean);
    uint8_t b = farthest(colour_[a]);
    for (int round = 0; round < 2; ++round) {
      uint8_t next[2];
      for (int side = 0; side < 2; ++side) {
        uint32_t best = UINT32_MAX;
        next[side] = side ? b : a;
        for (int k = 0; k < n; ++k) {
          uint32_t e = 0;
          for (int i = 0; i < 16; ++i) {
            const Rgb& p = colour_[t[i]];
            const bool to_b = Distance(p, colour_[b]) < Distance(p, colour_[a]);
            if (to_b == (side == 1)) e += Distance(p, colour_[distinct[k]]);
          }
          if (e < best) best = e, next[side] = distinct[k];
        }
      }
      a = next[0];
      b = next[1];
    }
    if (a == b) return false;
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    uint32_t error = 0;
    uint16_t pattern = 0;
    uint8_t pixels[16];
    for (int i = 0; i < 16; ++i) {
      const uint32_t dl = Distance(colour_[t[i]], colour_[lo]), dh = Distance(colour_[t[i]], colour_[hi]);
      pixels[i] = dh < dl ? hi : lo;
      if (dh < dl) pattern = static_cast<uint16_t>(pattern | (1u << i));
      error += std::min(dl, dh);
    }
    if (error > bound_) return false;
    c->type = BlockType::kMono;
    c->mono = vexw::MonoBlock{Pair(lo, hi), pattern};
    std::memcpy(c->pixels, pixels, 16);
    return true;
  }

  // Each 2x2 quarter one colour: the member of the quarter nearest to the rest.
  bool TryDoubled(const uint8_t* t, bool lossy, Choice* c) {
    uint8_t q[4];
    uint32_t error = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
      const int top = (quarter >> 1) * 8 + (quarter & 1) * 2;
      const uint8_t m[4] = {t[top], t[top + 1], t[top + 4], t[top + 5]};
      if (!lossy) {
        if (m[1] != m[0] || m[2] != m[0] || m[3] != m[0]) return false;
        q[quarter] = m[0];
        continue;
      }
      uint32_t best = UINT32_MAX;
      for (int k = 0; k < 4; ++k) {
        uint32_t e = 0;
        for (int i = 0; i < 4; ++i) e += Distance(colour_[m[k]], colour_[m[i]]);
        if (e < best) best = e, q[quarter] = m[k];
      }
      error += best;
      if (error > bound_) return false;
    }
    c->type = BlockType::kFull;
    c->mode = FullMode::kDoubled;
    // A: the top quarters (left low, right high); B: the bottom ones.
    c->full[0] = FullValue(q[0], &q[1]);
    c->full[1] = FullValue(q[2], &q[3]);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) c->pixels[4 * r + x] = q[(r >> 1) * 2 + (x >> 1)];
    return true;
  }

  // Each pair of rows one row: its top row (either serves the pair equally).
  bool TryPaired(const uint8_t* t, bool lossy, Choice* c) {
    if (!lossy) {
      if (std::memcmp(t, t + 4, 4) != 0 || std::memcmp(t + 8, t + 12, 4) != 0) return false;
    } else {
      uint32_t error = 0;
      for (int i = 0; i < 4; ++i)
        error += Distance(colour_[t[i]], colour_[t[4 + i]]) + Distance(colour_[t[8 + i]], colour_[t[12 + i]]);
      if (error > bound_) return false;
    }
    c->type = BlockType::kFull;
    c->mode = FullMode::kPairedRows;
    for (int pair = 0; pair < 2; ++pair) {
      uint8_t row[4];
      std::memcpy(row, t + 8 * pair, 4);
      // A then B; the row is lo(B) hi(B) lo(A) hi(A).
      c->full[2 * pair] = FullValue(row[2], &row[3]);
      c->full[2 * pair + 1] = FullValue(row[0], &row[1]);
      std::memcpy(c->pixels + 8 * pair, row, 4);
      std::memcpy(c->pixels + 8 * pair + 4, row, 4);
    }
    return true;
  }

  void Full(const uint8_t* t, Choice* c) {
    c->type = BlockType::kFull;
    c->mode = FullMode::kNormal;
    for (int r = 0; r < 4; ++r) {
      uint8_t row[4];
      std::memcpy(row, t + 4 * r, 4);
      c->full[2 * r] = FullValue(row[2], &row[3]);
      c->full[2 * r + 1] = FullValue(row[0], &row[1]);
      std::memcpy(c->pixels + 4 * r, row, 4);
    }
  }

  uint32_t bound_;
  int forbidden_;
  Rgb colour_[256];
  uint8_t nearest_[256] = {};
};

}  // namespace

uint32_t PixelErrorBound(int quality) {
  quality = std::clamp(quality, 0, 100);
  // 100 - quality steps of about half a level of each component: quality 90
  // allows an RMS error near 5 per component, quality 50 near 24.
  const double per_component = 0.48 * (100 - quality);
  return static_cast<uint32_t>(3 * per_component * per_component);
}

BlockCoder::BlockCoder(int version, uint32_t width, uint32_t height, int quality)
    : version_(version), width_(width), height_(height), block_bound_(16 * PixelErrorBound(quality)) {}

namespace {

// Codes block rows [by0, by1) into `runs`, in raster order.
void CodeRows(int version, uint32_t width, const uint8_t* target, uint8_t* held, bool write_all, bool exact,
              uint32_t by0, uint32_t by1, FrameContext* ctx, BlockStats* stats, vexw::FlatRuns* runs) {
  const uint32_t bw = width / 4;
  for (uint32_t by = by0; by < by1; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t t[16], was[16];
      for (int r = 0; r < 4; ++r) {
        const size_t at = size_t{by * 4 + r} * width + bx * 4;
        std::memcpy(t + 4 * r, target + at, 4);
        std::memcpy(was + 4 * r, held + at, 4);
      }
      Choice c;
      ctx->Code(t, was, !write_all, exact, version, &c);
      for (int r = 0; r < 4; ++r)
        std::memcpy(held + size_t{by * 4 + r} * width + bx * 4, c.pixels + 4 * r, 4);

      switch (c.type) {
        case BlockType::kSkip: ++stats->skip; break;
        case BlockType::kSolid: ++stats->solid; break;
        case BlockType::kMono: ++stats->mono; break;
        case BlockType::kFull:
          if (c.mode == FullMode::kDoubled) ++stats->doubled;
          else if (c.mode == FullMode::kPairedRows) ++stats->paired;
          else ++stats->full;
          break;
      }
      runs->Add(c.type, c.colour, c.mode, c.mono, c.full.data());
    }
  }
}

void AddStats(BlockStats* to, const BlockStats& from) {
  to->skip += from.skip;
  to->solid += from.solid;
  to->mono += from.mono;
  to->full += from.full;
  to->doubled += from.doubled;
  to->paired += from.paired;
}

}  // namespace

vexw::FrameRuns BlockCoder::CodeFrame(const uint8_t* target, const vexw::Palette& palette,
                                      std::vector<uint8_t>* held, bool write_all, bool exact) {
  vexw::FlatRuns runs;
  CodeFrame(target, palette, held, write_all, exact, &runs);
  return runs.ToRuns();
}

void BlockCoder::CodeFrame(const uint8_t* target, const vexw::Palette& palette, std::vector<uint8_t>* held,
                           bool write_all, bool exact, vexw::FlatRuns* runs) {
  runs->clear();
  const uint32_t bh = height_ / 4;
  uint8_t* h = held->data();
  // Small pictures, or one thread: every row here, in order.
  if (threads_ <= 1 || size_t{width_} * height_ < 65536) {
    FrameContext ctx(palette, block_bound_, forbidden_full_);
    CodeRows(version_, width_, target, h, write_all, exact, 0, bh, &ctx, &stats_, runs);
    adjusted_ += ctx.adjusted;
    return;
  }
  // Each block reads and writes only its own pixels, so bands of block rows
  // can be coded apart and their runs joined in order afterwards. Bands go
  // out one at a time: rows of skips are cheap, so halves would not balance.
  // The bands' runs are kept from picture to picture for their room.
  constexpr uint32_t kBandRows = 8;
  const uint32_t bands = (bh + kBandRows - 1) / kBandRows;
  band_runs_.resize(bands);
  std::atomic<uint32_t> next{0};
  struct Worker {
    FrameContext ctx;
    BlockStats stats;
  };
  auto work = [&](Worker* w) {
    for (uint32_t band; (band = next++) < bands;) {
      vexw::FlatRuns& out = band_runs_[band];
      out.clear();
      CodeRows(version_, width_, target, h, write_all, exact, band * kBandRows, std::min(bh, (band + 1) * kBandRows),
               &w->ctx, &w->stats, &out);
    }
  };
  Worker mine{FrameContext(palette, block_bound_, forbidden_full_), {}};
  Worker other{FrameContext(palette, block_bound_, forbidden_full_), {}};
  vextools::OnTwoThreads([&](int t) { work(t ? &other : &mine); });
  for (uint32_t band = 0; band < bands; ++band) runs->Join(band_runs_[band]);
  for (const Worker* w : {&mine, &other}) {
    AddStats(&stats_, w->stats);
    adjusted_ += w->ctx.adjusted;
  }
}

}  // namespace vexenc
