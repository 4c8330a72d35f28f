// Frame stepping: frame order with and without a ring frame, the rewind, the
// timer clock's schedule, the frame splitting and the summary.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "raw_movie.h"
#include "test_util.h"

using rawmovie::RawMovie;

namespace {

RawMovie ThreeFrames(bool ring) {
  RawMovie m;
  for (int i = 0; i < (ring ? 4 : 3); ++i) m.frames.push_back(rawmovie::Filled(8, static_cast<uint8_t>(0x10 + i)));
  m.headerFlags = ring ? 1 : 0;
  return m;
}

// Without a ring frame playback wraps from the last frame back to 0; with one, the extra frame 3
// is played after frame 2 and the loop then restarts at frame 1, so frame 0 is shown only once.
TEST(Stepping, FrameOrderWithAndWithoutRingFrame) {
  struct Case {
    bool ring;
    std::vector<uint32_t> order;
  };
  const Case cases[] = {{false, {0, 1, 2, 0, 1, 2, 0}}, {true, {0, 1, 2, 3, 1, 2, 3, 1}}};
  for (const Case& c : cases) {
    RawMovie m = ThreeFrames(c.ring);
    std::vector<uint8_t> bytes = m.Bytes();
    ctest::TempFile file(bytes);
    // Each case is opened twice, streamed (flags 0) and loaded whole with OPEN_LOAD_ALL, and both
    // must step through the same order.
    for (uint32_t flags : {0u, OPEN_LOAD_ALL}) {
      Vex* v = VexOpen(file.path(), flags, 0);
      ASSERT_NE(v, nullptr);
      for (size_t i = 0; i < c.order.size(); ++i) {
        EXPECT_EQ(v->FrameNumber, c.order[i]) << "ring " << c.ring << " step " << i;
        ASSERT_NE(v->VideoData, nullptr);
        // The first byte identifies the frame, so this checks that the data came from the frame
        // the counter names, not just that the counter moved.
        EXPECT_EQ(v->VideoData[0], 0x10 + c.order[i]);
        VexAdvanceFrame(v);
      }
      VexClose(v);
    }
  }
}

TEST(Stepping, RewindClearsThePalette) {
  // Frame 0 has no palette chunk; frame 1 sets entry 5; frame 2 keeps it.
  RawMovie m = ThreeFrames(false);
  std::vector<uint8_t> chunk = rawmovie::PaletteSetting(5, 63, 32, 0);
  m.frames[1].insert(m.frames[1].begin(), chunk.begin(), chunk.end());
  // Only frame 1's type has bit 0 set, so only that frame is split with a palette chunk.
  m.types = {0, 1, 0};
  std::vector<uint8_t> bytes = m.Bytes();
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  uint8_t black[768] = {};
  EXPECT_EQ(std::memcmp(v->Palette, black, 768), 0);
  VexAdvanceFrame(v);
  EXPECT_EQ(v->PaletteChunk, v->FrameData);
  EXPECT_EQ(v->PaletteChunkBytes, chunk.size());
  EXPECT_EQ(v->PaletteChanged, 1u);
  // Palette entry 5 starts at byte 5 × 3 = 15; the components 63 and 32 read back as 255 and 130.
  EXPECT_EQ(v->Palette[15], 255);
  EXPECT_EQ(v->Palette[16], 130);
  VexAdvanceFrame(v);
  EXPECT_EQ(v->Palette[15], 255);  // kept
  // The third advance wraps to frame 0; it carries no palette chunk, so only the rewind can bring
  // the palette back to all zero.
  VexAdvanceFrame(v);
  EXPECT_EQ(v->FrameNumber, 0u);
  EXPECT_EQ(std::memcmp(v->Palette, black, 768), 0);
  VexClose(v);
}

TEST(Stepping, PaletteFrameIsNotReportedTwice) {
  // A one-frame movie that loops: the palette is new only the first time it is decoded.
  RawMovie m;
  m.frames.push_back(rawmovie::PaletteSetting(0, 1, 2, 3));
  // Eight zero bytes follow the palette chunk as the frame's video.
  m.frames[0].resize(m.frames[0].size() + 8, 0);
  m.types = {1};
  std::vector<uint8_t> bytes = m.Bytes();
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  // The open has already split frame 0, so PaletteChanged is set, but PaletteFrame stays -1 until
  // the frame is decoded.
  EXPECT_EQ(v->PaletteFrame, -1);
  EXPECT_EQ(v->PaletteChanged, 1u);
  VexDecodeFrame(v);
  EXPECT_EQ(v->PaletteFrame, 0);
  VexAdvanceFrame(v);
  EXPECT_EQ(v->FrameNumber, 0u);
  // The wrap lands on frame 0 again; PaletteFrame already holds 0, so the same palette is not
  // flagged as new.
  EXPECT_EQ(v->PaletteChanged, 0u);
  VexClose(v);
}

TEST(Stepping, SplitsFramesIntoChunks) {
  RawMovie m;
  std::vector<uint8_t> f;
  std::vector<uint8_t> pal(768, 0);
  pal[0] = 192;  // a 768-byte palette chunk
  f.insert(f.end(), pal.begin(), pal.end());
  // Each audio length word counts its own 4 bytes, so 4 + 8 samples gives 12 and an empty track
  // gives 4.
  rawmovie::Put32(f, 12);  // track 1: 8 bytes of samples
  f.insert(f.end(), 8, 0x80);
  rawmovie::Put32(f, 4);   // track 4: empty body
  f.insert(f.end(), {1, 2, 3, 4});  // video
  m.frames.push_back(f);
  m.frames.push_back(rawmovie::Filled(16, 9));  // type 0: all video
  // Bit 0 marks the palette chunk and bit 1 + t marks audio track t, so 1 | 4 | 32 selects the
  // palette, track 1 and track 4, laid out in that order.
  m.types = {static_cast<uint8_t>(1 | 2 << 1 | 2 << 4), 0};
  std::vector<uint8_t> bytes = m.Bytes();
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->PaletteChunkBytes, 768u);
  EXPECT_EQ(v->AudioChunk[1], v->FrameData + 768);
  EXPECT_EQ(v->AudioChunkBytes[1], 12u);
  EXPECT_EQ(v->AudioChunk[4], v->FrameData + 780);
  EXPECT_EQ(v->AudioChunkBytes[4], 4u);
  for (int t : {0, 2, 3, 5, 6}) EXPECT_EQ(v->AudioChunk[t], nullptr);
  EXPECT_EQ(v->VideoOffset, 784u);
  EXPECT_EQ(v->VideoBytes, 4u);
  EXPECT_EQ(v->VideoData[0], 1);
  VexAdvanceFrame(v);
  EXPECT_EQ(v->PaletteChunk, nullptr);
  // A type 0 frame has no chunks, so the video covers the whole 16 bytes from offset 0.
  EXPECT_EQ(v->VideoOffset, 0u);
  EXPECT_EQ(v->VideoBytes, 16u);
  VexClose(v);
}

