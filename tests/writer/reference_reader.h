// A deliberately plain reader of the movie format, used only to check what the
// writer produces: every tree is walked bit by bit, recent values live in the node
// entries the way the format describes them, and nothing is optimised. Each reader
// stops with ok = false instead of reading past its data.
#ifndef VEX_TESTS_WRITER_REFERENCE_READER_H_
#define VEX_TESTS_WRITER_REFERENCE_READER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace reftest {

// "0101..." in stream order -> bytes, first character = bit 0 of byte 0.
std::vector<uint8_t> BytesFromBits(const std::string& bits);
// The first `count` bits of `bytes` in stream order, as '0'/'1'.
std::string BitsOf(const std::vector<uint8_t>& bytes, size_t count);

class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Bit();
  uint32_t Raw(int k);
  size_t position() const { return pos_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

struct ByteTree {
  std::vector<uint32_t> entries;  // leaf: 0x80000000 | value; branch: distance in entries
  bool Read(Bits& in);
  uint8_t Decode(Bits& in) const;
};

struct WordTree {
  bool present = false;
  std::vector<uint32_t> entries;  // leaf entries are value << 16 | value; slots live here
  std::vector<bool> is_leaf;
  std::vector<uint32_t> one_child;  // for branches: entry index of the 1-subtree
  std::array<uint16_t, 3> escapes{};
  std::array<size_t, 3> slot{};  // entry index that holds slot k
  size_t node_entries = 0;
  bool Read(Bits& in);
  void Reset();
  uint16_t Decode(Bits& in);
  std::array<uint16_t, 3> Slots() const;
};

struct Movie {
  std::string magic;
  uint32_t width = 0, height = 0, frame_count = 0, header_flags = 0, tree_block_size = 0;
  int32_t frame_rate = 0;
  std::array<uint32_t, 7> audio_lead{}, audio_format{};
  std::array<uint32_t, 4> tree_table_size{};
  std::vector<uint32_t> frame_size;  // masked
  std::vector<uint8_t> frame_type;
  std::vector<size_t> frame_offset;
  WordTree trees[4];  // pattern, colour, full, type
  const uint8_t* base = nullptr;
  size_t size = 0;

  bool Parse(const std::vector<uint8_t>& file, std::string* why);
  // The parts of frame i.
  struct Split {
    const uint8_t* palette = nullptr;
    std::array<const uint8_t*, 7> audio{};
    const uint8_t* video = nullptr;
    size_t video_size = 0;
  };
  bool SplitFrame(size_t i, Split* out) const;
};

using Palette = std::array<uint8_t, 768>;
// Applies a palette chunk (length byte first) to `palette`.
bool ApplyPaletteChunk(const uint8_t* chunk, size_t available, Palette* palette);

// Decodes one frame's video into `pixels` (width x height indices, rows top-down).
// `types` receives the type values read, in order.
bool DecodeVideo(int version, WordTree trees[4], const uint8_t* data, size_t size,
                 uint32_t width, uint32_t height, std::vector<uint8_t>* pixels,
                 std::vector<uint16_t>* types = nullptr);

// Delta-coded sound: the packed data after the unpacked-size word, n output bytes.
bool DeltaDecode(const uint8_t* data, size_t size, size_t n, std::vector<uint8_t>* out);

}  // namespace reftest

#endif  // VEX_TESTS_WRITER_REFERENCE_READER_H_
