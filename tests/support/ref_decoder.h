// A second, deliberately plain reader of movies and sound chunks, kept apart
// from the library so that the two can be checked against each other: bit by
// bit tree walks, no lookup tables, the inverse transform as a direct sum in
// double precision. Slow on purpose; used by the tests only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ref {

// Bits in stream order as text, for tests that spell a stream out: "0101..."
// to bytes (the first character is bit 0 of byte 0), and the first `count`
// bits of `bytes` back.
std::vector<uint8_t> BytesFromBits(const std::string& bits);
std::string BitsOf(const std::vector<uint8_t>& bytes, size_t count);

// Least-significant-bit-first reader over a byte range. Reads past the end
// give 0 bits and set `overrun`, so a broken stream is noticed, never followed
// outside its bytes.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Bit();
  uint32_t Raw(int k);  // first bit read is bit 0 of the result
  size_t BitPosition() const { return pos_; }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
};

// A byte tree as pre-order entries: a branch knows where its 1-subtree starts,
// its 0-subtree starts at the next entry.
struct ByteTree {
  struct Node {
    bool leaf = false;
    uint8_t value = 0;
    size_t one = 0;  // branches: index of the first entry of the 1-subtree
  };
  std::vector<Node> nodes;
};
// False when the tree needs more than `max_entries` entries, the stream runs
// out, or the closing bit is not 0.
bool BuildByteTree(Bits& in, ByteTree* tree, size_t max_entries = 512);
uint8_t DecodeByte(Bits& in, const ByteTree& tree);

// A word tree. Entries held in the recent-value slots are whole leaf entries:
// output value in the high half, coded value in the low half.
struct WordTree {
  struct Node {
    bool leaf = false;
    int slot = -1;       // leaves: recent-value slot this leaf names, or -1
    uint16_t value = 0;  // leaves that name no slot: the value they produce
    size_t one = 0;
  };
  bool present = false;
  bool low_present = false, high_present = false;
  uint16_t escape[3] = {0, 0, 0};
  std::vector<Node> nodes;
  std::array<uint32_t, 3> slots{{0, 0, 0}};

  void Reset() { slots = {0, 0, 0}; }
  // The output values the recent-value slots hold, slot 0 first.
  std::array<uint16_t, 3> SlotValues() const {
    return {{static_cast<uint16_t>(slots[0] >> 16), static_cast<uint16_t>(slots[1] >> 16),
             static_cast<uint16_t>(slots[2] >> 16)}};
  }
};
// max_entries: node entries the tree may have (the header's size / 4 - 3);
// the default is the most a tree of 16-bit values can need.
bool BuildWordTree(Bits& in, WordTree* tree, size_t max_entries = 2 * 65536);
// The walk from the root, one bit per branch, then the recent-value update.
uint16_t DecodeWord(Bits& in, WordTree& tree);

using Palette = std::array<uint8_t, 768>;
uint8_t ColourScale(uint8_t i);
// Applies one palette chunk (length byte first) to `palette`. False when the
// chunk is not valid (codes past its end, runs past entry 255, components
// above 63); the palette is then whatever was defined so far.
bool ApplyPaletteChunk(const uint8_t* chunk, size_t bytes, Palette* palette);

// ---- Movies ------------------------------------------------------------------------
struct Frame {
  size_t offset = 0;  // from the movie's start
  size_t size = 0;    // masked
  uint8_t type = 0;
  // Parts, as offsets from the movie's start.
  size_t palette = 0, palette_bytes = 0;  // palette_bytes 0: none
  std::array<size_t, 7> audio{};          // chunk offsets (its u32 length first)
  std::array<size_t, 7> audio_bytes{};    // 0: none
  size_t video = 0, video_bytes = 0;
};

struct Movie {
  std::vector<uint8_t> bytes;
  int version = 0;  // 2 or 4
  std::string magic;
  uint32_t width = 0, height = 0, frame_count = 0, header_flags = 0, tree_block_size = 0;
  int32_t frame_rate = 0;
  std::array<uint32_t, 4> table_size{};
  std::array<uint32_t, 7> audio_lead{}, audio_format{};
  bool ring = false;
  std::vector<Frame> frames;  // frame_count (+1 with a ring frame)
  WordTree pattern, colour, full, type;
  std::string error;
};
// Reads the header, tables, tree block and splits every frame.
bool ParseMovie(const std::vector<uint8_t>& bytes, Movie* movie);

// The decoder's running state: the picture (Width x stored Height indices)
// and the palette.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  Palette palette{};
};
// Decodes the video of frame `index` into `picture` (which must have the
// movie's size). Returns false, with a reason, when the stream breaks.
// `written`, when given, gets 1 for every pixel this frame wrote, else 0.
bool DecodeVideo(Movie& movie, size_t index, Picture* picture, std::string* error,
                 std::vector<uint8_t>* written = nullptr);
// The same from a frame's video bytes and the four trees of a movie of the
// given version. `types`, when given, gets every value read from the type tree.
bool DecodeVideoData(int version, WordTree& pattern, WordTree& colour, WordTree& full, WordTree& type_tree,
                     const uint8_t* data, size_t bytes, Picture* picture, std::string* error,
                     std::vector<uint8_t>* written = nullptr, std::vector<uint16_t>* types = nullptr);

// The frame indices the player shows for `loops` passes: 0..last, then
// ring, 1..last (or 0..last again after a rewind).
std::vector<size_t> PlayOrder(const Movie& movie, int loops);

struct ShownFrame {
  size_t index;
  std::vector<uint8_t> pixels;
  Palette palette;
  std::vector<uint8_t> written;  // pixels this frame wrote (1) or skipped (0)
};
// Plays the movie in player order: palettes (cleared at a rewind), pictures
// never cleared between frames.
bool PlayMovie(Movie& movie, int loops, std::vector<ShownFrame>* shown, std::string* error);

// ---- Sound -------------------------------------------------------------------------
// One delta-coded chunk's packed data decoded into n bytes. Returns false
// when the data-present bit is 0 (nothing written) or the stream breaks.
bool DeltaDecodeRef(const uint8_t* packed, size_t bytes, uint32_t n, std::vector<uint8_t>* out);

// The transform decoder of one track.
class TransformRef {
 public:
  TransformRef(uint32_t rate, uint32_t channels);
  uint32_t N() const { return n_; }
  uint32_t L() const { return l_; }
  const std::vector<uint32_t>& edges() const { return edges_; }
  // Decodes the block at data; appends N - L samples and returns the bytes
  // the block used (a multiple of 4), or 0 when it does not fit / is invalid.
  size_t DecodeBlock(const uint8_t* data, size_t bytes, std::vector<int16_t>* out);

 private:
  uint32_t n_, l_;
  double scale_;
  std::vector<uint32_t> edges_;  // B + 1 entries
  bool first_ = true;
  std::vector<int16_t> tail_;
  std::vector<double> cos_, sin_;
};

double PackedFloat29(uint32_t field);
float GainRef(uint32_t u);

// The sound a track's chunk adds, as the tools export it: raw bodies copied,
// delta chunks decoded (silence when the chunk holds none), transform blocks
// decoded whole until the unpacked size is reached.
class TrackRef {
 public:
  explicit TrackRef(uint32_t format);
  bool sixteen() const;
  bool stereo() const;
  void Chunk(const uint8_t* chunk, size_t bytes, std::vector<uint8_t>* out);

 private:
  uint32_t format_;
  std::unique_ptr<TransformRef> transform_;
};

}  // namespace ref
