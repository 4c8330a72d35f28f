/*
 * Checks the container the writer builds: a 104-byte header of little-endian fields at fixed
 * offsets, the audio format word, and frame size and type tables followed by the tree block and
 * padded frames. It also checks that a streaming writer matches AssembleMovie byte for byte. The
 * reference parser splits the result back into palette, audio and video parts.
 */
#include "writer/movie_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ref_decoder.h"
#include "writer/palette_encoder.h"

namespace {

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to uint32_t before the shift by 24, since a promoted int would
  // overflow for bytes of 0x80 or more.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST(MovieWriter, HeaderFieldsAtTheirOffsets) {
  vexw::MovieDesc d;
  d.SetVersion(4);
  d.width = 320;
  d.height = 100;
  d.frame_count = 7;
  d.frame_rate = -6667;
  d.header_flags = vexw::kFlagRingFrame | vexw::kFlagYDoubled;
  // Distinct values per track expose any misplaced lead word (24 + 4t) or format word (72 + 4t).
  for (int t = 0; t < 7; ++t) {
    d.audio_lead[t] = 1000 + t;
    d.audio_format[t] = 0x100 + t;
  }
  d.reserved = 0xDEADBEEF;
  const std::vector<uint8_t> h = vexw::BuildHeader(d, 0x1234, {11, 22, 33, 44});
  ASSERT_EQ(h.size(), 104u);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "VXL4");
  EXPECT_EQ(U32At(h, 4), 320u);
  EXPECT_EQ(U32At(h, 8), 100u);
  EXPECT_EQ(U32At(h, 12), 7u);
  // -6667 as a 32-bit two's complement: 0x100000000 - 0x1A0B = 0xFFFFE5F5.
  EXPECT_EQ(U32At(h, 16), 0xFFFFE5F5u);  // -6667
  EXPECT_EQ(U32At(h, 20), 5u);
  for (int t = 0; t < 7; ++t) {
    EXPECT_EQ(U32At(h, 24 + 4 * t), 1000u + t);
    EXPECT_EQ(U32At(h, 72 + 4 * t), 0x100u + t);
  }
  // Offset 52 holds the tree block size, and 56 to 68 hold the four table sizes passed to
  // BuildHeader.
  EXPECT_EQ(U32At(h, 52), 0x1234u);
  EXPECT_EQ(U32At(h, 56), 11u);
  EXPECT_EQ(U32At(h, 60), 22u);
  EXPECT_EQ(U32At(h, 64), 33u);
  EXPECT_EQ(U32At(h, 68), 44u);
  EXPECT_EQ(U32At(h, 100), 0xDEADBEEFu);
  // Little-endian bytes, checked once by hand.
  EXPECT_EQ(h[4], 0x40);
  // 320 is 0x140, stored low byte first.
  EXPECT_EQ(h[5], 0x01);
}

TEST(MovieWriter, AudioFormatWordBits) {
  // In each case the sample rate forms the low 16 bits (22050 is 0x5622, 44100 is 0xAC44), and the
  // options set bits of the top byte.
  EXPECT_EQ(vexw::AudioFormatWord(22050, true, true, false), 0x70005622u);
  EXPECT_EQ(vexw::AudioFormatWord(11025, false, false, true), 0xC0002B11u);
  EXPECT_EQ(vexw::AudioFormatWord(44100, true, true, true, true), 0xF800AC44u);
  EXPECT_EQ(vexw::AudioFormatWord(8000, false, false, false, true), 0x40001F40u);  // no packing, no codec
}

