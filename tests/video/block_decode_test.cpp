#include <gtest/gtest.h>

#include <array>
#include <random>

#include "bitstream/huffman.h"
#include "movie/decode_target.h"
#include "realistic_movie.h"
#include "test_bits.h"
#include "../../bench/entropy_floor.h"
#include "bitstream/huffman.h"
#include "video/video_decode.h"

namespace {

using vt::Bits;
using vt::TestMovie;
using vt::WordTreeRecipe;

enum { kMono = 0, kFull = 1, kSkip = 2, kSolid = 3 };

// Type value of a run: type, run index into the run length table, extra byte.
constexpr uint32_t TypeValue(uint32_t type, uint32_t runIndex, uint32_t extra = 0) {
  return extra << 8 | runIndex << 2 | type;
}

// A movie with hand-chosen trees, a target buffer with margins, and the bit
// stream of one frame built code by code.
struct Scene {
  TestMovie movie;
  WordTreeRecipe descs[4];
  bool present[4] = {true, true, true, true};
  std::vector<uint8_t> buffer;
  int32_t pitch = 0, bufferHeight = 0;
  Bits frame;
  std::vector<uint8_t> frameBytes;

  Scene(const char* magic, uint32_t width, uint32_t storedHeight, uint32_t handleFlags = 0)
      : movie(magic, width, storedHeight * (handleFlags ? 2 : 1)) {
    movie.vex->HandleFlags = handleFlags;
  }
  Vex* vex() { return movie.vex.get(); }
  DecodeTarget* target() { return vex()->Target; }

  void Trees(std::vector<uint32_t> types, std::vector<uint32_t> colours, std::vector<uint32_t> patterns,
             std::vector<uint32_t> fulls) {
    descs[kTypeTree] = WordTreeRecipe::Of(types);
    descs[kColourTree] = WordTreeRecipe::Of(colours);
    descs[kPatternTree] = WordTreeRecipe::Of(patterns);
    descs[kFullTree] = WordTreeRecipe::Of(fulls);
  }
  void Build() {
    const WordTreeRecipe* p[4];
    for (int k = 0; k < 4; ++k) p[k] = present[k] ? &descs[k] : nullptr;
    ASSERT_TRUE(movie.Build(p));
  }
  // A buffer of `extraX` pixels and `extraY` lines more than the picture,
  // filled with 0xEE, the picture at (x, y).
  void Attach(uint32_t targetFlags = 0, int32_t x = 0, int32_t y = 0, int32_t extraX = 0,
              int32_t extraY = 0) {
    int bpp = targetFlags & 0xC0000000u ? 2 : 1;
    pitch = (static_cast<int32_t>(vex()->Width) + x + extraX) * bpp;
    bufferHeight = static_cast<int32_t>(vex()->Height) + y + extraY;
    buffer.assign(size_t(pitch) * bufferHeight, 0xEE);
    VexSetDecodeTarget(vex(), x, y, pitch, bufferHeight, buffer.data(), targetFlags);
    ASSERT_NE(target(), nullptr);
  }

