#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include <vex/vex.h>

#include "video/video_decode.h"

namespace {

struct PaletteFixture : ::testing::Test {
  std::unique_ptr<Vex> vex{new Vex()};
  std::vector<uint8_t> chunk;

  void SetUp() override { vex->PaletteFrame = -1; }

  // A chunk with its length byte and the codes, filled up with keep codes (so
  // that the padding is never read as codes) to a multiple of 4 bytes.
  void Apply(const std::vector<uint8_t>& codes) {
    chunk.assign(1, 0);
    chunk.insert(chunk.end(), codes.begin(), codes.end());
    for (int i = 0; i < 2 || chunk.size() % 4; ++i) chunk.push_back(0xFF);
    chunk[0] = static_cast<uint8_t>(chunk.size() / 4);
    vex->PaletteChunk = chunk.data();
    vex->PaletteChunkBytes = static_cast<uint32_t>(chunk.size());
    DecodePaletteChunk(vex.get());
  }
  void SetEntry(int i, uint8_t r, uint8_t g, uint8_t b) {
    vex->Palette[3 * i] = r, vex->Palette[3 * i + 1] = g, vex->Palette[3 * i + 2] = b;
  }
  std::vector<uint8_t> Entry(int i) {
    return {vex->Palette[3 * i], vex->Palette[3 * i + 1], vex->Palette[3 * i + 2]};
  }
};

TEST_F(PaletteFixture, NewColoursScaleSixBitComponents) {
  std::vector<uint8_t> codes;
  for (int i = 0; i < 256; ++i) {
    codes.push_back(static_cast<uint8_t>(i & 63));
    codes.push_back(static_cast<uint8_t>(i == 1 ? 63 : 32));
    codes.push_back(static_cast<uint8_t>(i == 1 ? 63 : (i & 63)));
  }
  Apply(codes);
  EXPECT_EQ(Entry(1), (std::vector<uint8_t>{4, 255, 255}));
  EXPECT_EQ(Entry(63), (std::vector<uint8_t>{255, 130, 255}));
  EXPECT_EQ(Entry(32), (std::vector<uint8_t>{130, 130, 130}));
  EXPECT_EQ(Entry(16), (std::vector<uint8_t>{65, 130, 65}));
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{0, 130, 0}));
  EXPECT_EQ(vex->PaletteChanged, 1u);
  EXPECT_EQ(vex->PaletteSeen, 1u);
}

TEST_F(PaletteFixture, KeepCodesLeaveThePaletteAlone) {
  for (int i = 0; i < 256; ++i) SetEntry(i, static_cast<uint8_t>(i), 1, 2);
  uint8_t before[768];
  std::memcpy(before, vex->Palette, 768);
  Apply({255, 255});
  EXPECT_EQ(std::memcmp(before, vex->Palette, 768), 0);
}

TEST_F(PaletteFixture, CopiesReadThePreviousPalette) {
  for (int i = 0; i < 256; ++i) SetEntry(i, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7);
  // 0x41 10: entries 0 and 1 from 10 and 11. Then entry 2 new, then copy 3
  // entries from 0, which this chunk already rewrote: the previous ones count.
  Apply({0x41, 10, 63, 0, 0, 0x42, 0});
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{10, 245, 7}));
  EXPECT_EQ(Entry(1), (std::vector<uint8_t>{11, 244, 7}));
  EXPECT_EQ(Entry(2), (std::vector<uint8_t>{255, 0, 0}));
  EXPECT_EQ(Entry(3), (std::vector<uint8_t>{0, 255, 7}));
  EXPECT_EQ(Entry(4), (std::vector<uint8_t>{1, 254, 7}));
  EXPECT_EQ(Entry(5), (std::vector<uint8_t>{2, 253, 7}));
  EXPECT_EQ(Entry(6), (std::vector<uint8_t>{6, 249, 7}));  // no code reached it
}

TEST_F(PaletteFixture, InvalidCodesStayInsideTheTables) {
  for (int i = 0; i < 256; ++i) SetEntry(i, static_cast<uint8_t>(i), 0, 0);
  // Keep 128, keep 122, then a copy of 64 at entry 250: only 6 entries are left.
  Apply({0xFF, 0xF9, 0x7F, 10});
  EXPECT_EQ(Entry(249), (std::vector<uint8_t>{249, 0, 0}));
  EXPECT_EQ(Entry(250), (std::vector<uint8_t>{10, 0, 0}));
  EXPECT_EQ(Entry(255), (std::vector<uint8_t>{15, 0, 0}));
  // A copy of 64 from source 250: 6 entries lie inside the previous palette,
  // the other 58 keep their colour.
  Apply({0x7F, 250});
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{10, 0, 0}));
  EXPECT_EQ(Entry(5), (std::vector<uint8_t>{15, 0, 0}));
  EXPECT_EQ(Entry(6), (std::vector<uint8_t>{6, 0, 0}));
  EXPECT_EQ(Entry(64), (std::vector<uint8_t>{64, 0, 0}));
  // Components above 63 are masked to 6 bits.
  Apply({63, 0x40 | 63, 0xC0 | 32});
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{255, 255, 130}));
}

TEST_F(PaletteFixture, CodesCutAtTheChunkEnd) {
  // A new-colour code whose last byte lies past the chunk: not applied. The
  // chunk length byte says 4 bytes, the buffer holds more.
  std::vector<uint8_t> c = {1, 0x80 | 0, 10, 20, 30, 40, 50, 60};
  vex->PaletteChunk = c.data();
  vex->PaletteChunkBytes = 8;
  SetEntry(1, 9, 9, 9);
  DecodePaletteChunk(vex.get());
  EXPECT_EQ(Entry(1), (std::vector<uint8_t>{9, 9, 9}));
  // A length byte that claims more than the frame holds is cut to the bytes given.
  c = {200, 10, 20, 30};
  vex->PaletteChunk = c.data();
  vex->PaletteChunkBytes = 4;
  vex->FrameNumber = 3;
  DecodePaletteChunk(vex.get());
  EXPECT_EQ(Entry(0), (std::vector<uint8_t>{40, 81, 121}));
  EXPECT_EQ(Entry(1), (std::vector<uint8_t>{9, 9, 9}));
}

TEST_F(PaletteFixture, ChangedIsReportedOncePerFrameNumber) {
  vex->FrameNumber = 4;
  Apply({5, 5, 5});
  EXPECT_EQ(vex->PaletteChanged, 1u);
  vex->PaletteFrame = 4;  // the frame was decoded
  Apply({5, 5, 5});
  EXPECT_EQ(vex->PaletteChanged, 0u);
  EXPECT_EQ(vex->PaletteSeen, 1u);
  vex->FrameNumber = 5;
  vex->PaletteChunk = nullptr;
  DecodePaletteChunk(vex.get());
  EXPECT_EQ(vex->PaletteChanged, 0u);
  EXPECT_EQ(vex->PaletteSeen, 1u);
}

}  // namespace