TEST(MovieWriter, FramesTablesAndOffsets) {
  vexw::MovieDesc d;
  d.width = 8;
  d.height = 4;
  d.frame_count = 2;
  d.header_flags = vexw::kFlagRingFrame;
  vexw::TreeBlock trees;
  trees.bytes = {0, 0, 0, 0, 0, 0, 0, 0};  // four absent trees, padded
  trees.table_size = {12, 12, 12, 12};

  // The ring frame flag adds one entry beyond frame_count to every table, hence three frames and n
  // = 3.
  std::vector<vexw::FrameParts> frames(3);
  frames[0].palette_chunk = vexw::MakePaletteChunk({0xFF, 0xFF});  // 4 bytes
  frames[0].audio[0] = std::vector<uint8_t>{9, 9, 9};               // 7-byte chunk
  frames[0].audio[3] = vexw::PackedAudioBody(100, {0xAB});         // 9-byte chunk
  // Frame 0 totals 4 + 7 + 9 + 1 = 21 bytes, padded to 24.
  frames[0].video = {0xEE};                                        // 21 bytes -> 24
  frames[1].video = {1, 2, 3, 4, 5, 6, 7, 8};
  frames[1].size_flags = 1;
  frames[2].video = {};  // ring frame, empty
  vexw::MovieLayout layout;
  const std::vector<uint8_t> m = vexw::AssembleMovie(d, trees, frames, &layout);

  const size_t n = 3;
  EXPECT_EQ(layout.frame_size_table, 104u);
  EXPECT_EQ(layout.frame_type_table, 104u + 4 * n);
  // The size table takes 4 bytes per frame and the type table 1, and the tree block follows them.
  EXPECT_EQ(layout.tree_block, 104u + 5 * n);
  EXPECT_EQ(U32At(m, 52), 8u);
  EXPECT_EQ(U32At(m, 104), 24u);
  // size_flags share the size word's low two bits, which the parser masks off with ~3.
  EXPECT_EQ(U32At(m, 108), 8u | 1u);
  EXPECT_EQ(U32At(m, 112), 0u);
  // Type bit 0 marks the palette chunk and bit 1 + t marks audio track t: 0x02 for track 0, 0x10
  // for track 3.
  EXPECT_EQ(m[116], 0x01 | 0x02 | 0x10);
  EXPECT_EQ(m[117], 0);
  EXPECT_EQ(m[118], 0);
  // 104 + 15 + 8 = 127, the first byte after the tree block.
  const size_t f0 = 104 + 5 * n + 8;
  EXPECT_EQ(layout.frame_offset, (std::vector<size_t>{f0, f0 + 24, f0 + 32}));
  // The empty ring frame adds no bytes.
  EXPECT_EQ(m.size(), f0 + 32);

  // Frame 0 byte by byte: palette chunk, track 0, track 3, video, padding.
  const std::vector<uint8_t> frame0(m.begin() + f0, m.begin() + f0 + 24);
  // A palette chunk's first byte counts 4-byte units. An audio chunk starts with a 32-bit length
  // that includes itself, and the packed body adds the 32-bit word 100 before its data.
  EXPECT_EQ(frame0, (std::vector<uint8_t>{1, 0xFF, 0xFF, 0,       // palette, L = 1
                                          7, 0, 0, 0, 9, 9, 9,    // track 0, raw
                                          9, 0, 0, 0, 100, 0, 0, 0, 0xAB,  // track 3, packed
                                          0xEE, 0, 0, 0}));

  // The reference split agrees.
  ref::Movie movie;
  ASSERT_TRUE(ref::ParseMovie(m, &movie)) << movie.error;
  ASSERT_EQ(movie.frames.size(), 3u);
  EXPECT_EQ(movie.frames[0].size, 24u);
  EXPECT_EQ(movie.frames[1].size, 8u);
  EXPECT_EQ(movie.frames[2].size, 0u);
  const ref::Frame& split = movie.frames[0];
  EXPECT_EQ(split.palette, f0);
  EXPECT_EQ(split.audio[0], f0 + 4);
  EXPECT_EQ(split.audio[3], f0 + 11);
  EXPECT_EQ(split.video, f0 + 20);
}

