// Video stream coding, at two levels.
//
// Block-operation level: each frame is a list of runs of 4x4 blocks in raster order
// (EncodeVideo). The statistics of all frames choose the four word trees, then every
// frame's bits are written with them. A long movie goes through the same two passes
// a frame at a time (ChooseVideoTrees, then CodeVideoFrames), holding no frame longer
// than it takes to count or code it.
//
// Picture level: a sequence of 8-bit indexed pictures with their palettes becomes a
// complete movie that decodes to exactly those pictures (EncodePictures).
#ifndef VEX_WRITER_VIDEO_ENCODER_H_
#define VEX_WRITER_VIDEO_ENCODER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/tree_encoder.h"

namespace vexw {

enum class BlockType : uint8_t { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };

// How a run of full blocks is laid out. Only VXL4 movies have the two short forms;
// VXL2 full blocks are always kNormal and carry no mode bits.
//   kNormal:     per row, top to bottom: A then B; the row is lo(B) hi(B) lo(A) hi(A).
//   kDoubled:    A then B; rows 0-1 are lo(A) lo(A) hi(A) hi(A), rows 2-3 the same of B.
//   kPairedRows: per row pair: A then B; both rows are lo(B) hi(B) lo(A) hi(A).
enum class FullMode : uint8_t { kNormal, kDoubled, kPairedRows };

// Block-run lengths a type value can name: index 0-58 -> 1-59, 59-63 -> 128, 256,
// 512, 1024, 2048.
uint32_t RunLength(int index);
// Index of `length` in the run-length table, -1 when it is not there.
int RunIndex(uint32_t length);
// Table lengths that add up to `length`, longest first.
std::vector<uint32_t> SplitRun(uint32_t length);
// Calls piece(n) for each of SplitRun's lengths in turn, with no list made:
// the coders cut every run of every frame.
template <typename F>
void ForEachRunPiece(uint32_t length, F piece) {
  while (length > 0) {
    // The longest of 2048, 1024, 512, 256, 128 that fits, else up to 59.
    uint32_t take = 2048;
    while (take >= 128 && take > length) take >>= 1;
    if (take < 128) take = length < 59 ? length : 59;
    piece(take);
    length -= take;
  }
}
// FullTree values per block in a mode: 8, 2 or 4.
int FullValuesPerBlock(FullMode mode);

struct MonoBlock {
  uint16_t colours;  // low byte where the pattern bit is 0, high byte where it is 1
  uint16_t pattern;  // bit 4r + x is the pixel in row r, column x
};

struct BlockRun {
  BlockType type = BlockType::kSkip;
  uint32_t length = 0;                // blocks; split into table lengths when coded
  uint8_t colour = 0;                 // kSolid: the colour of every pixel
  FullMode mode = FullMode::kNormal;  // kFull
  std::vector<MonoBlock> mono;        // kMono: one per block
  std::vector<uint16_t> full;         // kFull: FullValuesPerBlock values per block, in order
};
using FrameRuns = std::vector<BlockRun>;

inline bool operator==(const MonoBlock& a, const MonoBlock& b) {
  return a.colours == b.colours && a.pattern == b.pattern;
}
inline bool operator!=(const MonoBlock& a, const MonoBlock& b) { return !(a == b); }
// The same blocks: every field, including those that a run of its type does
// not use.
inline bool operator==(const BlockRun& a, const BlockRun& b) {
  return a.type == b.type && a.length == b.length && a.colour == b.colour && a.mode == b.mode && a.mono == b.mono &&
         a.full == b.full;
}
inline bool operator!=(const BlockRun& a, const BlockRun& b) { return !(a == b); }

// Adds one block to the frame's runs: it joins the last run when type, solid colour
// and full-block mode agree, else starts a new run. `full` holds the block's
// FullValuesPerBlock(mode) values (kFull only).
void AppendBlock(FrameRuns* runs, BlockType type, uint8_t colour, FullMode mode,
                 const MonoBlock& mono, const uint16_t* full);

// A frame's runs with their blocks' data in two arrays shared by all runs,
// for encoders that make, store and code thousands of runs per frame: a
// pair of vectors per run costs more than the work on it, and a FlatRuns
// used again keeps its arrays' room.
struct FlatRun {
  BlockType type = BlockType::kSkip;
  uint8_t colour = 0;                 // kSolid
  FullMode mode = FullMode::kNormal;  // kFull
  uint32_t length = 0;                // blocks
};
struct FlatRuns {
  std::vector<FlatRun> runs;
  std::vector<MonoBlock> mono;  // the mono runs' blocks, run after run
  std::vector<uint16_t> full;   // the full runs' values, run after run

