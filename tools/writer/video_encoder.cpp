#include "writer/video_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "common/fail.h"
#include "common/pipe_worker.h"

namespace vexw {
namespace {

using vextools::Fail;

// Whether a block of this type, solid colour and full-block mode joins the
// run `last` (a BlockRun or a FlatRun) instead of starting one.
template <typename Run>
bool Joins(const Run& last, BlockType type, uint8_t colour, FullMode mode) {
  return last.type == type && (type != BlockType::kSolid || last.colour == colour) &&
         (type != BlockType::kFull || last.mode == mode);
}

// A run holds the block data its type and length call for (`mono` blocks,
// `full` values).
bool CheckRun(int version, BlockType type, FullMode mode, uint32_t length, size_t mono, size_t full,
              std::string* error) {
  if (length == 0) return Fail(error, "block run of length 0");
  if (type == BlockType::kMono && mono != length)
    return Fail(error, "mono run needs one colour pair and pattern per block");
  if (type == BlockType::kFull) {
    if (version != 4 && mode != FullMode::kNormal)
      return Fail(error, "only version 4 movies have short full-block modes");
    if (full != size_t{length} * FullValuesPerBlock(mode))
      return Fail(error, "full run has the wrong number of values");
  }
  return true;
}

bool Check(int version, const FrameRuns& runs, std::string* error) {
  for (const BlockRun& run : runs)
    if (!CheckRun(version, run.type, run.mode, run.length, run.mono.size(), run.full.size(), error)) return false;
  return true;
}

bool Check(int version, const FlatRuns& frame, std::string* error) {
  size_t mono = 0, full = 0;
  for (const FlatRun& run : frame.runs) {
    if (run.type > BlockType::kSolid) return Fail(error, "block run of no known type");
    const size_t values = size_t{run.length} * FullValuesPerBlock(run.mode);
    if (!CheckRun(version, run.type, run.mode, run.length, run.length, values, error)) return false;
    if (run.type == BlockType::kMono) mono += run.length;
    if (run.type == BlockType::kFull) full += values;
  }
  if (mono != frame.mono.size()) return Fail(error, "mono runs need one colour pair and pattern per block");
  if (full != frame.full.size()) return Fail(error, "full runs have the wrong number of values");
  return true;
}

const FrameRuns& RunsOf(const FrameRuns& runs) { return runs; }
const std::vector<FlatRun>& RunsOf(const FlatRuns& frame) { return frame.runs; }

// Calls sink.Type(v), Mode(bits, count), Colour(v), Pattern(v), Full(v) in
// stream order for one run, cut into table lengths, whose blocks' data start
// at `mono` and `full`. One instance per frame form, so that each is called
// from one place and built into it: a sink left in memory instead of in
// registers slows the packed coder by a tenth.
template <typename Runs, typename Sink>
void WalkRun(int version, BlockType type, uint8_t colour, FullMode mode, uint32_t length, const MonoBlock* mono,
             const uint16_t* full, Sink& sink) {
  const uint32_t extra = type == BlockType::kSolid ? colour : 0;
  const int per = type == BlockType::kFull ? FullValuesPerBlock(mode) : 0;
  ForEachRunPiece(length, [&](uint32_t piece) {
    sink.Type(static_cast<uint16_t>(static_cast<uint32_t>(type) | (static_cast<uint32_t>(RunIndex(piece)) << 2) |
                                    (extra << 8)));
    if (type == BlockType::kMono) {
      for (const MonoBlock* end = mono + piece; mono < end; ++mono) {
        sink.Colour(mono->colours);
        sink.Pattern(mono->pattern);
      }
    } else if (type == BlockType::kFull) {
      if (version == 4) {
        // Mode bits: 1 = doubled; 0 then 1 = paired rows; 0 then 0 = normal.
        if (mode == FullMode::kDoubled) sink.Mode(1, 1);
        else sink.Mode(mode == FullMode::kPairedRows ? 2 : 0, 2);
      }
      for (const uint16_t* end = full + size_t{piece} * per; full < end; ++full) sink.Full(*full);
    }
  });
}

// WalkRun for every run of a frame that passed Check.
template <typename Sink>
void Walk(int version, const FrameRuns& runs, Sink& sink) {
  for (const BlockRun& run : runs)
    WalkRun<FrameRuns>(version, run.type, run.colour, run.mode, run.length, run.mono.data(), run.full.data(), sink);
}

template <typename Sink>
void Walk(int version, const FlatRuns& frame, Sink& sink) {
  const MonoBlock* mono = frame.mono.data();
  const uint16_t* full = frame.full.data();
  for (const FlatRun& run : frame.runs) {
    WalkRun<FlatRuns>(version, run.type, run.colour, run.mode, run.length, mono, full, sink);
    if (run.type == BlockType::kMono) mono += run.length;
    if (run.type == BlockType::kFull) full += size_t{run.length} * FullValuesPerBlock(run.mode);
  }
}

struct Gather {
  std::vector<uint16_t>* pattern;
  std::vector<uint16_t>* colour;
  std::vector<uint16_t>* full;
  std::vector<uint16_t>* type;
  void Type(uint16_t v) { type->push_back(v); }
  void Mode(uint32_t, int) {}
  void Colour(uint16_t v) { colour->push_back(v); }
  void Pattern(uint16_t v) { pattern->push_back(v); }
  void Full(uint16_t v) { full->push_back(v); }
};

// Codes one frame's values. Every tree's recent values start at 0 in each
// frame, so frames need nothing from each other and the slots live here.
template <bool kPlain>
struct Emit {
  const VideoTrees* video;
  BitWriter* bits;
  bool ok = true;
  std::array<uint16_t, 3> type{}, colour{}, pattern{}, full{};
  bool Code(const WordTreeEncoder& tree, uint16_t v, std::array<uint16_t, 3>* slots) {
    return kPlain ? tree.EncodePlain(*bits, v, slots) : tree.Encode(*bits, v, slots);
  }
  void Type(uint16_t v) { ok &= Code(video->type, v, &type); }
  void Mode(uint32_t value, int count) { bits->PutBits(value, count); }
  void Colour(uint16_t v) { ok &= Code(video->colour, v, &colour); }
  void Pattern(uint16_t v) { ok &= Code(video->pattern, v, &pattern); }
  void Full(uint16_t v) { ok &= Code(video->full, v, &full); }
};

// The fast way's coder of one frame, for trees whose codes are all packed
// (or absent): Emit<false>'s output with the codes in hand, the bits
// gathered in a local word and stored into a buffer with room for the
// frame's longest coding. No room is checked and no table reloaded per
// value. (Choosing the slot by masks instead of branches measured a quarter
// slower: a value seldom sits in a slot.)
struct PackedTrees {
  const uint32_t* codes[4];  // type, colour, pattern, full
  // Per slot: (length << 2 | slot + 1). A value's plain code ranks as
  // (length << 2), so the least rank is the shortest code, the plain one on
  // a tie and then the earlier slot, as Encode chooses.
  std::array<uint32_t, 3> slot_rank[4];
  std::array<uint32_t, 3> slot_codes[4];

