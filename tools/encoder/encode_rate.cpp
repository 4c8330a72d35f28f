#include "encoder/encode_rate.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include <vex/vex.h>

#include "encoder/encode_spill.h"

namespace vexenc {
namespace {

// Stop searching once the size lands this close below the target, aiming
// between the two.
constexpr double kGoodEnough = 0.96;
constexpr double kTolerance = 0.95;
constexpr double kAim = 0.98;
// Trials after the one at full quality, and the levels over which the size
// halves, about, for a first guess.
constexpr int kSteps = 10;
constexpr double kLevelsPerHalving = 7;
// The guesses are first sought on a sample of the movie: runs of kSampleRun
// pictures, one run every kSampleEvery pictures (every kSampleEveryLong from
// kSampleLong pictures on: five runs or more then tell the movie as well,
// and each trial costs half), when the movie has at least kSampleMin
// pictures; kSampleTrials trials at most.
constexpr size_t kSampleRun = 4, kSampleEvery = 16, kSampleMin = 64;
constexpr size_t kSampleEveryLong = 32, kSampleLong = 128;
constexpr int kSampleTrials = 4;
// Near the top of the scale a natural movie's size halves over some 30
// levels: the sample's first guess.
constexpr double kSampleLevelsPerHalving = 30;
// While no sample trial is within the target, the next steps down by the
// slope of the last two, at most this many times the rule of
// kLevelsPerHalving: a sample's trial is cheap, and some movies' sizes hardly
// move over the top half of the scale (a zooming fractal, noise), where
// smaller steps would leave the movie's own trials to walk the rest.
constexpr double kSampleStepCap = 6;
// Rounds of lowering a too busy second, and by how much each time.
constexpr int kRounds = 8;
constexpr int kCutStep = 20;
constexpr int kLimitRounds = 40;

// The busiest second as the player computes it when it opens the movie.
struct Busiest {
  uint32_t bytes = 0, first = 0;  // first: 0-based frame
  uint64_t total = 0;
};

// A trial movie, kept in a temporary file: a long movie's trials would not fit
// in memory.
struct Trial {
  EncodedMovie movie;
  std::unique_ptr<SpillFile> file;
};

bool FindBusiest(const Trial& trial, Busiest* out, std::string* why) {
  const int fd = trial.file->fd();
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    if (why) *why = std::string("the encoded movie cannot be read back: ") + std::strerror(errno);
    return false;
  }
  Vex* vex = VexOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(fd)), OPEN_NO_LATE_SKIP | OPEN_OS_HANDLE, -1);
  if (!vex) {
    if (why) *why = "the encoded movie does not open";
    return false;
  }
  out->bytes = vex->BusiestSecondBytes;
  out->first = vex->BusiestSecondFrame - 1;
  out->total = vex->TotalFrameBytes;
  VexClose(vex);
  return true;
}

// Runs of pictures spread over the movie, to be coded alone: what each level
// costs them tells, scaled, what it costs the movie.
struct Sample {
  IndexedVideo video;
  std::vector<size_t> picked;  // the movie's picture for each of the sample's
};

void MakeSample(const IndexedVideo& video, Sample* out) {
  const size_t n = video.frames.size();
  out->video.width = video.width;
  out->video.height = video.height;
  out->video.palettes = video.palettes;
  const size_t every = n >= kSampleLong ? kSampleEveryLong : kSampleEvery;
  for (size_t start = every / 2; start < n; start += every)
    for (size_t i = start; i < std::min(n, start + kSampleRun); ++i) {
      out->picked.push_back(i);
      out->video.frames.push_back({{}, video.frames[i].palette});
    }
  const std::vector<size_t>& picked = out->picked;
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  out->video.load = [&video, &picked, buffer](size_t f, uint8_t* to, std::string* why) {
    const uint8_t* from = FrameIndices(video, picked[f], buffer.get(), why);
    if (!from) return false;
    std::memcpy(to, from, size_t{video.width} * video.height);
    return true;
  };
}

}  // namespace