TEST(Stepping, ChunksPointingPastTheFrameAreCut) {
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> frame;
    uint32_t palette, audio0, audio1, video;
  };
  // A length of 0xFFFF is cut to the 8 bytes left; a length of 2 cannot even cover its own length
  // word, so both tracks and the video get nothing; in the last audio case the first track takes 4
  // bytes and the second's 40 is cut to the 4 that remain.
  const Case cases[] = {
      {"palette longer than the frame", 1, {200, 0, 0, 0, 0, 0, 0, 0}, 8, 0, 0, 0},
      {"audio length past the end", 2, {0xFF, 0xFF, 0, 0, 9, 9, 9, 9}, 0, 8, 0, 0},
      {"audio length below 4", 2 | 4, {2, 0, 0, 0, 9, 9, 9, 9}, 0, 0, 0, 0},
      {"no room for a length word", 1 | 2 | 4, {1, 0, 0, 0}, 4, 0, 0, 0},
      {"second chunk past the end", 2 | 4, {4, 0, 0, 0, 40, 0, 0, 0}, 0, 4, 4, 0},
      {"palette length 0", 1, {0, 7, 7, 7}, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    RawMovie m;
    m.frames.push_back(c.frame);
    m.types = {c.type};
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(v->PaletteChunkBytes, c.palette) << c.what;
    EXPECT_EQ(v->AudioChunkBytes[0], c.audio0) << c.what;
    EXPECT_EQ(v->AudioChunkBytes[1], c.audio1) << c.what;
    EXPECT_EQ(v->VideoBytes, c.video) << c.what;
    // Whatever the chunk lengths claim, the video may never reach past the frame's end.
    EXPECT_LE(v->VideoOffset + v->VideoBytes, c.frame.size()) << c.what;
    VexClose(v);
  }
}