  // False when a present tree's codes are too long to pack.
  bool From(const VideoTrees& trees) {
    static const std::vector<uint32_t> none(65536, WordTreeEncoder::kNoCode);  // an absent tree
    const WordTreeEncoder* order[4] = {&trees.type, &trees.colour, &trees.pattern, &trees.full};
    for (int t = 0; t < 4; ++t) {
      if (order[t]->present() && !order[t]->PackedCodes()) return false;
      codes[t] = order[t]->PackedCodes() ? order[t]->PackedCodes() : none.data();
      slot_codes[t] = order[t]->PackedSlotCodes();
      for (uint32_t k = 0; k < 3; ++k) slot_rank[t][k] = (slot_codes[t][k] & 31) << 2 | (k + 1);
    }
    return true;
  }
};

// The stream's byte order, whatever the machine's.
inline void StoreLittleEndian(uint8_t* at, uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &word, 8);
#else
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(word >> (8 * i));
#endif
}

// Emit<false>'s output with PackedTrees' codes, into a buffer with room
// for it all. The word goes out after every value and the write position
// moves by the whole bytes it held: no branch on when a word fills, which a
// code's length would leave to chance.
struct PackedEmit {
  PackedTrees trees;  // a copy of our own: stores into the buffer could alias a shared one
  uint8_t* at;
  uint64_t acc = 0;  // bits not yet past a whole byte, at most 7 between values
  int used = 0;
  uint32_t bad = 0;
  uint16_t slots[4][3] = {};