  Scene& Type(uint32_t v) {
    frame.Code(descs[kTypeTree].shape.CodeOf(v));
    return *this;
  }
  Scene& Colour(uint32_t v) {
    frame.Code(descs[kColourTree].shape.CodeOf(v));
    return *this;
  }
  Scene& Pattern(uint32_t v) {
    frame.Code(descs[kPatternTree].shape.CodeOf(v));
    return *this;
  }
  Scene& Full(uint32_t v) {
    frame.Code(descs[kFullTree].shape.CodeOf(v));
    return *this;
  }
  void Decode(size_t cutBits = 0) {
    Bits b = frame;
    b.bits.resize(b.size() - cutBits);
    frameBytes = b.Bytes();
    vex()->VideoData = frameBytes.data();
    vex()->VideoBytes = static_cast<uint32_t>(frameBytes.size());
    DecodeFrameVideo(vex());
  }
  uint8_t Pixel8(int x, int line) const { return buffer[size_t(line) * pitch + x]; }
  // Pixels of one stored picture line (8-bit target at 0, 0).
  std::vector<uint8_t> Line(int line, int from, int count) const {
    return std::vector<uint8_t>(buffer.begin() + size_t(line) * pitch + from,
                                buffer.begin() + size_t(line) * pitch + from + count);
  }
  std::vector<uint8_t> Map() const {
    return std::vector<uint8_t>(movie.vex->Target->Map,
                                movie.vex->Target->Map + movie.vex->Target->MapBytes);
  }
};

TEST(BlockDecode, SolidTypeValues) {
  // 64x16: 16 x 4 = 64 blocks.
  Scene s("VXL2", 64, 16);
  s.Trees({TypeValue(kSolid, 0), TypeValue(kSolid, 0, 255), TypeValue(kSolid, 60)}, {1}, {1}, {1});
  s.Build();
  s.Attach();
  s.Type(0xFF03).Type(0x0003).Type(0xFF03).Type(0x00F3);  // 1 + 1 + 1 + 256 (past the end)
  s.Decode();
  EXPECT_EQ(s.Line(0, 0, 16), std::vector<uint8_t>({255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255,
                                                     0, 0, 0, 0}));
  EXPECT_EQ(s.Line(3, 0, 12), std::vector<uint8_t>({255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255}));
  for (int line = 4; line < 16; ++line) EXPECT_EQ(s.Line(line, 0, 64), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(s.Map(), std::vector<uint8_t>({1, 1, 1, 1, 0}));
}

TEST(BlockDecode, MonoBlockExample) {
  Scene s("VXL2", 8, 4);
  s.Trees({TypeValue(kMono, 1)}, {0x2211, 0x0102}, {0x0001, 0xF0F0}, {1});
  s.Build();
  s.Attach();
  s.Type(TypeValue(kMono, 1)).Colour(0x2211).Pattern(0x0001).Colour(0x0102).Pattern(0xF0F0);
  s.Decode();
  EXPECT_EQ(s.Line(0, 0, 8), std::vector<uint8_t>({0x22, 0x11, 0x11, 0x11, 0x02, 0x02, 0x02, 0x02}));
  for (int line = 1; line < 4; ++line)
    EXPECT_EQ(s.Line(line, 0, 4), std::vector<uint8_t>(4, 0x11)) << line;
  EXPECT_EQ(s.Line(1, 4, 4), std::vector<uint8_t>(4, 0x01));  // pattern bits 4-7 set
  EXPECT_EQ(s.Line(2, 4, 4), std::vector<uint8_t>(4, 0x02));
  EXPECT_EQ(s.Line(3, 4, 4), std::vector<uint8_t>(4, 0x01));
}

TEST(BlockDecode, FullBlockLayouts) {
  struct Case {
    const char* magic;
    const char* modeBits;  // VXL4 sub-mode
    std::vector<uint32_t> values;
    std::array<std::array<uint8_t, 4>, 4> rows;
  };
  const std::vector<Case> cases = {
      {"VXL2", "", {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x0E0D, 0x100F},
       {{{3, 4, 1, 2}, {7, 8, 5, 6}, {11, 12, 9, 10}, {15, 16, 13, 14}}}},
      {"VXL4", "00", {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x0E0D, 0x100F},
       {{{3, 4, 1, 2}, {7, 8, 5, 6}, {11, 12, 9, 10}, {15, 16, 13, 14}}}},
      {"VXL4", "1", {0x0201, 0x0403}, {{{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}}}},
      {"VXL4", "01", {0x0201, 0x0403, 0x0605, 0x0807},
       {{{3, 4, 1, 2}, {3, 4, 1, 2}, {7, 8, 5, 6}, {7, 8, 5, 6}}}},
  };
  for (const Case& c : cases) {
    Scene s(c.magic, 4, 4);
    std::vector<uint32_t> fulls = {0x0201, 0x0403, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x0E0D, 0x100F};
    s.Trees({TypeValue(kFull, 0)}, {1}, {1}, fulls);
    s.Build();
    s.Attach();
    s.Type(TypeValue(kFull, 0));
    s.frame.Str(c.modeBits);
    for (uint32_t v : c.values) s.Full(v);
    s.Decode();
    for (int r = 0; r < 4; ++r) {
      std::vector<uint8_t> want(c.rows[r].begin(), c.rows[r].end());
      EXPECT_EQ(s.Line(r, 0, 4), want) << c.magic << " mode " << c.modeBits << " row " << r;
    }
  }
}

TEST(BlockDecode, RunsCrossRowsAndStopAtTheFrameEnd) {
  // 12x8: 3 blocks per row, 2 rows. Skip 2, solid 3 of colour 7 (crosses into
  // row 1), then solid 59 of colour 9: only the last block is left for it.
  Scene s("VXL2", 12, 8);
  s.Trees({TypeValue(kSkip, 1), TypeValue(kSolid, 2, 7), TypeValue(kSolid, 58, 9)}, {1}, {1}, {1});
  s.Build();
  s.Attach(0, 0, 0, 4, 0);  // 4 spare pixels to the right must stay untouched
  s.Type(TypeValue(kSkip, 1)).Type(TypeValue(kSolid, 2, 7)).Type(TypeValue(kSolid, 58, 9));
  s.frame.Str("1111111111111111");  // bits after the last block are not read
  s.Decode();
  std::vector<uint8_t> top = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 7, 7, 7, 7, 0xEE, 0xEE, 0xEE, 0xEE};
  std::vector<uint8_t> bottom = {7, 7, 7, 7, 7, 7, 7, 7, 9, 9, 9, 9, 0xEE, 0xEE, 0xEE, 0xEE};
  for (int line = 0; line < 4; ++line) EXPECT_EQ(s.Line(line, 0, 16), top);
  for (int line = 4; line < 8; ++line) EXPECT_EQ(s.Line(line, 0, 16), bottom);
}

TEST(BlockDecode, ChangeMapGroups) {
  // 400x300: 7500 blocks, 469 groups.
  Scene s("VXL2", 400, 300);
  s.Trees({TypeValue(kSkip, 63), TypeValue(kSkip, 0), TypeValue(kSolid, 4, 1), TypeValue(kSolid, 63, 2),
           TypeValue(kSkip, 60)},
          {1}, {1}, {1});
  s.Build();
  s.Attach();
  ASSERT_EQ(s.target()->Groups, 469u);
  // Skip 2048, solid 5 (ends inside group 128), skip 1: group 128 stays 1;
  // skip 256 more (to block 2310), then solid 2048 x 3 past the end.
  s.Type(TypeValue(kSkip, 63)).Type(TypeValue(kSolid, 4, 1)).Type(TypeValue(kSkip, 0)).Type(TypeValue(kSkip, 60));
  for (int i = 0; i < 3; ++i) s.Type(TypeValue(kSolid, 63, 2));
  s.Decode();
  std::vector<uint8_t> map = s.Map();
  ASSERT_EQ(map.size(), 470u);
  for (int g = 0; g < 128; ++g) ASSERT_EQ(map[g], 0) << g;
  EXPECT_EQ(map[128], 1);   // blocks 2048..2052 written, 2053 skipped
  // Blocks 2054..2309 skipped: groups 129..143 hold only skipped blocks, group 144
  // (2304..2319) is written from 2310 on.
  for (int g = 129; g < 144; ++g) EXPECT_EQ(map[g], 0) << g;
  for (int g = 144; g < 469; ++g) ASSERT_EQ(map[g], 1) << g;
  EXPECT_EQ(map[469], 0);
  // The block after the skip run got the solid colour, the skipped one not.
  EXPECT_EQ(s.Pixel8(4 * (2053 % 100), 4 * (2053 / 100)), 0xEE);
  EXPECT_EQ(s.Pixel8(4 * (2052 % 100), 4 * (2052 / 100)), 1);
  EXPECT_EQ(s.Pixel8(4 * (2310 % 100), 4 * (2310 / 100)), 2);
  EXPECT_EQ(s.Pixel8(396, 299), 2);
}

TEST(BlockDecode, VersionTwoReadsNoSubModeBits) {
  // The same bits as VXL2 and as VXL4: a VXL4 decoder takes the first bit
  // ("1") as the doubled sub-mode, VXL2 as the start of the first value.
  for (const char* magic : {"VXL2", "VXL4"}) {
    Scene s(magic, 4, 4);
    s.Trees({TypeValue(kFull, 0)}, {1}, {1}, {0x0101, 0x0202});  // 0x0101 = "0", 0x0202 = "1"
    s.Build();
    s.Attach();
    s.Type(TypeValue(kFull, 0));
    s.frame.Str("1 0 1 0 1 0 1 0 1");
    s.Decode();
    if (magic[3] == '2')
      EXPECT_EQ(s.Line(0, 0, 4), std::vector<uint8_t>({1, 1, 2, 2}));  // A = 0x0202, B = 0x0101
    else
      EXPECT_EQ(s.Line(0, 0, 4), std::vector<uint8_t>({1, 1, 1, 1}));  // doubled, A = 0x0101
  }
}

TEST(BlockDecode, StreamRunningOutStopsTheFrame) {
  // 16x4: four mono blocks of one bit each for colour and pattern; the stream is
  // cut inside the fourth block, which is not written.
  Scene s("VXL2", 16, 4);
  s.Trees({TypeValue(kMono, 3), TypeValue(kSolid, 0)}, {0x0201, 0x0403}, {0x0000, 0x1234}, {1});
  s.Build();
  s.Attach();
  s.Type(TypeValue(kMono, 3));
  for (int i = 0; i < 4; ++i) s.Colour(0x0201).Pattern(0x0000);
  ASSERT_EQ(s.frame.size(), 9u);
  s.Decode(1);
  EXPECT_EQ(s.Line(0, 0, 16), std::vector<uint8_t>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(s.Map(), std::vector<uint8_t>({1, 0}));

  // 32x8, 16 blocks of one-bit solid runs: the one byte of stream holds eight
  // runs (the padding bits are stream bits too); the frame stops after them.
  Scene e("VXL2", 32, 8);
  e.Trees({TypeValue(kSolid, 0, 5), TypeValue(kSolid, 0, 6)}, {1}, {1}, {1});
  e.Build();
  e.Attach();
  e.Type(TypeValue(kSolid, 0, 6));
  e.Decode();
  EXPECT_EQ(e.Line(0, 0, 32), std::vector<uint8_t>({6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(e.Line(4, 0, 32), std::vector<uint8_t>(32, 0xEE));
  // The map byte counts the eight runs' group; nothing further is claimed.
  EXPECT_EQ(e.Map(), std::vector<uint8_t>({1, 0}));
}

TEST(BlockDecode, AbsentTreeStopsTheFrame) {
  // No colour tree: a mono run ends the frame; what came before stays decoded.
  Scene s("VXL2", 16, 4);
  s.Trees({TypeValue(kSolid, 1, 4), TypeValue(kMono, 1)}, {1}, {0x1111}, {1});
  s.present[kColourTree] = false;
  s.Build();
  s.Attach();
  s.Type(TypeValue(kSolid, 1, 4)).Type(TypeValue(kMono, 1)).Pattern(0x1111);
  s.Decode();
  EXPECT_EQ(s.Line(0, 0, 16), std::vector<uint8_t>({4, 4, 4, 4, 4, 4, 4, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                                                    0xEE, 0xEE, 0xEE}));
  // No type tree: nothing at all is decoded.
  Scene n("VXL2", 16, 4);
  n.Trees({1}, {1}, {1}, {1});
  n.present[kTypeTree] = false;
  n.Build();
  n.Attach();
  n.frame.Str("0101");
  n.Decode();
  EXPECT_EQ(n.Line(0, 0, 16), std::vector<uint8_t>(16, 0xEE));
  EXPECT_EQ(n.Map(), std::vector<uint8_t>({0, 0}));
}

TEST(BlockDecode, SixteenBitRowModesAndBottomUp) {
  // One solid and one mono block at picture (4, 0) and (0, 4) of an 8x8 picture
  // placed at (1, 2) in a 5-6-5, bottom-up, Y-doubled target.
  Scene s("VXL2", 8, 8, HANDLE_DOUBLED);
  s.Trees({TypeValue(kSkip, 0), TypeValue(kSolid, 0, 3), TypeValue(kMono, 0)}, {0x0300}, {0x0001}, {1});
  s.Build();
  s.vex()->Palette[9] = 255;  // entry 3 = (255, 128, 8)
  s.vex()->Palette[10] = 128;
  s.vex()->Palette[11] = 8;
  s.Attach(TARGET_565 | TARGET_BOTTOM_UP, 1, 2, 1, 1);
  const uint16_t c3 = 31 << 11 | 32 << 5 | 1;
  EXPECT_EQ(s.target()->ColourTable16[3], c3);
  s.Type(TypeValue(kSkip, 0)).Type(TypeValue(kSolid, 0, 3)).Type(TypeValue(kMono, 0)).Colour(0x0300).Pattern(0x0001);
  s.Decode();
  auto px = [&](int x, int line) {  // picture x, displayed line
    int row = s.bufferHeight - 1 - (2 + line);
    size_t at = size_t(row) * s.pitch + 2 * (1 + x);
    return static_cast<uint16_t>(s.buffer[at] | s.buffer[at + 1] << 8);
  };
  for (int line = 0; line < 8; ++line) {
    EXPECT_EQ(px(3, line), 0xEEEE) << line;
    EXPECT_EQ(px(4, line), c3) << line;
    EXPECT_EQ(px(7, line), c3) << line;
  }
  // The mono block covers displayed lines 8..15; its pixel (0, 0) is colour 3 on both copies.
  EXPECT_EQ(px(0, 8), c3);
  EXPECT_EQ(px(0, 9), c3);
  EXPECT_EQ(px(1, 8), 0);
  EXPECT_EQ(px(0, 10), 0);
  // Nothing outside the picture was written.
  size_t written = 0;
  for (size_t i = 0; i < s.buffer.size(); ++i) written += s.buffer[i] != 0xEE;
  EXPECT_EQ(written, size_t(4 * 8 + 4 * 8) * 2);  // two blocks of 4 x 8 pixels
}

TEST(BlockDecode, InterlacedRowsLeaveOddLinesAlone) {
  Scene s("VXL2", 4, 4, HANDLE_INTERLACED);
  s.Trees({TypeValue(kSolid, 0, 6)}, {1}, {1}, {1});
  s.Build();
  s.Attach(TARGET_555);
  s.Type(TypeValue(kSolid, 0, 6));
  s.Decode();
  EXPECT_EQ(s.vex()->Height, 8u);
  for (int line = 0; line < 8; ++line) {
    bool even = line % 2 == 0;
    uint16_t v = static_cast<uint16_t>(s.buffer[size_t(line) * s.pitch] | s.buffer[size_t(line) * s.pitch + 1] << 8);
    EXPECT_EQ(v, even ? 0 : 0xEEEE) << line;  // entry 6 of an all-black palette
  }
}

// ---- The specialised decoders against a plain one -------------------------------------

// Decodes a frame the plain way: bit-by-bit tree walks, one pixel at a time,
// into a picture of palette indices; also the change map by the plain rule.
struct PlainDecoder {
  std::vector<int> picture;  // -1 = not written
  std::vector<uint8_t> map;

  void Run(VexTrees* trees, bool vxl4, uint32_t width, uint32_t height, const std::vector<uint8_t>& data) {
    static const uint32_t kRuns[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                                       33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                                       49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};
    for (auto& t : trees->Tree) WordTreeReset(t);
    BitReader r;
    r.Start(data.data(), data.size());
    uint32_t bpr = width / 4, total = bpr * (height / 4);
    picture.assign(size_t(width) * height, -1);
    uint32_t groups = (total + 15) / 16;
    uint32_t pos = 0, b = 0, m = 0;
    auto dec = [&](int k) { return WordTreeDecodePlain(r, trees->Tree[k], trees->Marker); };
    auto put = [&](uint32_t block, int x, int y, uint32_t index) {
      picture[size_t(block / bpr * 4 + y) * width + block % bpr * 4 + x] = static_cast<int>(index);
    };
    while (pos < total) {
      uint32_t v = dec(kTypeTree);
      uint32_t type = v & 3, n = kRuns[v >> 2 & 63];
      int mode = 0;
      if (vxl4 && type == kFull) mode = r.ReadBit() ? 1 : r.ReadBit() ? 2 : 0;
      b += n;
      if (m <= b) {
        uint32_t hi = type == kSkip ? b / 16 : (b + 15) / 16;
        for (uint32_t g = m / 16; g < hi && g < groups; ++g) map[g] = type != kSkip;
        m = hi * 16;
      }
      for (uint32_t i = 0; i < n && pos < total; ++i, ++pos) {
        if (type == kSolid) {
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) put(pos, x, y, v >> 8);
        } else if (type == kMono) {
          uint32_t c = dec(kColourTree), p = dec(kPatternTree);
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) put(pos, x, y, p >> (4 * y + x) & 1 ? c >> 8 : c & 255);
        } else if (type == kFull) {
          uint32_t bytes[4][4];
          for (int pair = 0; pair < (mode == 0 ? 4 : 2); ++pair) {
            uint32_t a = dec(kFullTree), bb = dec(kFullTree);
            if (mode == 1) {
              uint32_t row[4] = {a & 255, a & 255, a >> 8, a >> 8};
              uint32_t row2[4] = {bb & 255, bb & 255, bb >> 8, bb >> 8};
              for (int x = 0; x < 4; ++x) bytes[0][x] = bytes[1][x] = row[x], bytes[2][x] = bytes[3][x] = row2[x];
              break;
            }
            uint32_t row[4] = {bb & 255, bb >> 8, a & 255, a >> 8};
            for (int x = 0; x < 4; ++x) {
              if (mode == 0) bytes[pair][x] = row[x];
              else bytes[2 * pair][x] = bytes[2 * pair + 1][x] = row[x];
            }
          }
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) put(pos, x, y, bytes[y][x]);
        }
      }
    }
    if (m / 16 < map.size()) map[m / 16] = 0;
  }
};

// A random frame for the trees in `descs` (the type tree has no escapes, so the
// run structure is known while encoding).
Bits RandomFrame(std::mt19937& rng, const WordTreeRecipe* descs, bool vxl4, uint32_t total) {
  static const uint32_t kRuns[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                                     33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                                     49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};
  Bits b;
  auto any = [&](int k) { b.Code(descs[k].shape.codes[rng() % descs[k].shape.codes.size()]); };
  uint32_t done = 0;
  while (done < total) {
    size_t leaf = rng() % descs[kTypeTree].shape.values.size();
    uint32_t v = descs[kTypeTree].shape.values[leaf];
    b.Code(descs[kTypeTree].shape.codes[leaf]);
    uint32_t type = v & 3, n = kRuns[v >> 2 & 63];
    int values = 8;
    if (vxl4 && type == kFull) {
      int mode = rng() % 3;
      b.Str(mode == 1 ? "1" : mode == 2 ? "01" : "00");
      values = mode == 1 ? 2 : mode == 2 ? 4 : 8;
    }
    for (uint32_t i = 0; i < n && done < total; ++i, ++done) {
      if (type == kMono) any(kColourTree), any(kPatternTree);
      if (type == kFull)
        for (int j = 0; j < values; ++j) any(kFullTree);
    }
  }
  return b;
}

TEST(BlockDecode, SpecialisedWritersMatchThePlainDecoder) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 120; ++round) {
    const bool vxl4 = round % 2;
    const uint32_t rowMode = (round / 2) % 3;  // 0 plain, 1 interlaced, 2 doubled
    const uint32_t formats[3] = {TARGET_8BIT, TARGET_555, TARGET_565};
    const uint32_t format = formats[(round / 6) % 3];
    const bool bottomUp = (round / 18) % 2;
    const uint32_t width = 4 * (1 + rng() % 24), height = 4 * (1 + rng() % 12);
    Scene s(vxl4 ? "VXL4" : "VXL2", width, height,
            rowMode == 1 ? HANDLE_INTERLACED : rowMode == 2 ? HANDLE_DOUBLED : 0);
    std::vector<uint32_t> types;
    for (int i = 0; i < 24; ++i) {
      uint32_t type = i % 4;
      types.push_back(TypeValue(type, rng() % 64 < 56 ? rng() % 12 : rng() % 64, rng() % 256));
    }
    std::vector<uint32_t> colours, patterns, fulls;
    for (int i = 0; i < 20; ++i) colours.push_back(rng() % 65536), patterns.push_back(rng() % 65536);
    for (int i = 0; i < 300; ++i) fulls.push_back(rng() % 65536);
    s.Trees(types, colours, patterns, fulls);
    if (round % 3 == 0) {
      // Lopsided trees: codes longer than the lookup tables, slots among them.
      s.descs[kFullTree].shape = vt::Shape::Random(rng, fulls);
      s.descs[kColourTree].shape = vt::Shape::Random(rng, colours);
    }
    for (int k : {kColourTree, kPatternTree, kFullTree})
      for (int e = 0; e < 3; ++e) s.descs[k].escape[e] = static_cast<uint16_t>(s.descs[k].shape.values[rng() % 20]);
    s.Build();
    for (int i = 0; i < 768; ++i) s.vex()->Palette[i] = static_cast<uint8_t>(rng());
    s.vex()->PaletteSeen = 1;
    const int32_t x = rng() % 5, y = rng() % 3;
    s.Attach(format | (bottomUp ? TARGET_BOTTOM_UP : 0), x, y, rng() % 4, rng() % 3);
    std::memset(s.target()->Map, 0xAA, s.target()->MapBytes);
    std::vector<uint8_t> before = s.buffer;
    s.frame = RandomFrame(rng, s.descs, vxl4, (width / 4) * (height / 4));
    s.Decode();

    PlainDecoder plain;
    plain.map.assign(s.target()->MapBytes, 0xAA);
    plain.Run(s.vex()->Trees, vxl4, width, height, s.frameBytes);
    const uint32_t groups = s.target()->Groups;
    std::vector<uint8_t> map = s.Map();
    EXPECT_EQ(map[groups], 0);
    map.resize(groups);
    plain.map.resize(groups);
    ASSERT_EQ(map, plain.map) << "round " << round;

    // The expected buffer: the plain picture placed by the row mode, the
    // orientation and the pixel format.
    const int bpp = format ? 2 : 1;
    std::vector<uint8_t> want = before;
    for (uint32_t line = 0; line < height; ++line) {
      for (int copy = 0; copy < (rowMode == 2 ? 2 : 1); ++copy) {
        uint32_t outLine = rowMode == 0 ? line : 2 * line + copy;
        int32_t row = bottomUp ? s.bufferHeight - 1 - (y + int32_t(outLine)) : y + int32_t(outLine);
        for (uint32_t px = 0; px < width; ++px) {
          int index = plain.picture[size_t(line) * width + px];
          if (index < 0) continue;
          size_t at = size_t(row) * s.pitch + size_t(x + px) * bpp;
          if (bpp == 1) {
            want[at] = static_cast<uint8_t>(index);
          } else {
            const uint8_t* c = &s.vex()->Palette[3 * index];
            uint16_t v = format == TARGET_565 ? (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3
                                              : (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
            want[at] = static_cast<uint8_t>(v), want[at + 1] = static_cast<uint8_t>(v >> 8);
          }
        }
      }
    }
    ASSERT_EQ(s.buffer, want) << "round " << round << " " << width << "x" << height << " mode " << rowMode
                              << " format " << format << " bottom-up " << bottomUp;
  }
}

// The floor loop of `vex bench` and the floor benchmark reads the same codes
// as the plain decoder: over random trees (lopsided ones with codes past both
// table levels among them) and VXL4 frames with their mode bits, its values add
// up to the plain walk's.
TEST(EntropyFloor, ReadsTheValuesThePlainWalkReads) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    const bool vxl4 = round % 2;
    const uint32_t width = 4 * (1 + rng() % 24), height = 4 * (1 + rng() % 12);
    Scene s(vxl4 ? "VXL4" : "VXL2", width, height, 0);
    std::vector<uint32_t> types, colours, patterns, fulls;
    for (int i = 0; i < 24; ++i) types.push_back(TypeValue(i % 4, rng() % 12, rng() % 256));
    for (int i = 0; i < 20; ++i) colours.push_back(rng() % 65536), patterns.push_back(rng() % 65536);
    for (int i = 0; i < 300; ++i) fulls.push_back(rng() % 65536);
    s.Trees(types, colours, patterns, fulls);
    if (round % 4 < 2) {
      s.descs[kFullTree].shape = vt::Shape::Random(rng, fulls);
      s.descs[kColourTree].shape = vt::Shape::Random(rng, colours);
    }
    s.Build();
    s.frame = RandomFrame(rng, s.descs, vxl4, (width / 4) * (height / 4));
    s.Decode();
    EntropyFloor floor;
    ASSERT_TRUE(floor.Build(s.vex()->Trees));
    std::vector<uint8_t> order;
    uint32_t plainSum = 0;
    const uint32_t bytes = static_cast<uint32_t>(s.frameBytes.size());
    EntropyFloor::Schedule(s.vex()->Trees, s.frameBytes.data(), bytes, (width / 4) * (height / 4), vxl4, &order,
                           &plainSum);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(floor.Run(s.frameBytes.data(), bytes, order.data(), order.size()), plainSum) << "round " << round;
  }
}

