// Movie container assembly: header, frame tables, tree block and frames.
//
// The parts are exposed one by one so that tests can hand-assemble or corrupt a
// movie; AssembleMovie puts them together exactly as given, without checking that
// the header agrees with the frames.
#ifndef VEX_WRITER_MOVIE_WRITER_H_
#define VEX_WRITER_MOVIE_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "writer/tree_encoder.h"

namespace vexw {

constexpr size_t kHeaderSize = 104;
constexpr int kTrackCount = 7;

// HeaderFlags bits.
constexpr uint32_t kFlagRingFrame = 1u << 0;
constexpr uint32_t kFlagYInterlaced = 1u << 1;
constexpr uint32_t kFlagYDoubled = 1u << 2;

// AudioFormat bits (the sample rate is in bits 0-23).
constexpr uint32_t kAudioTransform = 1u << 27;
constexpr uint32_t kAudioStereo = 1u << 28;
constexpr uint32_t kAudio16Bit = 1u << 29;
constexpr uint32_t kAudioPresent = 1u << 30;
constexpr uint32_t kAudioPacked = 1u << 31;

// A present track's format word. `packed` alone means delta coding; with
// `transform` as well, the transform codec.
uint32_t AudioFormatWord(uint32_t rate, bool stereo, bool sixteen_bit, bool packed,
                         bool transform = false);

// FrameTypeTable bits.
constexpr uint8_t kTypePalette = 1u << 0;
constexpr uint8_t TypeAudioBit(int track) { return static_cast<uint8_t>(2u << track); }

struct MovieDesc {
  std::array<char, 4> magic{'V', 'X', 'L', '2'};
  uint32_t width = 0;
  uint32_t height = 0;  // as stored (half the shown height in the two row modes)
  uint32_t frame_count = 0;  // the ring frame not counted
  int32_t frame_rate = 0;  // > 0 ms per frame, < 0 minus the period in 10 us units
  uint32_t header_flags = 0;
  std::array<uint32_t, kTrackCount> audio_lead{};
  std::array<uint32_t, kTrackCount> audio_format{};
  uint32_t reserved = 0;

  // Sets the magic for version 2 ("VXL2") or 4 ("VXL4").
  void SetVersion(int version);
};

// The four word trees packed into one bit stream, with the node-array sizes that the
// header announces for them.
struct TreeBlock {
  std::vector<uint8_t> bytes;                // padded to a multiple of 4
  std::array<uint32_t, 4> table_size{};      // PatternTree, ColourTree, FullTree, TypeTree
};
TreeBlock BuildTreeBlock(const WordTreeEncoder& pattern, const WordTreeEncoder& colour,
                         const WordTreeEncoder& full, const WordTreeEncoder& type);

// The 104-byte MovieHeader.
std::vector<uint8_t> BuildHeader(const MovieDesc& desc, uint32_t tree_block_size,
                                 const std::array<uint32_t, 4>& tree_table_size);

// One frame's contents before framing.
struct FrameParts {
  // The whole palette chunk, its length byte first (see MakePaletteChunk); empty
  // means the frame has none.
  std::vector<uint8_t> palette_chunk;
  // Per track, the chunk body that follows the u32 chunk length (for a packed track
  // it starts with the u32 unpacked size, see PackedAudioBody); nullopt = no chunk.
  std::array<std::optional<std::vector<uint8_t>>, kTrackCount> audio;
  std::vector<uint8_t> video;
  uint32_t size_flags = 0;  // stored in the two low bits of the frame size entry
};

struct BuiltFrame {
  std::vector<uint8_t> bytes;  // padded with zeros to a multiple of 4
  uint8_t type = 0;            // its FrameTypeTable byte
};
BuiltFrame BuildFrame(const FrameParts& parts);

// An audio chunk: u32 length (counting these 4 bytes) followed by `body`.
std::vector<uint8_t> AudioChunkBytes(const std::vector<uint8_t>& body);
// Body of a packed track's chunk: u32 unpacked size, then the packed data.
std::vector<uint8_t> PackedAudioBody(uint32_t unpacked_size, const std::vector<uint8_t>& packed);

// Where the parts of an assembled movie landed, in bytes from its start.
struct MovieLayout {
  size_t frame_size_table = 0;
  size_t frame_type_table = 0;
  size_t tree_block = 0;
  std::vector<size_t> frame_offset;
  std::vector<size_t> frame_size;  // padded sizes, without the flag bits
};

// Header, both frame tables (one entry per element of `frames`, so a ring frame is
// simply the last element), the tree block and the frames.
std::vector<uint8_t> AssembleMovie(const MovieDesc& desc, const TreeBlock& trees,
                                   const std::vector<FrameParts>& frames,
                                   MovieLayout* layout = nullptr);

// The bytes AssembleMovie makes, written a frame at a time, for movies too long to
// hold. The frame tables come before the frames but are only known after them:
// they go out as zeros first and Finish writes them over. `write` is called with
// rising offsets, then once more at the frame size table.
class MovieStreamWriter {
 public:
  using WriteAt = std::function<bool(uint64_t offset, const uint8_t* data, size_t size)>;
  explicit MovieStreamWriter(WriteAt write) : write_(std::move(write)) {}
  // Header, room for `frame_count` table entries (a ring frame included) and the
  // tree block.
  bool Begin(const MovieDesc& desc, const TreeBlock& trees, size_t frame_count);
  bool AddFrame(const FrameParts& parts);
  // Writes the tables; false as well when the frame count was not the one announced.
  bool Finish();
  uint64_t size() const { return at_; }

 private:
  bool Put(const std::vector<uint8_t>& bytes);
  WriteAt write_;
  uint64_t at_ = 0;
  size_t frame_count_ = 0;
  uint64_t table_at_ = 0;
  std::vector<uint8_t> tables_;  // size table then type table, as they are stored
  size_t added_ = 0;
  bool too_many_ = false;
};

// Little-endian store helpers, for tests that patch movies.
void PutU32(std::vector<uint8_t>& out, uint32_t value);
void StoreU32(uint8_t* at, uint32_t value);

}  // namespace vexw

#endif  // VEX_WRITER_MOVIE_WRITER_H_