  void Put(uint64_t bits, int count) {
    acc |= bits << used;
    used += count;
    StoreLittleEndian(at, acc);
    at += used >> 3;
    acc >>= used & ~7;
    used &= 7;
  }
  // One instance per tree, so that each is built into its loop. kNoCode's
  // length field (31) ranks it after every code, so an empty slot never wins.
  template <int t>
  void Code(uint16_t v) {
    const uint32_t plain = trees.codes[t][v];
    const uint16_t* const slot = slots[t];
    const uint32_t* const rank_of = trees.slot_rank[t].data();
    const uint32_t* const code_of = trees.slot_codes[t].data();
    constexpr uint32_t kLast = 0xFFu;  // ranks after every code
    const uint32_t rank = std::min(std::min((plain & 31) << 2, slot[0] == v ? rank_of[0] : kLast),
                                   std::min(slot[1] == v ? rank_of[1] : kLast, slot[2] == v ? rank_of[2] : kLast));
    const uint32_t pick = rank & 3;
    const uint32_t best = pick == 0 ? plain : pick == 1 ? code_of[0] : pick == 2 ? code_of[1] : code_of[2];
    bad |= best == WordTreeEncoder::kNoCode;
    Put(best >> 5, static_cast<int>(best & 31));
    const uint16_t first = slots[t][0], second = slots[t][1];
    const bool shifts = v != first;
    slots[t][0] = v;
    slots[t][1] = shifts ? first : second;
    slots[t][2] = shifts ? second : slots[t][2];
  }
  void Type(uint16_t v) { Code<0>(v); }
  void Mode(uint32_t value, int count) { Put(value, count); }
  void Colour(uint16_t v) { Code<1>(v); }
  void Pattern(uint16_t v) { Code<2>(v); }
  void Full(uint16_t v) { Code<3>(v); }
};

// Codes a frame that passed Check. False when a value has no code.
template <typename Runs>
bool CodePacked(int version, const Runs& runs, const PackedTrees& trees, std::vector<uint8_t>* out) {
  size_t values = 0;
  for (const auto& run : RunsOf(runs)) {
    size_t pieces = 0;
    ForEachRunPiece(run.length, [&](uint32_t) { ++pieces; });
    if (run.type == BlockType::kMono) values += pieces + 2 * size_t{run.length};
    else if (run.type == BlockType::kFull) values += 2 * pieces + size_t{run.length} * FullValuesPerBlock(run.mode);
    else values += pieces;
  }
  // Every value takes at most 31 bits (the "none" code of a failing frame
  // too) and the mode bits at most 2, counted above as one value; a whole
  // word is stored at the write position each time, so 8 bytes more.
  const size_t room_needed = 4 * values + 8;
  thread_local std::unique_ptr<uint8_t[]> buffer;
  thread_local size_t room = 0;
  if (room < room_needed) {
    buffer.reset(new uint8_t[room_needed]);
    room = room_needed;
  }
  PackedEmit e{trees, buffer.get()};
  Walk(version, runs, e);
  if (e.bad) return false;
  StoreLittleEndian(e.at, e.acc);
  out->assign(buffer.get(), e.at + (e.used + 7) / 8);
  return true;
}

// Frames are taken from the source this many at a time: the two threads share
// the work while only a handful of frames are held.
constexpr size_t kBatch = 16;

struct FrameValues {
  std::vector<uint16_t> pattern, colour, full, type;
};

// Takes frames [first, first + count) from the source into `runs`.
template <typename Runs, typename Source>
bool TakeFrames(const Source& source, size_t first, size_t count, std::vector<Runs>* scratch,
                std::vector<const Runs*>* runs, std::string* error) {
  for (size_t j = 0; j < count; ++j) {
    (*runs)[j] = nullptr;
    if (!source(first + j, &(*scratch)[j], &(*runs)[j], error)) return false;
    if (!(*runs)[j]) return Fail(error, "frame " + std::to_string(first + j) + " was not handed out");
  }
  return true;
}

// job(j) for j < count: in order on this thread (plain), or on two threads
// taking the next one as they come free, so a run of heavy frames does not
// leave one idle.
template <typename F>
void ForEachFrame(size_t count, bool plain, F job) {
  if (plain) {
    for (size_t j = 0; j < count; ++j) job(j);
    return;
  }
  std::atomic<size_t> next{0};
  vextools::OnTwoThreads([&](int) {
    for (size_t j; (j = next++) < count;) job(j);
  });
}

}  // namespace