// A movie with the statistics of real footage (panning textured background,
// sprites, a caption, a cross-fade), coded by our writer from pictures: every
// frame, decoded into 8-bit and 5-6-5 targets one after the other, equals the
// plain decoder's and the picture it was made from. Random trees rarely give
// the fast path's mix of slot hits, long codes and runs that real frames do.
TEST(BlockDecode, RealisticMovieMatchesThePlainDecoderAndItsPictures) {
  vexbench::RealisticMovie movie;
  std::string error;
  ASSERT_TRUE(vexbench::MakeRealisticMovie(160, 120, 6, &movie, &error)) << error;
  const uint32_t w = movie.width, h = movie.height;
  for (uint32_t format : {uint32_t{TARGET_8BIT}, uint32_t{TARGET_565}}) {
    SCOPED_TRACE(format);
    TestMovie tm("VXL2", w, h);
    Vex* vex = tm.vex.get();
    for (int k = 0; k < 4; ++k) vex->TreeTableSize[k] = movie.trees.table_size[k];
    std::vector<uint8_t> block = movie.trees.bytes;
    block.resize(block.size() + 8, 0);
    ASSERT_TRUE(BuildAllWordTrees(vex, block.data(), static_cast<uint32_t>(movie.trees.bytes.size())));
    std::memcpy(vex->Palette, movie.pictures[0].palette.data(), 768);
    vex->PaletteSeen = 1;
    const int bpp = format == TARGET_8BIT ? 1 : 2;
    std::vector<uint8_t> buffer(size_t(w) * h * bpp, 0);
    VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(w) * bpp, static_cast<int32_t>(h), buffer.data(), format);
    ASSERT_NE(vex->Target, nullptr);
    std::vector<int> plainPicture(size_t(w) * h, -1);
    for (size_t f = 0; f < movie.pictures.size(); ++f) {
      std::vector<uint8_t> data = movie.encoded.frames[f];
      vex->VideoData = data.data();
      vex->VideoBytes = static_cast<uint32_t>(data.size());
      EXPECT_TRUE(DecodeFrameVideo(vex)) << "frame " << f;
      data.resize(data.size() + 8, 0);
      PlainDecoder plain;
      plain.map.assign(vex->Target->MapBytes, 0);
      plain.Run(vex->Trees, false, w, h, data);
      for (size_t i = 0; i < plainPicture.size(); ++i)
        if (plain.picture[i] >= 0) plainPicture[i] = plain.picture[i];
      size_t wrong = 0, unlike = 0;
      for (size_t i = 0; i < plainPicture.size(); ++i) {
        const int index = plainPicture[i];
        unlike += index != movie.pictures[f].pixels[i];
        uint32_t got = buffer[i * bpp];
        uint32_t want = static_cast<uint32_t>(index);
        if (bpp == 2) {
          got |= uint32_t{buffer[i * 2 + 1]} << 8;
          const uint8_t* c = &vex->Palette[3 * (index & 255)];
          want = (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3;
        }
        wrong += got != want;
      }
      EXPECT_EQ(wrong, 0u) << "frame " << f;
      EXPECT_EQ(unlike, 0u) << "frame " << f;
    }
  }
}

}  // namespace

