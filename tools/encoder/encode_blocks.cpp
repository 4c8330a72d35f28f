// Block choices for one picture. Errors are measured in the colours the reader
// shows (palette RGB), against the target picture's colours, so a lossy choice
// never drifts: every skip is judged against what the reader really holds,
// the error left by earlier skips included. A lossy block takes the form with
// the least error plus bits (weighted by the quality's multiplier) among those
// whose error stays within the quality's bound.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/pipe_worker.h"
#include "encoder/encode_movie.h"

namespace vexenc {
namespace {

constexpr uint16_t kUnknown = 0xFFFF;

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
  // `cells`: 32768 entries of Nearest's answers for this palette (kUnknown
  // where not yet asked), kept by the caller from picture to picture.
  FrameContext(const vexw::Palette& palette, uint32_t bound, double lambda, int forbidden, uint16_t* cells)
      : bound_(bound), lambda_(lambda), forbidden_(forbidden), cells_(cells) {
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

  // The summed squared error of showing `b` for `a`.
  uint32_t Error(const uint8_t* a, const uint8_t* b) const {
    uint32_t e = 0;
    for (int i = 0; i < 16; ++i)
      if (a[i] != b[i]) e += Distance(colour_[a[i]], colour_[b[i]]);
    return e;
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

  // `before`: the block coded just before in the same band, or null.
  // `lambda_scale`: what a bit is worth here against the quality's own worth.
  void Code(const uint8_t* t, const uint8_t* held, bool may_skip, bool exact, int version, const Choice* before,
            double lambda_scale, Choice* c) {
    if (may_skip && std::memcmp(t, held, 16) == 0) {
      c->type = BlockType::kSkip;
      std::memcpy(c->pixels, held, 16);
      return;
    }
    const bool lossy = !exact && bound_ > 0;
    if (!lossy) {
      // Only whether the block has one colour, two or more matters here.
      uint8_t first, second;
      const int n = FewColours(t, &first, &second);
      if (n == 1) return Solid(first, c);
      if (n == 2) return Mono(t, std::min(first, second), std::max(first, second), c);
      if (version == 4 && TryDoubled(t, c)) return;
      if (version == 4 && TryPaired(t, c)) return;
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
    // The forms in rising order of bits; once the best cost so far is below
    // what the next form's bits alone cost, nothing later can win. A block
    // that goes on the run before it costs only its own values; one that
    // starts a run costs a type value too.
    const double lambda = lambda_ * lambda_scale;
    // A block worked over for good is held to a sixteenth of the error too:
    // its cheaper bits alone let a form that barely passes the bound win
    // again, and the reader would show that error in every picture after.
    const uint32_t bound = lambda_scale < 1 ? bound_ / kStillBoundShare : bound_;
    double best = INFINITY;
    Choice trial;
    auto offer = [&](uint32_t error, double bits, const Choice& made) {
      const bool goes_on = before && before->type == made.type &&
                           (made.type != BlockType::kSolid || before->colour == made.colour) &&
                           (made.type != BlockType::kFull || before->mode == made.mode);
      const double cost = error + lambda * (bits + (goes_on ? 0 : kRunBits));
      if (error <= bound && cost < best) {
        best = cost;
        *c = made;
      }
    };
    auto worth = [&](double bits) { return lambda * bits < best; };
    if (may_skip) {
      trial.type = BlockType::kSkip;
      std::memcpy(trial.pixels, held, 16);
      offer(Error(t, held), kSkipBits, trial);
    }
    if (worth(kSolidBits)) offer(BestSolid(t, distinct, n, &trial), kSolidBits, trial);
    if (n == 1) return;  // nothing says one colour better
    if (worth(kMonoBits)) {
      uint32_t error = 0;
      if (n == 2) {
        Mono(t, std::min(distinct[0], distinct[1]), std::max(distinct[0], distinct[1]), &trial);
      } else {
        error = BestMono(t, distinct, n, &trial);
      }
      if (error != UINT32_MAX) offer(error, kMonoBits, trial);
    }
    if (version == 4 && worth(kDoubledBits)) offer(Doubled(t, &trial), kDoubledBits, trial);
    if (version == 4 && worth(kPairedBits)) offer(Paired(t, &trial), kPairedBits, trial);
    if (worth(kFullBits) || best == INFINITY) {
      Full(t, &trial);
      offer(Error(t, trial.pixels), kFullBits, trial);
      if (best == INFINITY) *c = trial;  // a pixel moved off the forbidden pair, past a tiny bound
    }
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

  // The one colour that serves the block best: a member, or the entry nearest
  // to the block's mean (in a gradient no member lies in the middle). Its error.
  uint32_t BestSolid(const uint8_t* t, const uint8_t* distinct, int n, Choice* c) {
    uint32_t best = UINT32_MAX;
    uint8_t pick = 0;
    auto consider = [&](uint8_t colour) {
      uint32_t e = 0;
      for (int i = 0; i < 16 && e < best; ++i) e += Distance(colour_[colour], colour_[t[i]]);
      if (e < best) best = e, pick = colour;
    };
    for (int k = 0; k < n; ++k) consider(distinct[k]);
    consider(Nearest(Mean(t, 0xFFFF)));
    Solid(pick, c);
    return best;
  }

  // The mean colour of the pixels whose bit is set in `which`.
  Rgb Mean(const uint8_t* t, uint32_t which) const {
    int r = 0, g = 0, b = 0, k = 0;
    for (int i = 0; i < 16; ++i) {
      if (!(which >> i & 1)) continue;
      r += colour_[t[i]].r;
      g += colour_[t[i]].g;
      b += colour_[t[i]].b;
      ++k;
    }
    if (k == 0) return Rgb{0, 0, 0};
    return Rgb{(r + k / 2) / k, (g + k / 2) / k, (b + k / 2) / k};
  }

  // The palette entry nearest to `colour`, looked up once per cell of 8
  // levels a side (the palette's own steps are 4 apart) and remembered for
  // the picture: good enough for a candidate, whose error is then measured.
  uint8_t Nearest(const Rgb& colour) {
    const int cell = (colour.r >> 3) << 10 | (colour.g >> 3) << 5 | (colour.b >> 3);
    uint16_t& known = cells_[cell];
    if (known == kUnknown) {
      const Rgb centre{(colour.r & ~7) + 4, (colour.g & ~7) + 4, (colour.b & ~7) + 4};
      uint32_t best = UINT32_MAX;
      for (int i = 0; i < 256; ++i) {
        const uint32_t d = Distance(centre, colour_[i]);
        if (d < best) best = d, known = static_cast<uint16_t>(i);
      }
    }
    return static_cast<uint8_t>(known);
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

  // Each pixel to the nearer of entries `a` and `b`: the error (UINT32_MAX
  // when they are one entry).
  uint32_t Split(const uint8_t* t, uint8_t a, uint8_t b, Choice* c) const {
    if (a == b) return UINT32_MAX;
    const uint8_t lo = std::min(a, b), hi = std::max(a, b);
    uint32_t error = 0;
    uint16_t pattern = 0;
    for (int i = 0; i < 16; ++i) {
      const uint32_t dl = Distance(colour_[t[i]], colour_[lo]), dh = Distance(colour_[t[i]], colour_[hi]);
      c->pixels[i] = dh < dl ? hi : lo;
      if (dh < dl) pattern = static_cast<uint16_t>(pattern | (1u << i));
      error += std::min(dl, dh);
    }
    c->type = BlockType::kMono;
    c->mono = vexw::MonoBlock{Pair(lo, hi), pattern};
    return error;
  }

  // Two colours for a block of more: seeds far apart, each pixel to the nearer,
  // each side's colour the member that serves its pixels best, or the entry
  // nearest to each side's mean (a gradient's two halves). The error, or
  // UINT32_MAX when no two colours were found.
  uint32_t BestMono(const uint8_t* t, const uint8_t* distinct, int n, Choice* c) {
    Rgb mean{0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      mean.r += colour_[t[i]].r;
      mean.g += colour_[t[i]].g;
      mean.b += colour_[t[i]].b;
    }
    mean = Rgb{mean.r / 16, mean.g / 16, mean.b / 16};
    // Worked over the distinct colours, each weighed by its pixels, with
    // their distances to each other taken once.
    int count[16] = {};
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < n; ++k)
        if (t[i] == distinct[k]) {
          ++count[k];
          break;
        }
    uint32_t apart[16][16];
    for (int j = 0; j < n; ++j) {
      apart[j][j] = 0;
      for (int k = 0; k < j; ++k) apart[j][k] = apart[k][j] = Distance(colour_[distinct[j]], colour_[distinct[k]]);
    }
    // Seeds: the colour farthest from the mean, and the one farthest from it.
    int a = 0, b = 0;
    uint32_t far = 0;
    for (int k = 0; k < n; ++k) {
      const uint32_t d = Distance(mean, colour_[distinct[k]]);
      if (d > far) far = d, a = k;
    }
    for (int k = 0; k < n; ++k)
      if (apart[a][k] > apart[a][b]) b = k;
    for (int round = 0; round < 2; ++round) {
      int next[2];
      bool to_b[16];
      for (int j = 0; j < n; ++j) to_b[j] = apart[j][b] < apart[j][a];
      for (int side = 0; side < 2; ++side) {
        uint32_t best = UINT32_MAX;
        next[side] = side ? b : a;
        for (int k = 0; k < n; ++k) {
          uint32_t e = 0;
          for (int j = 0; j < n; ++j)
            if (to_b[j] == (side == 1)) e += count[j] * apart[j][k];
          if (e < best) best = e, next[side] = k;
        }
      }
      a = next[0];
      b = next[1];
    }
    uint32_t error = Split(t, distinct[a], distinct[b], c);
    if (error == UINT32_MAX) return error;
    // The sides as split, each by its mean.
    const uint32_t high = c->mono.pattern, low = ~high & 0xFFFF;
    Choice other;
    const uint32_t by_means = Split(t, Nearest(Mean(t, low)), Nearest(Mean(t, high)), &other);
    if (by_means < error) {
      error = by_means;
      *c = other;
    }
    return error;
  }

  // Each 2x2 quarter one colour, exactly.
  bool TryDoubled(const uint8_t* t, Choice* c) {
    uint8_t q[4];
    for (int quarter = 0; quarter < 4; ++quarter) {
      const int top = (quarter >> 1) * 8 + (quarter & 1) * 2;
      if (t[top + 1] != t[top] || t[top + 4] != t[top] || t[top + 5] != t[top]) return false;
      q[quarter] = t[top];
    }
    MakeDoubled(q, c);
    return true;
  }

  // Each 2x2 quarter one colour: the member of the quarter nearest to the
  // rest, or the entry nearest to its mean. The error.
  uint32_t Doubled(const uint8_t* t, Choice* c) {
    uint8_t q[4];
    for (int quarter = 0; quarter < 4; ++quarter) {
      const int top = (quarter >> 1) * 8 + (quarter & 1) * 2;
      const uint8_t m[5] = {t[top], t[top + 1], t[top + 4], t[top + 5],
                            Nearest(Mean(t, 0x33u << top))};
      uint32_t best = UINT32_MAX;
      for (int k = 0; k < 5; ++k) {
        uint32_t e = 0;
        for (int i = 0; i < 4; ++i) e += Distance(colour_[m[k]], colour_[m[i]]);
        if (e < best) best = e, q[quarter] = m[k];
      }
    }
    MakeDoubled(q, c);
    return Error(t, c->pixels);
  }

  void MakeDoubled(uint8_t* q, Choice* c) {
    c->type = BlockType::kFull;
    c->mode = FullMode::kDoubled;
    // A: the top quarters (left low, right high); B: the bottom ones.
    c->full[0] = FullValue(q[0], &q[1]);
    c->full[1] = FullValue(q[2], &q[3]);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) c->pixels[4 * r + x] = q[(r >> 1) * 2 + (x >> 1)];
  }

  // Each pair of rows one row, exactly.
  bool TryPaired(const uint8_t* t, Choice* c) {
    if (std::memcmp(t, t + 4, 4) != 0 || std::memcmp(t + 8, t + 12, 4) != 0) return false;
    uint8_t rows[8];
    std::memcpy(rows, t, 4);
    std::memcpy(rows + 4, t + 8, 4);
    MakePaired(rows, c);
    return true;
  }

  // Each pair of rows one row: per column the top pixel (either serves the
  // two equally) or, when nearer to both, the entry nearest to their mean.
  // The error.
  uint32_t Paired(const uint8_t* t, Choice* c) {
    uint8_t rows[8];
    for (int pair = 0; pair < 2; ++pair)
      for (int x = 0; x < 4; ++x) {
        const int top = 8 * pair + x;
        const uint8_t a = t[top], b = t[top + 4];
        uint8_t pick = a;
        if (a != b) {
          const uint8_t m = Nearest(Mean(t, 0x11u << top));
          if (Distance(colour_[m], colour_[a]) + Distance(colour_[m], colour_[b]) < Distance(colour_[a], colour_[b]))
            pick = m;
        }
        rows[4 * pair + x] = pick;
      }
    MakePaired(rows, c);
    return Error(t, c->pixels);
  }

  // `rows`: the top row of each pair.
  void MakePaired(const uint8_t* rows, Choice* c) {
    c->type = BlockType::kFull;
    c->mode = FullMode::kPairedRows;
    for (int pair = 0; pair < 2; ++pair) {
      uint8_t row[4];
      std::memcpy(row, rows + 4 * pair, 4);
      // A then B; the row is lo(B) hi(B) lo(A) hi(A).
      c->full[2 * pair] = FullValue(row[2], &row[3]);
      c->full[2 * pair + 1] = FullValue(row[0], &row[1]);
      std::memcpy(c->pixels + 8 * pair, row, 4);
      std::memcpy(c->pixels + 8 * pair + 4, row, 4);
    }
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

  // Bits each form takes, about, in the trees a natural movie gets, past the
  // type value that starts a run (the run's length grows at little cost): a
  // solid run's colour is in its type value; a mono block takes a colour
  // pair and a pattern; full forms 2, 4 or 8 pairs.
  static constexpr double kRunBits = 5, kSkipBits = 0.2, kSolidBits = 3, kMonoBits = 20, kDoubledBits = 22,
                          kPairedBits = 42, kFullBits = 85;

  static constexpr uint32_t kStillBoundShare = 16;
  uint32_t bound_;
  double lambda_;
  int forbidden_;
  Rgb colour_[256];
  uint8_t nearest_[256] = {};
  uint16_t* cells_;
};

}  // namespace

namespace {

// The error a pixel may keep at `quality`, unrounded: on a log scale, every
// 8.4 steps down double it, from under one level of each component at 99 to
// some 48 at 0, so that quality 0 still allows what it always did (a size
// target or a read-ahead budget that quality 0 once met is met still).
double PixelErrorLimit(int quality) {
  quality = std::clamp(quality, 0, 100);
  return quality == 100 ? 0 : 2 * std::exp2((99 - quality) / 8.4);
}

}  // namespace

uint32_t PixelErrorBound(int quality) { return static_cast<uint32_t>(std::ceil(PixelErrorLimit(quality))); }

double BlockLambda(int quality) {
  // Worth spending a bit to take away a 64th of the error a pixel may keep
  // at this quality, over the block: a block at its bound is worth 64 more
  // bits than a perfect one, so a two-colour block wins over a flat one in a
  // gradient where the bound would allow either. Toward quality 0 it comes
  // back to a 16th (where it always was), so quality 0 still makes as small
  // a movie as it did and a size or busiest-second target it met is met.
  quality = std::clamp(quality, 0, 100);
  const double share = quality >= 32 ? 0.25 : 1 - 0.75 * quality / 32.0;
  return share * PixelErrorLimit(quality);
}

BlockCoder::BlockCoder(int version, uint32_t width, uint32_t height, int quality)
    : version_(version),
      width_(width),
      height_(height),
      block_bound_(static_cast<uint32_t>(16 * PixelErrorLimit(quality))),
      lambda_(BlockLambda(quality)) {}

namespace {

// Codes block rows [by0, by1) into `runs`, in raster order.
// Block rows coded apart, on whichever thread; a block's bits are judged
// from the block before it within its band only, so that the choices do not
// depend on how the bands are shared out.
constexpr uint32_t kBandRows = 8;

// A block whose target stays as it is for a few pictures is likely to stay
// for many more, and what the reader holds of it is then seen in each of
// them, while a better block is paid for once: where it comes to rest, when
// the four pictures after it are known to keep it still, else on the fourth
// picture that finds it still, its bits are worth an eighth. A still
// background so comes right once and costs nothing after (worked over where
// it comes to rest, the block coded there before it is not paid for in
// vain, and the pictures in between show it right), while blocks in motion,
// seen once, are judged as before. Only once: each later rework would pay
// its bits again. Not for fewer pictures: a block still for a moment only
// would pay for nothing, and the size target's sample (runs of four
// pictures) would count a rework in every run that the whole movie pays once.
constexpr int kStillPictures = BlockCoder::kStillAhead;
constexpr double kStillScale = 1 / 8.0;
// Still: no pixel's colour moved by more than a palette step on average (a
// new palette may shift it that much), summed over the block's 16.
constexpr uint32_t kStillMove = 16 * 16;

// `now_still`: per block, whether the target kept the colours of the picture
// before (StillBlocks; null: the picture before is unknown); `still`: per
// block, the pictures its target has stayed, updated; `settled`: per block,
// whether it was worked over since it came to rest, updated; `ahead`: per
// block, the pictures after this one known to keep it still (null: none
// known).
void CodeRows(int version, uint32_t width, const uint8_t* target, const uint8_t* now_still, uint8_t* still,
              uint8_t* settled, const uint8_t* ahead, uint8_t* held, bool write_all, bool exact, uint32_t by0,
              uint32_t by1, FrameContext* ctx, BlockStats* stats, vexw::FlatRuns* runs) {
  const uint32_t bw = width / 4;
  Choice before;
  for (uint32_t by = by0; by < by1; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t t[16], was[16];
      for (int r = 0; r < 4; ++r) {
        const size_t at = size_t{by * 4 + r} * width + bx * 4;
        std::memcpy(t + 4 * r, target + at, 4);
        std::memcpy(was + 4 * r, held + at, 4);
      }
      const size_t block = size_t{by} * bw + bx;
      uint8_t& age = still[block];
      if (now_still && now_still[block]) {
        if (age < 255) ++age;
      } else {
        age = 0;
        settled[block] = 0;
      }
      const bool rework = !settled[block] && age + (ahead ? ahead[block] : 0) >= kStillPictures;
      if (rework) settled[block] = 1;
      Choice c;
      ctx->Code(t, was, !write_all, exact, version, bx == 0 && by % kBandRows == 0 ? nullptr : &before,
                rework ? kStillScale : 1, &c);
      before = c;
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

uint16_t* BlockCoder::NearestCells(const vexw::Palette& palette, int worker) {
  if (cells_[0].empty() || palette != cells_palette_) {
    for (auto& c : cells_) c.assign(32768, kUnknown);
    cells_palette_ = palette;
  }
  return cells_[worker].data();
}

vexw::FrameRuns BlockCoder::CodeFrame(const uint8_t* target, const vexw::Palette& palette,
                                      std::vector<uint8_t>* held, bool write_all, bool exact) {
  vexw::FlatRuns runs;
  CodeFrame(target, palette, held, write_all, exact, &runs);
  return runs.ToRuns();
}

void BlockCoder::CodeFrame(const uint8_t* target, const vexw::Palette& palette, std::vector<uint8_t>* held,
                           bool write_all, bool exact, vexw::FlatRuns* runs, const uint8_t* ahead) {
  runs->clear();
  const uint32_t bh = height_ / 4;
  const size_t pixels = size_t{width_} * height_;
  // The picture before is known when this coder, or one sharing its
  // stillness, coded it and the reader holds what that left.
  Stillness& s = *stillness_;
  const bool follows = !write_all && s.last_target.size() == pixels && s.last_held == *held;
  const uint8_t* now_still = nullptr;
  if (follows) {
    now_still_.resize(pixels / 16);
    StillBlocks(s.last_target.data(), s.last_palette, target, palette, width_, height_, now_still_.data());
    now_still = now_still_.data();
  } else {
    s.still.assign(pixels / 16, 0);
    s.settled.assign(pixels / 16, 0);
  }
  uint8_t* still = s.still.data();
  uint8_t* settled = s.settled.data();
  uint8_t* h = held->data();
  // Small pictures, or one thread: every row here, in order.
  if (threads_ <= 1 || size_t{width_} * height_ < 65536) {
    FrameContext ctx(palette, block_bound_, lambda_, forbidden_full_, NearestCells(palette, 0));
    CodeRows(version_, width_, target, now_still, still, settled, ahead, h, write_all, exact, 0, bh, &ctx, &stats_,
             runs);
    adjusted_ += ctx.adjusted;
    Remember(target, palette, *held);
    return;
  }
  // Each block reads and writes only its own pixels, so bands of block rows
  // can be coded apart and their runs joined in order afterwards. Bands go
  // out one at a time: rows of skips are cheap, so halves would not balance.
  // The bands' runs are kept from picture to picture for their room.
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
      CodeRows(version_, width_, target, now_still, still, settled, ahead, h, write_all, exact, band * kBandRows,
               std::min(bh, (band + 1) * kBandRows), &w->ctx, &w->stats, &out);
    }
  };
  Worker mine{FrameContext(palette, block_bound_, lambda_, forbidden_full_, NearestCells(palette, 0)), {}};
  Worker other{FrameContext(palette, block_bound_, lambda_, forbidden_full_, NearestCells(palette, 1)), {}};
  vextools::OnTwoThreads([&](int t) { work(t ? &other : &mine); });
  for (uint32_t band = 0; band < bands; ++band) runs->Join(band_runs_[band]);
  for (const Worker* w : {&mine, &other}) {
    AddStats(&stats_, w->stats);
    adjusted_ += w->ctx.adjusted;
  }
  Remember(target, palette, *held);
}

void StillBlocks(const uint8_t* before, const vexw::Palette& before_palette, const uint8_t* now,
                 const vexw::Palette& palette, uint32_t width, uint32_t height, uint8_t* still) {
  Rgb was[256], is[256];
  for (int i = 0; i < 256; ++i) {
    was[i] = Rgb{before_palette[3 * i], before_palette[3 * i + 1], before_palette[3 * i + 2]};
    is[i] = Rgb{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
  }
  const uint32_t bw = width / 4;
  for (uint32_t by = 0; by < height / 4; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint32_t moved = 0;
      for (uint32_t r = 0; r < 4; ++r) {
        const size_t at = size_t{by * 4 + r} * width + bx * 4;
        for (int x = 0; x < 4; ++x) moved += Distance(is[now[at + x]], was[before[at + x]]);
      }
      still[size_t{by} * bw + bx] = moved <= kStillMove;
    }
}

void BlockCoder::Remember(const uint8_t* target, const vexw::Palette& palette, const std::vector<uint8_t>& held) {
  stillness_->last_target.assign(target, target + held.size());
  stillness_->last_palette = palette;
  stillness_->last_held = held;
}

}  // namespace vexenc
