/*
 * Codes pictures given as palette indices so that they decode to exactly those indices. Each Add
 * or AddRing codes one frame at quality 100 over the picture the reader will hold, stores its runs
 * in a spill file and counts the values each word tree will need. Finish picks the trees from
 * those counts, and Code reads the runs back from the spill to make each frame's VideoData. The
 * calls must come in the order Open, Add (and at most then AddRing), Finish, Code.
 */
#include "encoder/encode_indexed.h"

#include "common/fail.h"
#include "encoder/encode_spill.h"

namespace vexenc {

using vextools::Fail;

struct ExactVideo::State {
  int version;
  BlockCoder coder;
  std::vector<uint8_t> held, first;
  vexw::FlatRuns runs;
  RunSpill spill;
  vexw::VideoTreeCounter counter;
  vexw::VideoTrees trees;
  vexw::Palette unused_palette{};  // an exact coding compares indices, never colours
  bool finished = false;

  // The held picture starts as all zero indices, one byte per pixel, and each coded frame updates
  // it to what the reader will show.
  State(int v, uint32_t w, uint32_t h) : version(v), coder(v, w, h, 100), counter(v) {
    held.assign(size_t{w} * h, 0);
  }

  bool Code(const uint8_t* target, bool write_all, std::string* why) {
    coder.CodeFrame(target, unused_palette, &held, write_all, true, &runs);
    // The spill gets the runs before the counter; a failure in either ends the frame.
    return spill.Append(runs, why) && counter.Add(runs, why);
  }
};

ExactVideo::ExactVideo(int version, uint32_t width, uint32_t height) : s_(new State(version, width, height)) {
  s_->coder.SetThreads(1);
}

ExactVideo::~ExactVideo() = default;

bool ExactVideo::Open(std::string* why) { return s_->spill.Open(why); }

bool ExactVideo::Add(const uint8_t* indices, std::string* why) {
  // An empty spill marks the first picture: it writes every block, and the picture held after it
  // becomes the ring frame's target.
  const bool first = s_->spill.frames() == 0;
  if (!s_->Code(indices, first, why)) return false;
  if (first) s_->first = s_->held;
  return true;
}

bool ExactVideo::AddRing(std::string* why) {
  if (s_->first.empty()) return Fail(why, "a ring frame needs a picture to return to");
  // The copy is coded with no forced blocks, so only blocks that differ from the last picture are
  // written.
  const std::vector<uint8_t> first = s_->first;
  return s_->Code(first.data(), false, why);
}

bool ExactVideo::Finish(std::string* why) {
  std::vector<uint64_t> type, colour, pattern, full;
  s_->counter.Occurrences(&type, &colour, &pattern, &full);
  // The reader takes as its branch marker the smallest value no leaf holds
  // (0 never counts: recent-value leaves read as 0).
  bool marker = false;
  // Scans 1 to 65535 for a value that none of the four trees uses.
  for (uint32_t v = 1; v < 65536 && !marker; ++v) marker = !type[v] && !colour[v] && !pattern[v] && !full[v];
  if (!marker)
    return Fail(why, "the pictures use every pair of colour indices, so no coding can reproduce them exactly");
  if (!s_->counter.Finish(&s_->trees, why)) return false;
  // Every tree's table must stay within 0x7FFFFFF0 bytes.
  for (const vexw::WordTreeEncoder* t : {&s_->trees.pattern, &s_->trees.colour, &s_->trees.full, &s_->trees.type})
    if (t->TreeTableSize() > 0x7FFFFFF0u) return Fail(why, "a Huffman tree is too large");
  s_->finished = true;
  return true;
}

bool ExactVideo::Code(const vexw::FrameSink& sink, std::string* why) {
  if (!s_->finished) return Fail(why, "the trees have not been chosen");
  const RunSpill& spill = s_->spill;
  // Frame i's runs are read into the scratch buffer, and the caller is pointed at that buffer.
  const vexw::FlatFrameSource source = [&](size_t i, vexw::FlatRuns* scratch, const vexw::FlatRuns** r,
                                           std::string* problem) {
    *r = scratch;
    return spill.Read(i, scratch, problem);
  };
  // The frame count comes from the spill, so a ring frame added by AddRing is coded last.
  return vexw::CodeVideoFrames(s_->version, s_->trees, spill.frames(), source, sink, why);
}

const vexw::VideoTrees& ExactVideo::trees() const { return s_->trees; }
size_t ExactVideo::frames() const { return s_->spill.frames(); }
const BlockStats& ExactVideo::stats() const { return s_->coder.stats(); }

}  // namespace vexenc
