/*
 * Runs the size search with a busiest-second limit placed in the settings, and afterwards judges
 * whether that limit held, for the report. JudgeBudget only reads the numbers an encode already
 * returned.
 */
#include "encoder/encode_budget.h"

#include <algorithm>
#include <limits>

namespace vexenc {

bool EncodeWithinBudget(const IndexedVideo& video, const std::vector<SoundTrack>& tracks, uint32_t limit,
                        uint64_t target_bytes, MovieSettings* settings, EncodedMovie* movie, RateResult* result,
                        std::string* why, const ProgressFn& progress, const MovieWriteAt& write,
                        const Requantize& richer) {
  settings->busiest_second_limit = limit;
  // No size target: any size will do, so the search stays at the quality asked.
  const uint64_t target = target_bytes ? target_bytes : std::numeric_limits<uint64_t>::max();
  // Richer palettes only ever answer a size target.
  return EncodeToSize(video, tracks, target, settings, movie, result, why, progress, write,
                      target_bytes ? richer : nullptr);
}

BudgetOutcome JudgeBudget(uint32_t limit, uint32_t busiest_bytes, uint32_t busiest_frame, int lowered_seconds,
                          const MovieSettings& settings, size_t frames) {
  BudgetOutcome o;
  o.limit = limit;
  o.busiest = busiest_bytes;
  o.lowered_seconds = lowered_seconds;
  // A limit of 0 means no budget, so it always holds.
  o.held = limit == 0 || busiest_bytes <= limit;
  if (o.held) return o;
  const uint32_t period = FramePeriod(settings.frame_rate);
  // At least one picture per second; with a zero period every picture counts.
  const size_t fps = period ? std::max<uint32_t>(1, 100000 / period) : frames;
  // The 1-based busiest frame becomes a 0-based start; 0 also starts at the first picture.
  const size_t first = busiest_frame ? busiest_frame - 1 : 0;
  o.at_lowest = true;
  // True only when every picture from the busiest one through one second on has quality 0;
  // pictures past frame_quality take settings.quality.
  for (size_t i = first; i < std::min(frames, first + fps); ++i) {
    const int q = i < settings.frame_quality.size() ? settings.frame_quality[i] : settings.quality;
    if (q > 0) o.at_lowest = false;
  }
  return o;
}

}  // namespace vexenc