namespace {

// Garbage in every place a movie can hold it: tree blocks that are noise, and
// noise (or truncated streams) as frame data for sound trees. Nothing may be
// read or written outside its buffer (run under the sanitizers), and decoding
// must end.
TEST(BlockDecode, HostileInput) {
  std::mt19937 rng(99);
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    TestMovie m(round % 2 ? "VXL4" : "VXL2", 4 * (1 + rng() % 30), 4 * (1 + rng() % 20));
    std::vector<uint8_t> block(rng() % 300);
    for (auto& b : block) b = static_cast<uint8_t>(rng() % 4 ? rng() : 0);
    if (!block.empty() && rng() % 2) block[0] |= 0x0F;  // present trees more often
    for (int k = 0; k < 4; ++k) m.vex->TreeTableSize[k] = rng() % 3 ? rng() % 4096 : rng();
    // Exactly sized: an over-read past the block shows under ASan.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size() + 1]);
    if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
    BuildAllWordTrees(m.vex.get(), exact.get(), static_cast<uint32_t>(block.size()));
  }
  for (int round = 0; round < 300; ++round) {
    Scene s(round % 2 ? "VXL4" : "VXL2", 4 * (1 + rng() % 30), 4 * (1 + rng() % 20),
            round % 3 == 0 ? HANDLE_DOUBLED : round % 3 == 1 ? HANDLE_INTERLACED : 0);
    std::vector<uint32_t> types, values;
    for (int i = 0; i < 8; ++i) types.push_back(rng() % 65536);
    for (int i = 0; i < 50; ++i) values.push_back(rng() % 65536);
    s.Trees(types, values, values, values);
    s.descs[kFullTree].shape = vt::Shape::Random(rng, values);
    for (int k = 0; k < 4; ++k)
      if (rng() % 4 == 0) s.present[k] = false;
    s.Build();
    if (!s.vex()->Trees) continue;
    ++built;
    s.Attach(rng() % 2 ? TARGET_8BIT : TARGET_565 | TARGET_BOTTOM_UP);
    std::vector<uint8_t> noise(rng() % 2000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[noise.size() + 1]);
    if (!noise.empty()) std::memcpy(exact.get(), noise.data(), noise.size());
    s.vex()->VideoData = exact.get();
    s.vex()->VideoBytes = static_cast<uint32_t>(noise.size());
    DecodeFrameVideo(s.vex());
    EXPECT_EQ(s.Map()[s.target()->Groups], 0);
  }
  EXPECT_GT(built, 200);
}

}  // namespace
