// Nearest palette colour for `vex encode`: which entry of a fixed palette a
// pixel maps to, by squared RGB distance, the lowest index on a tie.
//
// ColourGrid answers from a grid over the colour cube: each cell (4 x 4 x 4
// values) lists, once it is first asked, the few entries that can be nearest
// to some colour inside it, so a pixel is compared with those alone. A cell's
// list is drawn from that of the coarser cell (8 x 8 x 8) around it, which is
// drawn from the whole palette. Pictures repeat their colours (smooth areas,
// what moved), so the grid also keeps a table of recent answers. One grid
// serves every thread that maps with its palette: a cell is built once, by
// whichever thread asks first, and an answer found by one thread serves all.
// NearestColour is one thread's way into a grid. Its answers are
// NearestBrute's, index for index.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "writer/palette_encoder.h"

namespace vexenc {

// The plain search over the first `colours` entries (at least one).
uint8_t NearestBrute(const vexw::Palette& palette, int colours, int r, int g, int b);

class ColourGrid {
 public:
  ColourGrid(const vexw::Palette& palette, int colours);
  ColourGrid(const ColourGrid&) = delete;
  ColourGrid& operator=(const ColourGrid&) = delete;

  static constexpr int kBits = 6, kShift = 8 - kBits;
  static constexpr uint32_t kOnly = 0x80000000u;  // a cell with one candidate holds its index

  // The cell of a colour.
  static uint32_t CellOf(int r, int g, int b) {
    return uint32_t(r >> kShift) << (2 * kBits) | uint32_t(g >> kShift) << kBits | uint32_t(b >> kShift);
  }
  // The cell's candidates: kOnly | index when there is one, else where its
  // list is (see List). Safe from any thread.
  uint32_t Cell(uint32_t cell) {
    const uint32_t at = cells_[cell].load(std::memory_order_acquire);
    return at != kUnbuilt ? at : Build(cell);
  }
  // A list: count - 1, then (index, r, g, b) per candidate, in index order.
  const uint8_t* List(uint32_t at) const { return chunks_[at >> kChunkBits].get() + (at & kChunkMask); }

  int colours() const { return colours_; }
  const vexw::Palette& palette() const { return palette_; }

  // The recent answers, more of them than a small table holds: by colour,
  // where the colour is scrambled one to one and splits into the table slot
  // and a tag kept in the entry with the answer. An entry is 0x8000 | tag << 8
  // | index, 0 for none yet; threads read and write entries whole, so an
  // entry is always one that some thread wrote.
  static constexpr int kTagBits = 6;  // 2^18 entries of 2 bytes
  std::atomic<uint16_t>& Recent(uint32_t slot) { return recent_[slot]; }

 private:
  static constexpr uint32_t kUnbuilt = UINT32_MAX;
  // Lists are kept in chunks that never move, so a thread may read one while
  // another adds more.
  static constexpr int kChunkBits = 20;
  static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;
  static constexpr size_t kMaxChunks = size_t{1} << (31 - kChunkBits);

  uint32_t Build(uint32_t cell);
  // Copies a list into the chunks (under build_); where it went.
  uint32_t Keep(const uint8_t* list, size_t size);
  // The candidates among `from` (count - 1, then (index, r, g, b) each) for
  // the cell of `bits` bits per component, appended to `lists`.
  static void BuildList(uint32_t cell, int bits, const uint8_t* from, std::vector<uint8_t>* lists);

  vexw::Palette palette_;
  int colours_;
  std::unique_ptr<std::atomic<uint32_t>[]> cells_, coarse_;
  std::unique_ptr<std::atomic<uint16_t>[]> recent_;
  std::vector<uint8_t> all_;
  std::mutex build_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // kMaxChunks slots, filled as needed
  size_t chunk_count_ = 0, chunk_used_ = 0;
};

// One thread's searches in a grid, its own or one shared with other threads
// (which must outlive it).
class NearestColour {
 public:
  NearestColour(const vexw::Palette& palette, int colours);
  explicit NearestColour(ColourGrid* shared);

  uint8_t Find(int r, int g, int b) {
    const uint32_t h = ((uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b)) * 0x9E3779B1u) & 0xFFFFFF;
    std::atomic<uint16_t>& entry = grid_->Recent(h >> ColourGrid::kTagBits);
    const uint16_t tag = static_cast<uint16_t>(0x8000 | (h & ((1u << ColourGrid::kTagBits) - 1)) << 8);
    const uint16_t seen = entry.load(std::memory_order_relaxed);
    if ((seen & 0xFF00) == tag) return static_cast<uint8_t>(seen);
    const uint8_t found = Search(r, g, b);
    entry.store(static_cast<uint16_t>(tag | found), std::memory_order_relaxed);
    return found;
  }

  int colours() const { return grid_->colours(); }
  const vexw::Palette& palette() const { return grid_->palette(); }

 private:
  // Kept out of line: most colours are answered from the table, and Find
  // stays small enough to sit in the caller's loop.
  uint8_t Search(int r, int g, int b);

  std::unique_ptr<ColourGrid> own_;
  ColourGrid* grid_;
};

}  // namespace vexenc