TEST(Stepping, TimerClockSchedule) {
  RawMovie m = ThreeFrames(false);
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::FakeClock clock(5000);
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  // DueTime and FramePeriod count 100 units per millisecond, so 10000 is the 100 ms frame period.
  ASSERT_EQ(v->FramePeriod, 10000u);
  // The first call sets the due time 100 ms ahead.
  EXPECT_EQ(VexShouldWait(v), 1);
  EXPECT_EQ(v->DueTime, 5000u * 100 + 10000);
  ctest::FakeClock::now = 5099;
  EXPECT_EQ(VexShouldWait(v), 1);
  ctest::FakeClock::now = 5100;
  EXPECT_EQ(VexShouldWait(v), 0);
  ctest::FakeClock::now = 5101;
  EXPECT_EQ(VexShouldWait(v), 0);  // latched until the advance
  // On time: the next frame is due a full period after the moment it was found due.
  VexAdvanceFrame(v);
  EXPECT_EQ(v->DueTime, 5100u * 100 + 10000);
  EXPECT_EQ(VexShouldWait(v), 1);

  // Found 150 ms after its due time: the fixed schedule is kept, the next is due at once.
  ctest::FakeClock::now = 5200 + 150;
  EXPECT_EQ(VexShouldWait(v), 0);
  EXPECT_EQ(v->DueTime, 5300u * 100);
  VexAdvanceFrame(v);
  EXPECT_EQ(VexShouldWait(v), 0);  // due 50 ms ago; the next is due at 5450
  EXPECT_EQ(v->DueTime, 5450u * 100);
  // Now found 250 ms late: the schedule restarts 100 ms from now.
  VexAdvanceFrame(v);
  // At 5700 ms the restarted schedule puts the next due time at 5700 + 100 = 5800 ms.
  ctest::FakeClock::now = 5450 + 250;
  EXPECT_EQ(VexShouldWait(v), 0);
  EXPECT_EQ(v->DueTime, 5800u * 100);
  VexAdvanceFrame(v);
  EXPECT_EQ(VexShouldWait(v), 1);
  VexClose(v);
}

TEST(Stepping, UntimedMovieWaitsOnceThenNever) {
  RawMovie m = ThreeFrames(false);
  // A frame rate of 0 makes the movie untimed: after the first call, VexShouldWait never asks to
  // wait.
  m.frameRate = 0;
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::FakeClock clock;
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(VexShouldWait(v), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(VexShouldWait(v), 0);
    VexAdvanceFrame(v);
  }
  VexClose(v);
}

TEST(Stepping, DecodeWithoutTargetAndSummary) {
  RawMovie m = ThreeFrames(false);
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::FakeClock clock(2000);
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  VexSummary s;
  VexGetSummary(v, &s);
  EXPECT_EQ(s.TotalMs, 0u);
  EXPECT_EQ(s.FramePeriod, 10000u);
  EXPECT_EQ(s.FramesDecoded, 0u);
  EXPECT_EQ(s.SlowestMs, 1000u);
  EXPECT_EQ(s.SlowestFrame, 1u);
  EXPECT_EQ(s.SecondSlowestMs, 1000u);
  EXPECT_EQ(s.SecondSlowestFrame, 1u);
  // Each of the three frames is 8 bytes, so the average is 8.
  EXPECT_EQ(s.AverageFrameBytes, 8u);
  EXPECT_EQ(s.ReadAheadSize, 0u);
  EXPECT_GE(s.PeakMemory, VexHandleSize());

  // Frame times 30, 50, 10 ms: slowest frame 2 (50), second frame 1 (30).
  const uint32_t times[] = {30, 50, 10};
  for (uint32_t t : times) {
    EXPECT_EQ(VexDecodeFrame(v), 0);
    // The clock moves between decode and advance, so frame k is charged times[k]; the total is 30
    // + 50 + 10 = 90 ms.
    ctest::FakeClock::now += t;
    VexAdvanceFrame(v);
  }
  VexGetSummary(v, &s);
  EXPECT_EQ(s.FramesDecoded, 3u);
  EXPECT_EQ(s.FramesSkipped, 0u);
  EXPECT_EQ(s.TotalMs, 90u);
  EXPECT_EQ(s.SlowestMs, 50u);
  // The 50 ms frame has index 1 but is reported as 2, and the 30 ms frame, index 0, as 1, so
  // summary frame numbers count from 1.
  EXPECT_EQ(s.SlowestFrame, 2u);
  EXPECT_EQ(s.SecondSlowestMs, 30u);
  EXPECT_EQ(s.SecondSlowestFrame, 1u);
  // No rectangles were asked for: the decode time runs to each advance.
  EXPECT_EQ(s.DecodeMs, 90u);
  EXPECT_EQ(s.BlitMs, 0u);
  VexClose(v);
}

TEST(Stepping, NullHandlesAreIgnored) {
  // Every entry point must accept a null handle, returning 0 where it returns a value and
  // otherwise doing nothing.
  EXPECT_EQ(VexDecodeFrame(nullptr), 0);
  EXPECT_EQ(VexShouldWait(nullptr), 0);
  VexAdvanceFrame(nullptr);
  VexClose(nullptr);
  VexSummary s{};
  VexGetSummary(nullptr, &s);
}

}  // namespace
