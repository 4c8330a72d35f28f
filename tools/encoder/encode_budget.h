// Holding a movie's busiest second to a budget: a replacement for a game's
// movie must read no more in any second than the movie it replaces, or it
// may stall where the old one played. The size target's search does the work
// (see EncodeToSize): with a limit it lowers the quality of each second that
// is over it, the busiest first, and encodes again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"
#include "encoder/encode_rate.h"

namespace vexenc {

// Encodes at `settings->quality`, or at the quality that meets `target_bytes`
// when it is not 0, with the busiest second held to `limit` bytes where
// lowering the quality of busy seconds can hold it. `settings` gets the
// per-picture qualities used. False only when encoding fails.
bool EncodeWithinBudget(const IndexedVideo& video, const std::vector<SoundTrack>& tracks, uint32_t limit,
                        uint64_t target_bytes, MovieSettings* settings, EncodedMovie* movie, RateResult* result,
                        std::string* why, const ProgressFn& progress = nullptr, const MovieWriteAt& write = nullptr,
                        const Requantize& richer = nullptr);

// What the budget came to, for the report.
struct BudgetOutcome {
  uint32_t limit = 0;      // 0: no budget
  uint32_t busiest = 0;    // the new movie's busiest second
  bool held = true;
  int lowered_seconds = 0;  // busy seconds whose quality was lowered
  bool at_lowest = false;   // not held, and the busiest second is already at quality 0
};

// `busiest_frame` is 1-based, as the player counts it.
BudgetOutcome JudgeBudget(uint32_t limit, uint32_t busiest_bytes, uint32_t busiest_frame, int lowered_seconds,
                          const MovieSettings& settings, size_t frames);

}  // namespace vexenc
