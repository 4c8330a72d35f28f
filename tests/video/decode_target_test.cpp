#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <vex/vex.h>

#include "movie/decode_target.h"
#include "platform/platform.h"
#include "video/video_decode.h"

namespace {

using StripList = std::vector<std::array<int32_t, 4>>;
using RectList = std::vector<std::array<int32_t, 4>>;  // x, y, w, h

struct TargetFixture : ::testing::Test {
  std::unique_ptr<Vex> vex{new Vex()};
  std::vector<uint8_t> buffer;

  void TearDown() override { FreeDecodeTarget(vex.get()); }

  void Movie(uint32_t width, uint32_t height, uint32_t handleFlags = 0) {
    std::memcpy(vex->Magic, "VXL2", 4);
    vex->Width = width;
    vex->Height = height;
    vex->HandleFlags = handleFlags;
  }
  void Attach(int32_t x = 0, int32_t y = 0, uint32_t flags = 0, int32_t extra = 8) {
    int32_t bpp = flags & 0xC0000000u ? 2 : 1;
    int32_t pitch = (int32_t(vex->Width) + x + extra) * bpp, lines = int32_t(vex->Height) + y + extra;
    buffer.assign(size_t(pitch) * lines, 0);
    VexSetDecodeTarget(vex.get(), x, y, pitch, lines, buffer.data(), flags);
    ASSERT_NE(vex->Target, nullptr);
  }
  // Sets the change map as a decoded frame would leave it.
  void Changed(const std::vector<uint32_t>& groups) {
    DecodeTarget* t = vex->Target;
    std::memset(t->Map, 0, t->MapBytes);
    for (uint32_t g : groups) t->Map[g] = 1;
    ResetStripWalk(t);
    vex->RectState = 1;
  }
  StripList Strips() {
    StripList out;
    Strip s;
    while (NextStrip(vex->Target, &s)) {
      out.push_back({s.X, s.Y, s.W, s.H});
      if (out.size() > 1000) break;
    }
    return out;
  }
  RectList Rects(int mode) {
    RectList out;
    while (VexNextChangedRect(vex.get(), mode)) {
      out.push_back({vex->ChangedX, vex->ChangedY, vex->ChangedW, vex->ChangedH});
      if (out.size() > 1000) break;
    }
    return out;
  }
};

// ---- The record -------------------------------------------------------------------------

TEST_F(TargetFixture, RecordSizeReuseAndDetach) {
  Movie(320, 200);
  const uint32_t start = vex->MemoryInUse;
  Attach(0, 0, TARGET_8BIT);
  const uint32_t size8 = vex->TargetSize;
  EXPECT_EQ(vex->MemoryInUse - start, size8);
  EXPECT_EQ(vex->Target->Groups, 250u);  // 80 x 50 blocks
  EXPECT_GE(size8, 250u + 1);
  FreeDecodeTarget(vex.get());
  Attach(0, 0, TARGET_565);
  EXPECT_EQ(vex->TargetSize, size8 + 512);
  EXPECT_EQ(vex->MemoryInUse - start, size8 + 512);
  // The colour table goes with the record when it is set again.
  vex->Target->ColourTable16[7] = 0x1234;
  DecodeTarget* record = vex->Target;
  Attach(4, 2, TARGET_565);
  EXPECT_EQ(vex->Target, record);  // big enough: reused
  EXPECT_EQ(vex->Target->ColourTable16[7], 0x1234);
  Attach(0, 0, TARGET_8BIT);
  EXPECT_EQ(vex->Target, record);
  EXPECT_EQ(vex->Target->ColourTable16, nullptr);
  // Detaching frees the record and its count.
  VexSetDecodeTarget(vex.get(), 0, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(vex->Target, nullptr);
  EXPECT_EQ(vex->MemoryInUse, start);
}

TEST_F(TargetFixture, ATableMovesIntoALargerRecord) {
  Movie(64, 64);
  Attach(0, 0, TARGET_555);
  vex->Target->ColourTable16[255] = 0x7FFF;
  vex->Width = 640;  // a larger picture needs a new record
  vex->Height = 480;
  Attach(0, 0, TARGET_555);
  EXPECT_EQ(vex->Target->ColourTable16[255], 0x7FFF);
}

TEST_F(TargetFixture, TargetsThatCannotHoldThePictureAreRefused) {
  Movie(64, 32);
  struct Case {
    const char* name;
    int32_t x, y, pitch, lines;
    uint32_t flags;
  };
  const Case cases[] = {
      {"pitch too small", 0, 0, 63, 32, 0},
      {"16-bit pitch too small", 0, 0, 127, 32, TARGET_565},
      {"too few lines", 0, 1, 64, 32, 0},
      {"negative offset", -1, 0, 128, 32, 0},
      {"not a pixel format", 0, 0, 128, 32, 0x40000000u},
  };
  std::vector<uint8_t> mem(128 * 64);
  for (const Case& c : cases) {
    VexSetDecodeTarget(vex.get(), 0, 0, 64, 32, mem.data(), 0);
    ASSERT_NE(vex->Target, nullptr);
    VexSetDecodeTarget(vex.get(), c.x, c.y, c.pitch, c.lines, mem.data(), c.flags);
    EXPECT_EQ(vex->Target, nullptr) << c.name;
  }
  // Doubled rows need twice the stored height: Height is already the displayed one.
  Movie(64, 64, HANDLE_DOUBLED);
  VexSetDecodeTarget(vex.get(), 0, 0, 64, 63, mem.data(), 0);
  EXPECT_EQ(vex->Target, nullptr);
  VexSetDecodeTarget(vex.get(), 0, 0, 64, 64, mem.data(), 0);
  ASSERT_NE(vex->Target, nullptr);
  EXPECT_EQ(vex->Target->BlockRows, 8u);
  EXPECT_EQ(vex->Target->BlockRowLines, 8u);
}

TEST_F(TargetFixture, Geometry) {
  Movie(64, 32, HANDLE_INTERLACED);
  std::vector<uint8_t> mem(100 * 80);
  VexSetDecodeTarget(vex.get(), 3, 5, 100, 80, mem.data(), TARGET_BOTTOM_UP);
  DecodeTarget* t = vex->Target;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->FirstPixel, mem.data() + 100 * (80 - 5 - 1) + 3);
  EXPECT_EQ(t->RowStep, -200);
  EXPECT_EQ(t->H, 16u);
  EXPECT_EQ(t->BlockRowLines, 4u);
  EXPECT_EQ(vex->TargetX, 3);
  EXPECT_EQ(vex->TargetY, 5);
  std::memcpy(vex->Magic, "VXL4", 4);
  VexSetDecodeTarget(vex.get(), 0, 0, 200, 40, mem.data(), TARGET_555 | 0x3F000000u);
  EXPECT_EQ(vex->Target->Format, 0x80 | kFormatVxl4);  // stray flag bits are not format bits
  EXPECT_EQ(vex->Target->FirstPixel, mem.data());
  EXPECT_EQ(vex->Target->RowStep, 400);
}

// ---- Strips -------------------------------------------------------------------------------

TEST_F(TargetFixture, StripsOfA320WidePicture) {
  Movie(320, 16);  // 5 groups per block row, 4 block rows
  Attach();
  struct Case {
    std::vector<uint32_t> groups;
    StripList strips;
  };
  const Case cases[] = {
      {{0}, {{0, 0, 64, 4}}},
      {{4}, {{256, 0, 64, 4}}},
      {{4, 5}, {{256, 0, 64, 4}, {0, 4, 64, 4}}},
      {{1, 2, 4}, {{64, 0, 128, 4}, {256, 0, 64, 4}}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 0, 320, 4}, {0, 4, 320, 4}}},
      {{19}, {{256, 12, 64, 4}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Changed(c.groups);
    EXPECT_EQ(Strips(), c.strips) << "first group " << (c.groups.empty() ? -1 : int(c.groups[0]));
  }
}

TEST_F(TargetFixture, GroupsCrossingTheRowEndCarry) {
  // 400 wide: 100 blocks per row; group 6 holds blocks 96..111, the last 16
  // pixels of row 0 and the first 48 of row 1.
  Movie(400, 12);
  Attach();
  Changed({6});
  EXPECT_EQ(Strips(), (StripList{{384, 0, 16, 4}, {0, 4, 48, 4}}));
  // The carried part goes on over the next bytes unless both are 0; the first
  // of them is taken without a test.
  Changed({6, 8});
  EXPECT_EQ(Strips(), (StripList{{384, 0, 16, 4}, {0, 4, 176, 4}}));
  Changed({6, 7});
  EXPECT_EQ(Strips(), (StripList{{384, 0, 16, 4}, {0, 4, 112, 4}}));
  // 16 wide: a group covers four block rows, so the carried part is a full row
  // at a time.
  Movie(16, 24);
  Attach();
  Changed({0});
  EXPECT_EQ(Strips(), (StripList{{0, 0, 16, 4}, {0, 4, 16, 4}, {0, 8, 16, 4}, {0, 12, 16, 4}}));
}

TEST_F(TargetFixture, TheWalkStaysInsideTheMap) {
  // A map full of ones beyond the end byte must not lead the walk past the picture.
  Movie(100, 8);
  Attach();
  DecodeTarget* t = vex->Target;
  std::memset(t->Map, 1, t->MapBytes);
  ResetStripWalk(t);
  StripList s = Strips();
  ASSERT_FALSE(s.empty());
  for (auto& st : s) {
    EXPECT_LT(st[1], 8);
    EXPECT_LE(st[0] + st[2], 100);
  }
}

// ---- Rectangles ------------------------------------------------------------------------------

TEST_F(TargetFixture, NothingChangedButThePalette) {
  Movie(320, 16);
  Attach(16, 8);
  Changed({});
  EXPECT_EQ(Rects(0), RectList{});
  Changed({});
  vex->PaletteChanged = 1;
  EXPECT_EQ(Rects(0), (RectList{{0, 0, 0, 0}}));
}

TEST_F(TargetFixture, ModesAndMerging) {
  Movie(320, 32);
  Attach();
  // Changes at the top and the bottom: mode 1 covers both in one rectangle.
  Changed({1, 36});
  EXPECT_EQ(Rects(1), (RectList{{64, 0, 64, 32}}));
  // Mode 0 keeps them apart.
  Changed({1, 36});
  EXPECT_EQ(Rects(0), (RectList{{64, 0, 64, 4}, {64, 28, 64, 4}}));
  // Strips of one width stacked directly: one rectangle.
  Changed({0, 5, 10});
  EXPECT_EQ(Rects(0), (RectList{{0, 0, 64, 12}}));
  // Mode 2 reports nothing and keeps the frame for a later call.
  Changed({2});
  EXPECT_EQ(Rects(2), RectList{});
  EXPECT_EQ(Rects(0), (RectList{{128, 0, 64, 4}}));
  // Row 0: groups 0 and 3, row 1: group 5. The three strips make three
  // rectangles; the third joins the first, which grows down.
  Changed({0, 3, 5});
  EXPECT_EQ(Rects(0), (RectList{{0, 0, 64, 8}, {192, 0, 64, 4}}));
}

TEST_F(TargetFixture, RowModesDoubleTheLines) {
  Movie(320, 32, HANDLE_INTERLACED);  // 16 stored lines
  Attach(0, 10);
  Changed({5});
  EXPECT_EQ(Rects(0), (RectList{{0, 18, 64, 8}}));
}

TEST_F(TargetFixture, HorizontalAlignment) {
  Movie(320, 16);
  Attach(3, 1);
  // Picture x 64 is buffer x 67: moved down to 64, 3 wider, then rounded up to 72.
  Changed({1});
  EXPECT_EQ(Rects(0), (RectList{{64, 1, 72, 4}}));
  // At picture x 0 the left edge would leave the picture: it stays at 3, and
  // the rounded width 64 fits.
  Changed({0});
  EXPECT_EQ(Rects(0), (RectList{{3, 1, 64, 4}}));
  // The last group: 67 + 3 rounded up would pass the picture's right edge.
  Changed({4});
  EXPECT_EQ(Rects(0), (RectList{{256, 1, 67, 4}}));
}

TEST_F(TargetFixture, AtMostFourRectanglesAreGatheredAtOnce) {
  Movie(640, 64);  // 10 groups per block row
  Attach();
  std::vector<uint32_t> groups;
  for (uint32_t row = 0; row < 8; ++row) groups.push_back(row * 10 + (row % 2 ? 0 : 8));
  Changed(groups);
  int calls = 0;
  RectList r;
  while (VexNextChangedRect(vex.get(), 0)) {
    ++calls;
    EXPECT_LE(vex->RectCount, 3u);
    r.push_back({vex->ChangedX, vex->ChangedY, vex->ChangedW, vex->ChangedH});
  }
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], (std::array<int32_t, 4>{512, 0, 64, 4}));
  EXPECT_EQ(r[7], (std::array<int32_t, 4>{0, 28, 64, 4}));
}

uint32_t gNow = 0;
struct FakeClock final : PlatformClock {
  uint32_t NowMs() override { return gNow; }
  void Sleep(uint32_t) override {}
} gClock;

TEST_F(TargetFixture, TheFirstCallAfterADecodeStampsTheTimes) {
  Movie(64, 16);
  Attach();
  SetPlatformClock(&gClock);
  gNow = 1000;
  vex->DecodeStart = 990;
  vex->RectStampPending = 1;
  Changed({0});
  EXPECT_EQ(VexNextChangedRect(vex.get(), 0), 1);
  EXPECT_EQ(vex->DecodeMs, 10u);
  EXPECT_EQ(vex->DecodeStart, 0u);
  EXPECT_EQ(vex->BlitStart, 1000u);
  gNow = 1005;
  EXPECT_EQ(VexNextChangedRect(vex.get(), 0), 0);
  EXPECT_EQ(vex->BlitStart, 1000u);
  SetPlatformClock(nullptr);
  EXPECT_EQ(VexNextChangedRect(nullptr, 0), 0);
}

}  // namespace