uint32_t RunLength(int index) {
  if (index < 0 || index > 63) return 0;
  if (index < 59) return static_cast<uint32_t>(index + 1);
  return 128u << (index - 59);
}

int RunIndex(uint32_t length) {
  if (length >= 1 && length <= 59) return static_cast<int>(length - 1);
  for (int i = 59; i < 64; ++i)
    if (RunLength(i) == length) return i;
  return -1;
}

std::vector<uint32_t> SplitRun(uint32_t length) {
  std::vector<uint32_t> out;
  ForEachRunPiece(length, [&](uint32_t n) { out.push_back(n); });
  return out;
}

int FullValuesPerBlock(FullMode mode) {
  switch (mode) {
    case FullMode::kDoubled: return 2;
    case FullMode::kPairedRows: return 4;
    default: return 8;
  }
}

namespace {

// The four trees from their statistics. Fails when they would leave a
// reader no branch marker.
bool BuildTrees(const WordStats& pattern, const WordStats& colour, const WordStats& full, const WordStats& type,
                const WordTreeOptions& tree_options, VideoTrees* out, std::string* error) {
  const bool plain = tree_options.plain;
  VideoTrees v;
  if (plain) {
    v.pattern = WordTreeEncoder::FromStats(pattern, tree_options);
    v.colour = WordTreeEncoder::FromStats(colour, tree_options);
    v.full = WordTreeEncoder::FromStats(full, tree_options);
    v.type = WordTreeEncoder::FromStats(type, tree_options);
  } else {
    // The full tree is the largest: it takes one thread, the other three the other.
    vextools::OnTwoThreads([&](int part) {
      if (part == 1) {
        v.full = WordTreeEncoder::FromStats(full, tree_options);
        return;
      }
      v.pattern = WordTreeEncoder::FromStats(pattern, tree_options);
      v.colour = WordTreeEncoder::FromStats(colour, tree_options);
      v.type = WordTreeEncoder::FromStats(type, tree_options);
    });
  }
  std::vector<bool> used(65536, false);
  for (const WordTreeEncoder* t : {&v.pattern, &v.colour, &v.full, &v.type}) t->MarkStoredValues(&used);
  if (std::find(used.begin(), used.end(), false) == used.end())
    return Fail(error, "the trees would hold all 65536 values, leaving readers no branch marker");
  *out = std::move(v);
  return true;
}

}  // namespace

namespace {

template <typename Runs, typename Source>
bool ChooseTrees(int version, size_t frame_count, const Source& source, VideoTrees* out, std::string* error,
                 const WordTreeOptions& tree_options) {
  if (version != 2 && version != 4) return Fail(error, "version must be 2 or 4");
  const bool plain = tree_options.plain;
  WordStats pattern(tree_options), colour(tree_options), full(tree_options), type(tree_options);
  const size_t batch = plain ? 1 : kBatch;
  std::vector<Runs> scratch(batch);
  std::vector<const Runs*> runs(batch);
  std::vector<FrameValues> values(batch);
  std::vector<std::string> why(batch);
  std::vector<char> cut(batch);
  for (size_t first = 0; first < frame_count; first += batch) {
    const size_t count = std::min(batch, frame_count - first);
    if (!TakeFrames(source, first, count, &scratch, &runs, error)) return false;
    // A bad frame is reported as the plain walk meets it, the first one.
    ForEachFrame(count, plain, [&](size_t j) {
      FrameValues& v = values[j];
      v.pattern.clear();
      v.colour.clear();
      v.full.clear();
      v.type.clear();
      cut[j] = Check(version, *runs[j], &why[j]);
      if (!cut[j]) return;
      Gather g{&v.pattern, &v.colour, &v.full, &v.type};
      Walk(version, *runs[j], g);
    });
    for (size_t j = 0; j < count; ++j)
      if (!cut[j]) return Fail(error, why[j]);
    // The full-block values are most of a movie's values: one thread counts
    // them, the other the other three trees' values.
    auto add = [&](int part) {
      for (size_t j = 0; j < count; ++j) {
        if (part == 1) {
          full.AddFrame(values[j].full);
        } else {
          pattern.AddFrame(values[j].pattern);
          colour.AddFrame(values[j].colour);
          type.AddFrame(values[j].type);
        }
      }
    };
    if (plain) {
      add(0);
      add(1);
    } else {
      vextools::OnTwoThreads(add);
    }
  }
  return BuildTrees(pattern, colour, full, type, tree_options, out, error);
}

}  // namespace