  void clear() {
    runs.clear();
    mono.clear();
    full.clear();
  }
  // As AppendBlock.
  void Add(BlockType type, uint8_t colour, FullMode mode, const MonoBlock& block, const uint16_t* values);
  // Appends the runs of the blocks that follow these, the first joining the
  // last when Add would have joined them.
  void Join(const FlatRuns& tail);
  // False, with a reason, when a run's data does not match its length (the
  // arrays are then left as they were up to that run).
  bool From(const FrameRuns& frame, std::string* error = nullptr);
  FrameRuns ToRuns() const;
};

// The four word trees of a movie.
struct VideoTrees {
  WordTreeEncoder pattern, colour, full, type;
  TreeBlock MakeTreeBlock() const { return BuildTreeBlock(pattern, colour, full, type); }
};

// The trees and the VideoData of each frame.
struct EncodedVideo : VideoTrees {
  std::vector<std::vector<uint8_t>> frames;
};

// Hands out frame `frame`'s runs: either fills `scratch` and points `*runs` at it,
// or points `*runs` at runs of its own that stay put until the coding pass is over.
// False, with a reason, when the frame cannot be had. Called in frame order, from
// one thread at a time.
using FrameSource =
    std::function<bool(size_t frame, FrameRuns* scratch, const FrameRuns** runs, std::string* error)>;
// The same for frames kept as FlatRuns.
using FlatFrameSource =
    std::function<bool(size_t frame, FlatRuns* scratch, const FlatRuns** runs, std::string* error)>;
// Takes frame `frame`'s VideoData (it may keep the bytes), in frame order.
using FrameSink = std::function<bool(size_t frame, std::vector<uint8_t>* video, std::string* error)>;

// The first pass: the trees for `frame_count` frames from `source`. Fails as
// EncodeVideo does, and with the source's reason.
bool ChooseVideoTrees(int version, size_t frame_count, const FrameSource& source, VideoTrees* out,
                      std::string* error = nullptr, const WordTreeOptions& tree_options = {});
bool ChooseVideoTrees(int version, size_t frame_count, const FlatFrameSource& source, VideoTrees* out,
                      std::string* error = nullptr, const WordTreeOptions& tree_options = {});
// The first pass a frame at a time, for runs counted as they are made: the
// trees are those ChooseVideoTrees gives for the same frames in the same order.
class VideoTreeCounter {
 public:
  explicit VideoTreeCounter(int version, const WordTreeOptions& tree_options = {});
  // The next frame's runs. Fails as EncodeVideo does.
  bool Add(const FrameRuns& runs, std::string* error = nullptr);
  bool Add(const FlatRuns& runs, std::string* error = nullptr);
  bool Finish(VideoTrees* out, std::string* error = nullptr) const;
  // Per value (65536 entries each), how often the frames so far ask each
  // tree for it.
  void Occurrences(std::vector<uint64_t>* type, std::vector<uint64_t>* colour, std::vector<uint64_t>* pattern,
                   std::vector<uint64_t>* full) const;

 private:
  int version_;
  WordTreeOptions options_;
  WordStats pattern_, colour_, full_, type_;
  // The frame's values, gathered into values_, counted.
  void CountGathered();
  std::vector<uint16_t> values_[4];  // scratch, per tree
};
// The second pass: each frame from `source` (the same runs as in the first pass)
// coded with `trees` and given to `sink`. Fails with the source's or the sink's
// reason, or when a value has no code in its tree.
bool CodeVideoFrames(int version, const VideoTrees& trees, size_t frame_count, const FrameSource& source,
                     const FrameSink& sink, std::string* error = nullptr,
                     const WordTreeOptions& tree_options = {});
bool CodeVideoFrames(int version, const VideoTrees& trees, size_t frame_count, const FlatFrameSource& source,
                     const FrameSink& sink, std::string* error = nullptr,
                     const WordTreeOptions& tree_options = {});

// Codes the frames for a version 2 or 4 movie. False, with a reason, when a run is
// malformed (zero length, data count not matching the length, a short full-block
// mode in a version 2 movie), or when the four trees together would hold every
// 16-bit value: readers need one value that no leaf holds to mark branches.
bool EncodeVideo(int version, const std::vector<FrameRuns>& frames, EncodedVideo* out,
                 std::string* error = nullptr, const WordTreeOptions& tree_options = {});

// One picture: Width x Height palette indices, rows top-down, and its palette.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  Palette palette{};
};

// The runs that turn `previous` into `picture` (previous = nullptr: every block is
// written, none skipped). Blocks equal to the previous picture are skipped; one
// colour is solid, two colours mono, more full (version 4: doubled or paired rows
// when that form is exact).
FrameRuns PictureRuns(int version, const Picture& picture, const Picture* previous);

struct AudioTrackInput {
  uint32_t format = 0;  // AudioFormat word (AudioFormatWord); 0 = no such track
  uint32_t lead = 0;    // AudioLead bytes
  // Per picture, the chunk body as in FrameParts::audio (see audio_encoder.h);
  // missing entries and nullopt mean no chunk in that frame.
  std::vector<std::optional<std::vector<uint8_t>>> chunks;
};

struct EncodeOptions {
  int version = 2;            // 2 or 4
  int32_t frame_rate = 100;   // the header's FrameRate
  bool ring_frame = false;    // append a ring frame (last picture -> picture 0)
  // kFlagYInterlaced or kFlagYDoubled: the pictures are stored as given and shown at
  // twice their height.
  uint32_t row_mode = 0;
  std::array<AudioTrackInput, kTrackCount> tracks;
  WordTreeOptions trees;
};

// A complete movie of the pictures (all of one size, width and height multiples of 4).
// Frame 0 writes every block and carries a palette chunk; later frames carry one only
// when the palette a reader holds changes. False, with a reason, on bad input or when
// EncodeVideo refuses (pictures so noisy that every 16-bit pixel pair occurs).
bool EncodePictures(const std::vector<Picture>& pictures, const EncodeOptions& options,
                    std::vector<uint8_t>* movie, std::string* error = nullptr);

}  // namespace vexw

#endif  // VEX_WRITER_VIDEO_ENCODER_H_
