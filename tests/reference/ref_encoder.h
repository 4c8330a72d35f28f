// A tiny movie maker of our own for the cross-checks, so that the movie writer
// is not the only source of test movies: bit strings assembled field by field,
// trees of random shape (deep ones included), escape leaves, missing byte
// trees, random frame sizes' flag bits and sound chunks in the frames.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace refenc {

class BitOut {
 public:
  void Bit(uint32_t b);
  void Raw(uint32_t v, int k);  // least significant bit first
  void Code(const std::vector<uint8_t>& code) {
    for (uint8_t b : code) Bit(b);
  }
  std::vector<uint8_t> Bytes() const;  // zero padded to a multiple of 4
  size_t BitCount() const { return count_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// A prefix tree: leaf values in pre-order, their codes, and the pre-order
// shape (1 branch, 0 leaf).
struct Shape {
  std::vector<uint32_t> leaves;
  std::vector<std::vector<uint8_t>> codes;
  std::vector<uint8_t> preorder;
};
// A tree over `values` (one leaf each, in this order). `skew` in 0..1: 0 cuts
// the list in halves (balanced), higher values make lopsided, deep trees.
Shape MakeShape(const std::vector<uint32_t>& values, std::mt19937& rng, double skew);

void WriteByteTree(BitOut& out, const Shape& tree);
// The code of the first leaf holding `value`, or nullptr.
const std::vector<uint8_t>* CodeOf(const Shape& tree, uint32_t value);

struct WordTreeRecipe {
  bool present = false;
  std::optional<Shape> low, high;  // nullopt: written absent (the byte is 0)
  std::array<uint16_t, 3> escape{};
  Shape tree;                      // leaf values are the coded 16-bit values
};
void WriteWordTree(BitOut& out, const WordTreeRecipe& tree);
// Node entries of a present tree.
inline size_t Entries(const WordTreeRecipe& t) { return t.present ? t.tree.preorder.size() : 0; }

// Writes codes that make a reader produce chosen values, keeping the reader's
// recent-value slots in step (slot leaves are chosen when they give the value).
class WordCoder {
 public:
  WordCoder(const WordTreeRecipe& desc, std::mt19937& rng);
  void Reset() { slots_ = {0, 0, 0}; }
  // False when no leaf can produce the value now.
  bool Put(BitOut& out, uint16_t value);

 private:
  const WordTreeRecipe& desc_;
  std::mt19937& rng_;
  std::vector<int> slot_of_leaf_;     // per leaf: slot, or -1
  std::vector<uint16_t> plain_value_; // per leaf
  std::array<uint32_t, 3> slots_{};
};

struct RawFrame {
  std::vector<uint8_t> palette_chunk;  // whole chunk, or empty
  std::array<std::optional<std::vector<uint8_t>>, 7> audio;  // whole chunks
  std::vector<uint8_t> video;
  uint32_t size_flags = 0;
};

struct RawMovie {
  int version = 2;
  uint32_t width = 0, height = 0;
  uint32_t frame_count = 0;  // ring frame not counted
  int32_t frame_rate = 100;
  uint32_t header_flags = 0;
  std::array<uint32_t, 7> audio_format{};
  std::array<WordTreeRecipe, 4> trees;  // pattern, colour, full, type
  std::vector<RawFrame> frames;       // frame_count (+1 ring)
  std::vector<uint8_t> tree_padding;  // bytes after the trees, inside the tree block
};
std::vector<uint8_t> Assemble(const RawMovie& movie);

// A valid palette chunk of random keep, copy and new-colour codes.
std::vector<uint8_t> RandomPaletteChunk(std::mt19937& rng);

}  // namespace refenc