bool ChooseVideoTrees(int version, size_t frame_count, const FrameSource& source, VideoTrees* out,
                      std::string* error, const WordTreeOptions& tree_options) {
  return ChooseTrees<FrameRuns>(version, frame_count, source, out, error, tree_options);
}

bool ChooseVideoTrees(int version, size_t frame_count, const FlatFrameSource& source, VideoTrees* out,
                      std::string* error, const WordTreeOptions& tree_options) {
  return ChooseTrees<FlatRuns>(version, frame_count, source, out, error, tree_options);
}

VideoTreeCounter::VideoTreeCounter(int version, const WordTreeOptions& tree_options)
    : version_(version),
      options_(tree_options),
      pattern_(tree_options),
      colour_(tree_options),
      full_(tree_options),
      type_(tree_options) {}

namespace {

// One frame's values per tree (pattern, colour, full, type) into `values`.
template <typename Runs>
bool GatherFrame(int version, const Runs& runs, std::vector<uint16_t>* values, std::string* error) {
  if (version != 2 && version != 4) return Fail(error, "version must be 2 or 4");
  for (int t = 0; t < 4; ++t) values[t].clear();
  if (!Check(version, runs, error)) return false;
  Gather g{&values[0], &values[1], &values[2], &values[3]};
  Walk(version, runs, g);
  return true;
}

}  // namespace

bool VideoTreeCounter::Add(const FrameRuns& runs, std::string* error) {
  if (!GatherFrame(version_, runs, values_, error)) return false;
  CountGathered();
  return true;
}

bool VideoTreeCounter::Add(const FlatRuns& runs, std::string* error) {
  if (!GatherFrame(version_, runs, values_, error)) return false;
  CountGathered();
  return true;
}

void VideoTreeCounter::CountGathered() {
  pattern_.AddFrame(values_[0]);
  colour_.AddFrame(values_[1]);
  full_.AddFrame(values_[2]);
  type_.AddFrame(values_[3]);
}

void VideoTreeCounter::Occurrences(std::vector<uint64_t>* type, std::vector<uint64_t>* colour,
                                   std::vector<uint64_t>* pattern, std::vector<uint64_t>* full) const {
  for (auto& [stats, out] : {std::pair{&type_, type}, {&colour_, colour}, {&pattern_, pattern}, {&full_, full}}) {
    out->assign(65536, 0);
    stats->AddOccurrences(out);
  }
}

bool VideoTreeCounter::Finish(VideoTrees* out, std::string* error) const {
  if (version_ != 2 && version_ != 4) return Fail(error, "version must be 2 or 4");
  return BuildTrees(pattern_, colour_, full_, type_, options_, out, error);
}

