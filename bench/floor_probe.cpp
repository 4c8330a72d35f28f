/*
 * Copies each decoded frame's video bytes with the tree schedule of its codes, found by
 * EntropyFloor::Schedule, then replays EntropyFloor::Run over all kept frames. The tables are
 * built once from the movie's trees in the constructor; Record and Run do nothing useful unless
 * that succeeded.
 */
#include "floor_probe.h"

#include <vector>

#include <vex/vex.h>

#include "movie/decode_target.h"
#include "entropy_floor.h"

namespace {
// One frame as the floor loop sees it: its video data (with the spare bytes a
// reader may touch) and the tree of each code.
struct FloorFrame {
  std::vector<uint8_t> data;
  uint32_t bytes = 0;
  std::vector<uint8_t> order;
};
}  // namespace

struct FloorProbe::State {
  EntropyFloor floor;
  bool usable = false;
  uint64_t symbols = 0;
  std::vector<FloorFrame> recorded;
};

FloorProbe::FloorProbe(const Vex* vex) : s_(new State) {
  // False when the movie has no trees or Build rejects them; Record then keeps nothing and Run
  // returns 0.
  s_->usable = vex->Trees && s_->floor.Build(vex->Trees);
}

FloorProbe::~FloorProbe() = default;

bool FloorProbe::usable() const { return s_->usable; }

uint64_t FloorProbe::symbols() const { return s_->symbols; }

void FloorProbe::Record(Vex* vex) {
  if (!s_->usable) return;
  // Reads the block count from the decode target, so a target must be set before Record.
  const uint32_t blocks = vex->Target->BlocksPerRow * vex->Target->BlockRows;
  const bool vxl4 = vex->Magic[3] == '4';
  FloorFrame f;
  f.bytes = vex->VideoData ? vex->VideoBytes : 0;
  f.data.assign(vex->VideoData, vex->VideoData + f.bytes);
  // Eight zero bytes past the video give the reader spare bytes to touch near the end.
  f.data.resize(f.bytes + 8, 0);
  EntropyFloor::Schedule(vex->Trees, f.data.data(), f.bytes, blocks, vxl4, &f.order);
  s_->symbols += f.order.size();
  s_->recorded.push_back(std::move(f));
}

uint32_t FloorProbe::Run() const {
  uint32_t sink = 0;
  for (const FloorFrame& f : s_->recorded) sink += s_->floor.Run(f.data.data(), f.bytes, f.order.data(), f.order.size());
  return sink;
}