// A movie written a frame at a time is AssembleMovie's, byte for byte: the
// frame tables are filled in last, by going back once, and a frame count
// other than the one announced is refused.
TEST(MovieWriter, StreamWriterWritesTheAssembledMovie) {
  vexw::MovieDesc d;
  d.SetVersion(4);
  d.width = 8;
  d.height = 4;
  d.frame_count = 3;
  d.header_flags = vexw::kFlagRingFrame;
  vexw::TreeBlock trees;
  trees.bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  trees.table_size = {12, 16, 12, 20};
  std::vector<vexw::FrameParts> frames(4);
  frames[0].palette_chunk = vexw::MakePaletteChunk({0xFF, 0xFF});
  frames[0].audio[2] = std::vector<uint8_t>{9, 9, 9};
  frames[0].video = {0xEE, 0xEF};
  frames[1].video = {1, 2, 3, 4, 5, 6, 7, 8};
  frames[1].size_flags = 3;
  frames[2].audio[6] = vexw::PackedAudioBody(100, {0xAB});
  const std::vector<uint8_t> assembled = vexw::AssembleMovie(d, trees, frames);

  // Begin announces 4 frames: a fifth AddFrame is refused, and Finish fails unless exactly four
  // were added.
  for (size_t count : {size_t{3}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> written;
    std::vector<uint64_t> offsets;
    // Writes may come at any offset, so the sink grows the buffer and overwrites in place.
    vexw::MovieStreamWriter w([&](uint64_t at, const uint8_t* data, size_t size) {
      offsets.push_back(at);
      if (written.size() < at + size) written.resize(at + size);
      std::copy(data, data + size, written.begin() + at);
      return true;
    });
    ASSERT_TRUE(w.Begin(d, trees, 4));
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(w.AddFrame(frames[i % 4]), i < 4);
    EXPECT_EQ(w.Finish(), count == 4);
    if (count != 4) continue;
    EXPECT_EQ(written, assembled);
    EXPECT_EQ(w.size(), assembled.size());
    ASSERT_GE(offsets.size(), 2u);
    // Every write but the last goes forward; the last returns to the end of the header to fill in
    // the frame tables.
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end() - 1));
    EXPECT_EQ(offsets.back(), vexw::kHeaderSize);
  }

  // A failed write fails the step that made it.
  int writes_left = 2;
  vexw::MovieStreamWriter failing([&](uint64_t, const uint8_t*, size_t) { return writes_left-- > 0; });
  EXPECT_TRUE(failing.Begin(d, {}, 1));  // header and tables; an empty tree block writes nothing
  // Begin used up both successful writes, so the frame's write fails and AddFrame returns false.
  EXPECT_FALSE(failing.AddFrame(frames[1]));
}

TEST(MovieWriter, TreeBlockHoldsFourTreesInOrder) {
  const vexw::WordTreeEncoder absent;
  const vexw::WordTreeEncoder one = vexw::WordTreeEncoder::Build({{0x1234}});
  vexw::TreeBlock block = vexw::BuildTreeBlock(absent, one, absent, absent);
  EXPECT_EQ(block.bytes.size() % 4, 0u);
  EXPECT_EQ(block.table_size, (std::array<uint32_t, 4>{12, 16, 12, 12}));
  ref::Bits in(block.bytes.data(), block.bytes.size());
  ref::WordTree t[4];
  for (auto& tree : t) ASSERT_TRUE(ref::BuildWordTree(in, &tree));
  EXPECT_FALSE(t[0].present);
  EXPECT_TRUE(t[1].present);
  EXPECT_FALSE(t[2].present);
  EXPECT_FALSE(t[3].present);
  // Reset clears the reference tree's recent-value slots before decoding.
  t[1].Reset();
  ref::Bits none(nullptr, 0);
  EXPECT_EQ(ref::DecodeWord(none, t[1]), 0x1234);
  EXPECT_FALSE(none.overrun());  // a single leaf reads no bits
}

}  // namespace