std::vector<uint8_t> FrameQualities(double level, const std::vector<int>& cut) {
  level = std::clamp(level, 0.0, 100.0);
  const int whole = static_cast<int>(std::floor(level));
  const double part = level - whole;
  std::vector<uint8_t> q(cut.size());
  for (size_t i = 0; i < q.size(); ++i) {
    // Picture i gets one more when the running sum of the fraction steps
    // over a whole number at it: part x n pictures get the higher quality.
    const bool up = std::floor((i + 1) * part) > std::floor(i * part);
    q[i] = static_cast<uint8_t>(std::clamp(whole + (up ? 1 : 0) - cut[i], 0, 100));
  }
  return q;
}

bool EncodeToSize(const IndexedVideo& video, const std::vector<SoundTrack>& tracks, uint64_t target_bytes,
                  MovieSettings* settings, EncodedMovie* movie, RateResult* result, std::string* why,
                  const ProgressFn& progress, const MovieWriteAt& write, const Requantize& richer) {
  *result = RateResult{};
  const IndexedVideo* source = &video;  // richer palettes may replace it
  const size_t n = video.frames.size();
  const uint32_t period = FramePeriod(settings->frame_rate);
  const uint32_t fps = period ? std::max<uint32_t>(1, 100000 / period) : 100000;
  std::vector<int> cut(n, 0);
  auto encode = [&](double level, Trial* out) {
    settings->frame_quality = FrameQualities(level, cut);
    ++result->passes;
    if (progress) progress("size target", static_cast<uint64_t>(result->passes), 0);
    out->file.reset(new SpillFile);
    if (!out->file->Open(1, why)) return false;
    SpillFile* file = out->file.get();
    std::string problem;
    const bool ok = EncodeMovie(*source, tracks, *settings, &out->movie, why, nullptr,
                                [&](uint64_t at, const uint8_t* data, size_t size) {
                                  return file->WriteBytes(at, data, size, &problem);
                                });
    if (!ok && !problem.empty() && why) *why = problem;
    return ok;
  };
  Trial best, trial;
  std::unique_ptr<Sample> sample;
  const IndexedVideo* sample_of = nullptr;
  std::vector<std::pair<double, double>> estimates;  // the sample's: level, log of the movie's size
  double best_level = 0;
  std::vector<int> best_cut = cut;  // the cuts `best` was made with
  // A busiest-second limit may need a second lowered all the way, and then
  // the next busiest: more rounds.
  const uint32_t limit = settings->busiest_second_limit;
  const int rounds = limit ? kLimitRounds : kRounds;
  // The top is the quality asked for (100 unless one was).
  const double top = std::clamp(settings->quality, 0, 100);
  for (int round = 0; round < rounds; ++round) {
    // Lowering a busy second only shrinks the movie, so the level found in
    // the round before is still within the target: the search starts there.
    // The top quality first: at 100 it is the quickest trial (no lossy
    // choices), and the target may lie above it.
    if (!encode(top, &trial)) return false;
    if (trial.movie.size <= target_bytes) {
      if (round == 0) result->largest = trial.movie.size;
      best = std::move(trial);
      best_level = top;
      best_cut = cut;
      // Room above full quality: more palettes lower the error there, while
      // they fit. Richer is not always better (a palette per picture can cost
      // more indices than it saves error), so each is judged by its error.
      if (round == 0 && richer && top >= 100 && best.movie.size < kGoodEnough * target_bytes) {
        Requantized given;
        if (!richer(0, &given, why)) return false;
        double least = given.error;
        const IndexedVideo* chosen = &video;
        auto attempt = [&](double level, bool* fits) {
          Requantized r;
          if (!richer(level, &r, why)) return false;
          source = r.video;
          if (!encode(top, &trial)) return false;
          *fits = trial.movie.size <= target_bytes;
          if (*fits && r.error < least) {
            least = r.error;
            chosen = r.video;
            best = std::move(trial);
            result->richer = level;
          }
          return true;
        };
        // Level 1 (a palette for every picture) only where the middle fits;
        // halfway down where it does not.
        bool fits = false;
        if (!attempt(0.5, &fits)) return false;
        if (!(fits ? attempt(1, &fits) : attempt(0.25, &fits))) return false;
        source = chosen;  // for the busiest-second rounds
      }
    } else {
      // The quality scale is even in the logarithm of the size, so the
      // level is found by false position on log size between a level below
      // the target and one above it; the first guess takes the size to halve
      // every kLevelsPerHalving levels.
      const double floor = best_level;
      double lo = floor, hi = top;
      double lo_log = 0, hi_log = std::log(double(trial.movie.size));
      bool have_lo = false;
      double above = top, above_log = hi_log;  // the trial before, while all are above the target
      const double want = std::log(kAim * double(target_bytes));
      double guess = std::clamp(top - kLevelsPerHalving * (hi_log - want) / std::log(2.0), floor, std::max(floor, top - 1));
      // A long movie's first guess comes from its sample, whose trials cost
      // a fraction of the movie's: the size at a level is the movie's at the
      // top with its pictures' bytes scaled as the sample's are.
      if (n >= kSampleMin && top > floor) {
        if (!sample || sample_of != source) {
          sample.reset(new Sample);
          MakeSample(*source, sample.get());
          sample_of = source;
        }
        MovieSettings alone = *settings;
        alone.keep_held = false;
        alone.ring_frame = false;
        const MovieWriteAt discard = [](uint64_t, const uint8_t*, size_t) { return true; };
        auto sample_bytes = [&](double level, double* bytes) {
          const std::vector<uint8_t> q = FrameQualities(level, cut);
          alone.frame_quality.clear();
          for (size_t i : sample->picked) alone.frame_quality.push_back(q[i]);
          EncodedMovie m;
          ++result->sample_passes;
          if (!EncodeMovie(sample->video, {}, alone, &m, why, nullptr, discard)) return false;
          // The first picture of each run only sets up the one after it:
          // it is coded against another run's last.
          uint64_t counted = 0;
          for (size_t k = 0; k < m.frame_video_bytes.size(); ++k)
            if (k % kSampleRun != 0) counted += m.frame_video_bytes[k];
          *bytes = double(std::max<uint64_t>(1, counted));
          return true;
        };
        double at_top = 0;
        if (!sample_bytes(top, &at_top)) return false;
        const double fixed = double(trial.movie.size - trial.movie.video_bytes);
        const double scale = double(trial.movie.video_bytes) / at_top;
        estimates.clear();
        auto estimate = [&](double level, double* log_size) {
          double bytes = 0;
          if (!sample_bytes(level, &bytes)) return false;
          *log_size = std::log(fixed + scale * bytes);
          return true;
        };
        // False position on the estimate, as below on the movie itself; the
        // movie's own trials correct what is left.
        guess = std::clamp(top - kSampleLevelsPerHalving * (hi_log - want) / std::log(2.0), floor,
                           std::max(floor, top - 1));
        double s_lo = floor, s_hi = top, s_lo_log = 0, s_hi_log = hi_log;
        bool s_have_lo = false;
        for (int k = 0; k < kSampleTrials; ++k) {
          double got = 0;
          if (!estimate(guess, &got)) return false;
          estimates.push_back({guess, got});
          if (std::fabs(got - want) < 0.02) break;
          const double above = s_hi, above_log = s_hi_log;
          if (got <= want) {
            s_lo = guess, s_lo_log = got, s_have_lo = true;
          } else {
            if (guess <= floor) break;
            s_hi = guess, s_hi_log = got;
          }
          if (s_hi - s_lo < 0.05) break;
          if (s_have_lo) {
            guess = s_lo + (s_hi - s_lo) * std::clamp((want - s_lo_log) / (s_hi_log - s_lo_log), 0.05, 0.95);
          } else {
            const double slope = (above_log - got) / std::max(1e-6, above - guess);
            const double rule = kLevelsPerHalving * (got - want) / std::log(2.0) + 1;
            const double by = slope > 0 ? (got - want) / slope : 3 * rule;
            guess = std::max(floor, guess - std::clamp(by, rule, kSampleStepCap * rule));
          }
        }
      }
      for (int step = 0; step < kSteps; ++step) {
        if (!encode(guess, &trial)) return false;
        const double got = std::log(double(trial.movie.size));
        if (trial.movie.size <= target_bytes) {
          lo = guess;
          lo_log = got;
          have_lo = true;
          best = std::move(trial);
          best_level = guess;
          best_cut = cut;
          if (best.movie.size >= kGoodEnough * target_bytes) break;
        } else {
          if (guess <= floor) {
            // Over the target at the lowest level there is (in a later round
            // the one before stands).
            if (round == 0) {
              result->smallest = trial.movie.size;
              best = std::move(trial);
              best_level = floor;
              best_cut = cut;
            }
            break;
          }
          hi = guess;
          hi_log = got;
        }
        if (hi - lo < 0.01) break;
        if (step == 0 && estimates.size() >= 2) {
          // The sample's estimates, moved by how far this trial was off
          // (from the estimate at its level, along the line through the two
          // estimates nearest that level): along the line through the two
          // nearest the aim.
          using Estimate = std::pair<double, double>;  // level, log size
          // Puts the two estimates whose `by` is nearest `to` first.
          auto nearest_two = [&](double Estimate::*by, double to) {
            std::sort(estimates.begin(), estimates.end(), [&](const Estimate& x, const Estimate& y) {
              return std::fabs(x.*by - to) < std::fabs(y.*by - to);
            });
          };
          // At `x` on the line through (x0, y0) and (x1, y1).
          auto along = [](double x0, double y0, double x1, double y1, double x) {
            return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
          };
          nearest_two(&Estimate::first, guess);
          const Estimate& p = estimates[0];
          const Estimate& q = estimates[1];
          const double here = p.first == q.first ? p.second : along(p.first, p.second, q.first, q.second, guess);
          const double aim = want - (got - here);
          nearest_two(&Estimate::second, aim);
          const Estimate& a = estimates[0];
          const Estimate& b = estimates[1];
          double next = -1;
          if (a.first != b.first && (b.second - a.second) / (b.first - a.first) > 0)
            next = along(a.second, a.first, b.second, b.first, aim);
          if (next > lo && next < hi && next != guess) {
            guess = next;
            continue;
          }
        }
        if (have_lo) {
          // Kept off the ends, so that every trial narrows the range.
          guess = lo + (hi - lo) * std::clamp((want - lo_log) / (hi_log - lo_log), 0.05, 0.95);
        } else {
          // Nothing within the target yet: further down, by the slope of the
          // last two trials but no less than the rule above and no more than
          // three times it; to the lowest level for the last trial.
          const double rule = kLevelsPerHalving * (got - want) / std::log(2.0) + 1;
          const double slope = (above_log - got) / (above - guess);
          const double by = slope > 0 ? (got - want) / slope : 3 * rule;
          above = guess;
          above_log = got;
          guess = std::max(floor, guess - std::clamp(by, rule, 3 * rule));
          if (step + 2 >= kSteps) guess = floor;
        }
      }
      if (result->smallest || !have_lo) break;  // nothing better than the round before
    }
    // The busiest second against the ring the player will give this movie.
    Busiest b;
    if (!FindBusiest(best, &b, why)) return false;
    const ReadAhead ra = PlayerReadAhead(b.bytes, b.total, period);
    // A ring smaller than an average second (a movie under four seconds: the
    // ring is a quarter of it) cannot be helped by moving bytes between seconds.
    if (limit ? b.bytes <= limit
              : ra.fits || b.first == 0 || double(ra.ring_bytes) * period * n < double(b.total) * 100000)
      break;
    // Too busy: lower that second's quality and search again.
    bool lowered = false;
    for (size_t i = b.first; i < std::min<size_t>(n, size_t{b.first} + fps); ++i) {
      lowered = lowered || cut[i] < 100;
      cut[i] = std::min(100, cut[i] + kCutStep);
    }
    if (!lowered) break;
    ++result->capped_seconds;
  }
  settings->frame_quality = FrameQualities(best_level, best_cut);
  result->level = best_level;
  result->reached = best.movie.size <= target_bytes && best.movie.size >= kTolerance * target_bytes;
  *movie = std::move(best.movie);
  // The chosen trial, a piece at a time.
  std::vector<uint8_t> piece(size_t{1} << 20);
  if (!write) movie->bytes.resize(static_cast<size_t>(movie->size));
  for (uint64_t at = 0; at < movie->size; at += piece.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), movie->size - at));
    uint8_t* to = write ? piece.data() : movie->bytes.data() + at;
    if (!best.file->ReadBytes(at, to, n, why)) return false;
    if (write && !write(at, to, n)) {
      if (why) *why = "writing the movie failed";
      return false;
    }
  }
  return true;
}

}  // namespace vexenc