namespace {

template <typename Runs, typename Source>
bool CodeFrames(int version, const VideoTrees& trees, size_t frame_count, const Source& source,
                const FrameSink& sink, std::string* error, const WordTreeOptions& tree_options) {
  if (version != 2 && version != 4) return Fail(error, "version must be 2 or 4");
  const bool plain = tree_options.plain;
  const size_t batch = plain ? 1 : kBatch;
  // Two sets of buffers: while one batch is coded, the batch before it goes
  // to the sink and the one after comes from the source (the fast way).
  struct Batch {
    std::vector<Runs> scratch;
    std::vector<const Runs*> runs;
    std::vector<std::vector<uint8_t>> coded;
    std::vector<std::string> why;
    std::vector<char> ok;
    size_t first = 0, count = 0;
  };
  Batch sets[2];
  for (Batch& set : sets) {
    set.scratch.resize(batch);
    set.runs.resize(batch);
    set.coded.resize(batch);
    set.why.resize(batch);
    set.ok.resize(batch);
  }
  PackedTrees packed_trees;
  const bool packed = !plain && packed_trees.From(trees);
  auto code = [&](Batch& set, size_t j) {
    const Runs& runs = *set.runs[j];
    set.ok[j] = Check(version, runs, &set.why[j]);
    if (!set.ok[j]) return;
    if (packed) {
      set.ok[j] = CodePacked(version, runs, packed_trees, &set.coded[j]);
      if (!set.ok[j]) set.why[j] = "a value cannot be produced by its tree";
      return;
    }
    BitWriter bits;
    if (plain) {
      Emit<true> e{&trees, &bits};
      Walk(version, runs, e);
      set.ok[j] = e.ok;
    } else {
      Emit<false> e{&trees, &bits};
      Walk(version, runs, e);
      set.ok[j] = e.ok;
    }
    set.coded[j] = bits.Bytes();
    if (!set.ok[j]) set.why[j] = "a value cannot be produced by its tree";
  };
  // A bad frame is reported as the sink would have met it, the frames
  // before it given to the sink.
  auto give = [&](Batch& set, std::string* problem) {
    for (size_t j = 0; j < set.count; ++j) {
      if (!set.ok[j]) return Fail(problem, set.why[j]);
      if (!sink(set.first + j, &set.coded[j], problem)) return false;
    }
    return true;
  };
  auto take = [&](Batch& set, size_t first, std::string* problem) {
    set.first = first;
    set.count = first < frame_count ? std::min(batch, frame_count - first) : 0;
    return TakeFrames(source, first, set.count, &set.scratch, &set.runs, problem);
  };
  if (plain) {
    Batch& set = sets[0];
    for (size_t first = 0; first < frame_count; first += batch) {
      if (!take(set, first, error)) return false;
      for (size_t j = 0; j < set.count; ++j) code(set, j);
      if (!give(set, error)) return false;
    }
    return true;
  }
  if (!take(sets[0], 0, error)) return false;
  Batch* coded = nullptr;  // the last batch coded, not yet given to the sink
  for (size_t b = 0; sets[b % 2].count > 0; ++b) {
    Batch& now = sets[b % 2];
    Batch& other = sets[(b + 1) % 2];
    // This thread first gives the batch before to the sink and takes the
    // next one, then joins in the coding; the other thread codes from the
    // start.
    std::atomic<size_t> next{0};
    bool side_ok = true;
    std::string side_problem;
    vextools::OnTwoThreads([&](int t) {
      if (t == 0) side_ok = (b == 0 || give(other, &side_problem)) && take(other, now.first + batch, &side_problem);
      for (size_t j; (j = next++) < now.count;) code(now, j);
    });
    if (!side_ok) return Fail(error, side_problem);
    coded = &now;
  }
  return !coded || give(*coded, error);
}

}  // namespace

bool CodeVideoFrames(int version, const VideoTrees& trees, size_t frame_count, const FrameSource& source,
                     const FrameSink& sink, std::string* error, const WordTreeOptions& tree_options) {
  return CodeFrames<FrameRuns>(version, trees, frame_count, source, sink, error, tree_options);
}

bool CodeVideoFrames(int version, const VideoTrees& trees, size_t frame_count, const FlatFrameSource& source,
                     const FrameSink& sink, std::string* error, const WordTreeOptions& tree_options) {
  return CodeFrames<FlatRuns>(version, trees, frame_count, source, sink, error, tree_options);
}

bool EncodeVideo(int version, const std::vector<FrameRuns>& frames, EncodedVideo* out,
                 std::string* error, const WordTreeOptions& tree_options) {
  const FrameSource source = [&](size_t f, FrameRuns*, const FrameRuns** runs, std::string*) {
    *runs = &frames[f];
    return true;
  };
  EncodedVideo v;
  if (!ChooseVideoTrees(version, frames.size(), source, &v, error, tree_options)) return false;
  v.frames.resize(frames.size());
  const FrameSink keep = [&](size_t f, std::vector<uint8_t>* video, std::string*) {
    v.frames[f] = std::move(*video);
    return true;
  };
  if (!CodeVideoFrames(version, v, frames.size(), source, keep, error, tree_options)) return false;
  *out = std::move(v);
  return true;
}

void AppendBlock(FrameRuns* runs, BlockType type, uint8_t colour, FullMode mode,
                 const MonoBlock& mono, const uint16_t* full) {
  BlockRun* last = runs->empty() ? nullptr : &runs->back();
  if (!last || !Joins(*last, type, colour, mode)) {
    runs->emplace_back();
    last = &runs->back();
    last->type = type;
    last->colour = colour;
    last->mode = mode;
  }
  ++last->length;
  if (type == BlockType::kMono) last->mono.push_back(mono);
  if (type == BlockType::kFull) last->full.insert(last->full.end(), full, full + FullValuesPerBlock(mode));
}

void FlatRuns::Add(BlockType type, uint8_t colour, FullMode mode, const MonoBlock& block, const uint16_t* values) {
  FlatRun* last = runs.empty() ? nullptr : &runs.back();
  if (last && Joins(*last, type, colour, mode)) {
    ++last->length;
  } else {
    runs.push_back({type, colour, mode, 1});
  }
  if (type == BlockType::kMono) mono.push_back(block);
  if (type == BlockType::kFull) full.insert(full.end(), values, values + FullValuesPerBlock(mode));
}

void FlatRuns::Join(const FlatRuns& tail) {
  auto first = tail.runs.begin();
  if (!runs.empty() && first != tail.runs.end()) {
    FlatRun& last = runs.back();
    if (Joins(last, first->type, first->colour, first->mode)) {
      last.length += first->length;
      ++first;
    }
  }
  runs.insert(runs.end(), first, tail.runs.end());
  mono.insert(mono.end(), tail.mono.begin(), tail.mono.end());
  full.insert(full.end(), tail.full.begin(), tail.full.end());
}

bool FlatRuns::From(const FrameRuns& frame, std::string* error) {
  clear();
  for (const BlockRun& run : frame) {
    // The version's own limits are the coder's to check; any mode is kept.
    if (!CheckRun(4, run.type, run.mode, run.length, run.mono.size(), run.full.size(), error)) return false;
    runs.push_back({run.type, run.colour, run.mode, run.length});
    if (run.type == BlockType::kMono) mono.insert(mono.end(), run.mono.begin(), run.mono.end());
    if (run.type == BlockType::kFull) full.insert(full.end(), run.full.begin(), run.full.end());
  }
  return true;
}

FrameRuns FlatRuns::ToRuns() const {
  FrameRuns out(runs.size());
  const MonoBlock* m = mono.data();
  const uint16_t* f = full.data();
  const MonoBlock* const m_end = m + mono.size();
  const uint16_t* const f_end = f + full.size();
  for (size_t i = 0; i < runs.size(); ++i) {
    const FlatRun& run = runs[i];
    BlockRun& to = out[i];
    to.type = run.type;
    to.colour = run.colour;
    to.mode = run.mode;
    to.length = run.length;
    // Runs whose data is missing take what there is: Check tells.
    if (run.type == BlockType::kMono) {
      const size_t n = std::min<size_t>(run.length, static_cast<size_t>(m_end - m));
      to.mono.assign(m, m + n);
      m += n;
    }
    if (run.type == BlockType::kFull) {
      const size_t n = std::min<size_t>(size_t{run.length} * FullValuesPerBlock(run.mode), static_cast<size_t>(f_end - f));
      to.full.assign(f, f + n);
      f += n;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Picture level

namespace {

struct BlockCode {
  BlockType type;
  uint8_t colour = 0;
  FullMode mode = FullMode::kNormal;
  MonoBlock mono{};
  std::array<uint16_t, 8> full{};
};

uint16_t Pair(uint8_t lo, uint8_t hi) { return static_cast<uint16_t>(lo | (hi << 8)); }

BlockCode CodeBlock(int version, const uint8_t p[4][4]) {
  BlockCode c;
  uint8_t seen[3];
  int distinct = 0;
  for (int r = 0; r < 4 && distinct < 3; ++r)
    for (int x = 0; x < 4 && distinct < 3; ++x)
      if (std::find(seen, seen + distinct, p[r][x]) == seen + distinct) seen[distinct++] = p[r][x];
  const bool two = distinct <= 2;
  const uint8_t lo = std::min(seen[0], seen[distinct - 1]);
  const uint8_t hi = std::max(seen[0], seen[distinct - 1]);
  if (two && lo == hi) {
    c.type = BlockType::kSolid;
    c.colour = lo;
    return c;
  }
  if (two) {
    c.type = BlockType::kMono;
    c.mono.colours = Pair(lo, hi);
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        if (p[r][x] == hi) c.mono.pattern = static_cast<uint16_t>(c.mono.pattern | (1u << (4 * r + x)));
    return c;
  }
  c.type = BlockType::kFull;
  auto quad_uniform = [&](int r, int x) {
    return p[r][x] == p[r][x + 1] && p[r][x] == p[r + 1][x] && p[r][x] == p[r + 1][x + 1];
  };
  auto rows_equal = [&](int a, int b) { return std::memcmp(p[a], p[b], 4) == 0; };
  if (version == 4 && quad_uniform(0, 0) && quad_uniform(0, 2) && quad_uniform(2, 0) &&
      quad_uniform(2, 2)) {
    c.mode = FullMode::kDoubled;
    c.full[0] = Pair(p[0][0], p[0][2]);
    c.full[1] = Pair(p[2][0], p[2][2]);
  } else if (version == 4 && rows_equal(0, 1) && rows_equal(2, 3)) {
    c.mode = FullMode::kPairedRows;
    for (int pair = 0; pair < 2; ++pair) {
      c.full[2 * pair] = Pair(p[2 * pair][2], p[2 * pair][3]);
      c.full[2 * pair + 1] = Pair(p[2 * pair][0], p[2 * pair][1]);
    }
  } else {
    for (int r = 0; r < 4; ++r) {
      c.full[2 * r] = Pair(p[r][2], p[r][3]);
      c.full[2 * r + 1] = Pair(p[r][0], p[r][1]);
    }
  }
  return c;
}

}  // namespace

FrameRuns PictureRuns(int version, const Picture& picture, const Picture* previous) {
  FrameRuns runs;
  const uint32_t bw = picture.width / 4, bh = picture.height / 4;
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t p[4][4];
      bool same = previous != nullptr;
      for (int r = 0; r < 4; ++r) {
        const size_t at = size_t{by * 4 + r} * picture.width + bx * 4;
        std::memcpy(p[r], &picture.pixels[at], 4);
        if (same && std::memcmp(p[r], &previous->pixels[at], 4) != 0) same = false;
      }
      BlockCode c;
      if (same) c.type = BlockType::kSkip;
      else c = CodeBlock(version, p);

      AppendBlock(&runs, c.type, c.colour, c.mode, c.mono, c.full.data());
    }
  }
  return runs;
}

bool EncodePictures(const std::vector<Picture>& pictures, const EncodeOptions& options,
                    std::vector<uint8_t>* movie, std::string* error) {
  if (options.version != 2 && options.version != 4)
    return Fail(error, "version must be 2 or 4");
  if (pictures.empty()) return Fail(error, "no pictures");
  const uint32_t width = pictures[0].width, height = pictures[0].height;
  if (width == 0 || height == 0 || width % 4 || height % 4)
    return Fail(error, "width and height must be non-zero multiples of 4");
  for (const Picture& p : pictures)
    if (p.width != width || p.height != height || p.pixels.size() != size_t{width} * height)
      return Fail(error, "pictures differ in size or pixel count");
  for (const AudioTrackInput& t : options.tracks)
    if (t.chunks.size() > pictures.size())
      return Fail(error, "more audio chunks than pictures");

  std::vector<FrameRuns> runs;
  for (size_t i = 0; i < pictures.size(); ++i)
    runs.push_back(PictureRuns(options.version, pictures[i], i ? &pictures[i - 1] : nullptr));
  if (options.ring_frame) runs.push_back(PictureRuns(options.version, pictures[0], &pictures.back()));
  EncodedVideo video;
  if (!EncodeVideo(options.version, runs, &video, error, options.trees)) return false;

  MovieDesc desc;
  desc.SetVersion(options.version);
  desc.width = width;
  desc.height = height;
  desc.frame_count = static_cast<uint32_t>(pictures.size());
  desc.frame_rate = options.frame_rate;
  desc.header_flags = (options.ring_frame ? kFlagRingFrame : 0) |
                      (options.row_mode & (kFlagYInterlaced | kFlagYDoubled));
  for (int t = 0; t < kTrackCount; ++t) {
    desc.audio_format[t] = options.tracks[t].format;
    desc.audio_lead[t] = options.tracks[t].lead;
  }

  std::vector<FrameParts> frames(runs.size());
  Palette shown{};  // a reader starts from an all-black palette
  for (size_t i = 0; i < runs.size(); ++i) {
    const Palette& wanted = pictures[i < pictures.size() ? i : 0].palette;
    const Palette next = QuantizePalette(wanted);
    // Frame 0 always announces its palette, even an all-black one.
    if (i == 0 || next != shown) {
      frames[i].palette_chunk = MakePaletteChunk(PaletteCodes(shown, wanted));
      shown = next;
    }
    if (i < pictures.size()) {
      for (int t = 0; t < kTrackCount; ++t) {
        const auto& chunks = options.tracks[t].chunks;
        if (options.tracks[t].format && i < chunks.size()) frames[i].audio[t] = chunks[i];
      }
    }
    frames[i].video = std::move(video.frames[i]);
  }
  *movie = AssembleMovie(desc, video.MakeTreeBlock(), frames);
  return true;
}

}  // namespace vexw
