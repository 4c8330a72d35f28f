// Stream reading: the load-all / read-ahead choice, the aligned ring reads and
// direct pieces, background reads, seeking, the simulated read speed and short files.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "movie/movie.h"
#include "raw_movie.h"
#include "test_util.h"

using rawmovie::RawMovie;

namespace {

// Frame i holds a byte pattern of its own, so that a frame read from the wrong
// place shows.
std::vector<uint8_t> Pattern(size_t n, int frame) {
  std::vector<uint8_t> f(n);
  for (size_t k = 0; k < n; ++k) f[k] = static_cast<uint8_t>(frame * 37 + k * 13 + (k >> 8));
  return f;
}

RawMovie PatternMovie(const std::vector<uint32_t>& sizes, bool ring = false) {
  RawMovie m;
  for (size_t i = 0; i < sizes.size(); ++i) m.frames.push_back(Pattern(sizes[i], static_cast<int>(i)));
  m.headerFlags = ring ? 1 : 0;
  return m;
}

void ExpectCurrentFrame(const Vex* v, const RawMovie& m, uint32_t index) {
  ASSERT_EQ(v->FrameNumber, index);
  const std::vector<uint8_t>& f = m.frames[index];
  ASSERT_EQ(v->VideoBytes, f.size()) << "frame " << index;
  if (!f.empty()) {
    EXPECT_EQ(std::memcmp(v->VideoData, f.data(), f.size()), 0) << "frame " << index;
  }
}

TEST(Stream, BufferChoiceWorkedExamples) {
  // 10 frames totalling 70,000 bytes, 100 ms per frame.
  RawMovie m = PatternMovie(std::vector<uint32_t>(10, 7000));
  ctest::TempFile file(m.Bytes());
  struct Case {
    int32_t ioBufferSize;
    uint32_t ring;  // 0 = load-all
  };
  const Case cases[] = {{-1, 20480}, {65536, 0}, {0, 8192}, {56000, 0}, {53248, 53248}, {50000, 53248}};
  for (const Case& c : cases) {
    Vex* v = VexOpen(file.path(), 0, c.ioBufferSize);
    ASSERT_NE(v, nullptr) << VexLastError();
    EXPECT_EQ(v->ReadAheadSize, c.ring) << c.ioBufferSize;
    EXPECT_EQ((v->HandleFlags & OPEN_LOAD_ALL) != 0, c.ring == 0) << c.ioBufferSize;
    EXPECT_EQ(v->IoBufferSize, c.ring ? 7000u : 70000u);
    ExpectCurrentFrame(v, m, 0);
    VexClose(v);
  }
}

TEST(Stream, AutomaticSizeForUntimedAndSmallMovies) {
  // Untimed: 12288 before the quarter-of-total cap, so 4 x 20 x 4000 / 5 = 64000 > 12288.
  RawMovie m = PatternMovie(std::vector<uint32_t>(20, 4000));
  m.frameRate = 0;
  ctest::TempFile file(m.Bytes());
  Vex* v = VexOpen(file.path(), 0, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ReadAheadSize, 12288u);
  VexClose(v);
  // A small movie is loaded whole.
  RawMovie small = PatternMovie({400, 400, 400});
  ctest::TempFile smallFile(small.Bytes());
  v = VexOpen(smallFile.path(), 0, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->ReadAheadSize, 0u);
  VexClose(v);
}

TEST(Stream, FirstFrameOffOfAPageBoundaryReadsUpToIt) {
  RawMovie m = PatternMovie(std::vector<uint32_t>(10, 7000));
  m.treeBlockSize = 11776 - 104 - 50;
  ASSERT_EQ(m.FirstFrameOffset(), 11776u);
  ctest::RecordingSource src(m.Bytes());
  Vex* v = VexOpen(&src.source, OPEN_STREAM_SOURCE, -1);
  ASSERT_NE(v, nullptr) << VexLastError();
  // Header, sizes, types, tree block; then the 512 bytes up to 12288.
  ASSERT_GE(src.reads.size(), 5u);
  EXPECT_EQ(src.reads[4], 512u);
  EXPECT_EQ(src.readPositions[4], 11776u);
  for (size_t i = 5; i < src.reads.size(); ++i) {
    EXPECT_EQ(src.readPositions[i] % 4096, 0u) << i;
    EXPECT_EQ(src.reads[i] % 4096, 0u) << i;
  }
  ExpectCurrentFrame(v, m, 0);
  VexClose(v);
}

TEST(Stream, LargeReadGoesDirectInPiecesThenThroughTheRing) {
  RawMovie m = PatternMovie({40000, 40000});
  m.treeBlockSize = 4096 - 104 - 10;
  ctest::RecordingSource src(m.Bytes());
  Vex* v = VexOpen(&src.source, OPEN_STREAM_SOURCE, -1);
  ASSERT_NE(v, nullptr) << VexLastError();
  ASSERT_NE(v->ReadAheadSize, 0u);
  std::vector<uint32_t> frameReads(src.reads.begin() + 4, src.reads.end());
  EXPECT_EQ(frameReads, (std::vector<uint32_t>{16384, 16384, 4096, 4096}));
  EXPECT_EQ(v->Filled, 4096u - 3136u);
  ExpectCurrentFrame(v, m, 0);
  VexAdvanceFrame(v);
  ExpectCurrentFrame(v, m, 1);
  EXPECT_EQ(v->ReadFailed, 0u);
  VexClose(v);
}

// Plays several loops, with background reads between frames, and checks that
// every frame's bytes are the right ones in each buffering mode.
TEST(Stream, EveryFrameArrivesIntactOverLoops) {
  std::vector<uint32_t> sizes = {9000, 40, 0, 17000, 4096, 12, 30000, 2000, 7000, 64, 5000, 8};
  for (bool ring : {false, true}) {
    RawMovie m = PatternMovie(sizes, ring);
    m.treeBlockSize = 333;
    std::vector<uint8_t> bytes = m.Bytes();
    ctest::TempFile file(bytes);
    struct Mode {
      const char* name;
      uint32_t flags;
      int32_t io;
    };
    const Mode modes[] = {{"ring 8192", 0, 0},          {"ring 20480", 0, 20480},
                          {"filled ring", OPEN_FILL_READAHEAD, 0}, {"load all", OPEN_LOAD_ALL, -1},
                          {"memory", OPEN_MEMORY_IMAGE, -1}};
    for (const Mode& mode : modes) {
      ctest::FakeClock clock;
      const void* source = mode.flags & OPEN_MEMORY_IMAGE ? static_cast<const void*>(bytes.data()) : file.path();
      Vex* v = VexOpen(source, mode.flags, mode.io);
      ASSERT_NE(v, nullptr) << mode.name;
      uint32_t expected = 0;
      uint32_t last = m.FrameCount() - 1;
      for (int step = 0; step < 3 * static_cast<int>(sizes.size()); ++step) {
        SCOPED_TRACE(std::string(mode.name) + (ring ? " with ring" : "") + " step " + std::to_string(step));
        ExpectCurrentFrame(v, m, expected);
        // Background reads while waiting (the clock does not move, so the frame is never due).
        for (int k = 0; k < step % 4; ++k) EXPECT_EQ(VexShouldWait(v), 1);
        if (v->ReadAheadSize) {
          EXPECT_LE(v->Filled, v->ReadAheadSize);
        }
        VexAdvanceFrame(v);
        if (expected < last) {
          ++expected;
        } else if (ring && expected == last) {
          expected = last + 1;  // the ring frame
        } else {
          expected = ring ? 1 : 0;
        }
      }
      EXPECT_EQ(v->ReadFailed, 0u);
      VexClose(v);
    }
  }
}

TEST(Stream, SeekInsideTheRingReadsNothingNew) {
  RawMovie m = PatternMovie({4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000});
  m.treeBlockSize = 4096 - 104 - 40;
  ctest::RecordingSource src(m.Bytes());
  Vex* v = VexOpen(&src.source, OPEN_STREAM_SOURCE | OPEN_FILL_READAHEAD, 16384);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->ReadAheadSize, 16384u);
  EXPECT_GE(v->Filled, 16384u - 4096u);
  EXPECT_EQ(v->HighestFill, v->Filled);
  size_t readsBefore = src.reads.size();
  v->FrameNumber = 3;
  SeekFrame(v);
  SplitFrame(v, v->CurrentFrameBytes);
  EXPECT_EQ(src.reads.size(), readsBefore);
  ExpectCurrentFrame(v, m, 3);
  // Outside the ring (behind it): the stream moves and refills.
  v->FrameNumber = 1;
  SeekFrame(v);
  SplitFrame(v, v->CurrentFrameBytes);
  EXPECT_GT(src.reads.size(), readsBefore);
  ExpectCurrentFrame(v, m, 1);
  VexClose(v);
}

TEST(Stream, SimulatedReadSpeed) {
  RawMovie m = PatternMovie({10000, 10000, 10000, 10000, 10000});
  ctest::TempFile file(m.Bytes());
  ctest::FakeClock clock;
  VexSetReadSpeed(100000);
  Vex* v = VexOpen(file.path(), OPEN_SIMULATE_SPEED | OPEN_LOAD_ALL, -1);
  ASSERT_NE(v, nullptr);
  // 50,000 bytes of frames at 100,000 bytes per second: at least 500 ms.
  EXPECT_GE(v->OpenMs, 500u);
  EXPECT_LT(v->OpenMs, 520u);
  EXPECT_EQ(v->ReadSpeed, 100000u);
  VexClose(v);
  // Without OPEN_SIMULATE_SPEED the setting is not used.
  v = VexOpen(file.path(), OPEN_LOAD_ALL, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->OpenMs, 0u);
  VexClose(v);
  VexSetReadSpeed(0);
}

TEST(Stream, FileCutInFrameFive) {
  RawMovie m = PatternMovie(std::vector<uint32_t>(10, 7000));
  std::vector<uint8_t> bytes = m.Bytes();
  bytes.resize(m.FrameOffset(5) + 3000);
  ctest::TempFile file(bytes);
  Vex* v = VexOpen(file.path(), 0, -1);
  ASSERT_NE(v, nullptr) << VexLastError();
  ASSERT_NE(v->ReadAheadSize, 0u);
  for (uint32_t i = 0; i < 5; ++i) {
    ExpectCurrentFrame(v, m, i);
    EXPECT_EQ(v->ReadFailed, 0u);
    VexDecodeFrame(v);
    VexAdvanceFrame(v);
  }
  EXPECT_EQ(v->ReadFailed, 1u);
  EXPECT_EQ(v->FrameNumber, 5u);
  uint32_t decoded = v->FramesDecoded;
  EXPECT_EQ(VexDecodeFrame(v), 0);
  EXPECT_EQ(v->FramesDecoded, decoded);
  EXPECT_EQ(VexShouldWait(v), 0);
  VexAdvanceFrame(v);
  EXPECT_EQ(v->FrameNumber, 6u);
  VexClose(v);

  // Loaded whole, from the file or from memory, the same frames play and
  // frame 5 ends the movie in the same way.
  Vex* whole[] = {VexOpen(file.path(), OPEN_LOAD_ALL, -1), VexOpenMemory(bytes.data(), bytes.size(), 0, -1)};
  for (Vex* w : whole) {
    ASSERT_NE(w, nullptr) << VexLastError();
    EXPECT_EQ(w->ReadAheadSize, 0u);
    for (uint32_t i = 0; i < 5; ++i) {
      ExpectCurrentFrame(w, m, i);
      EXPECT_EQ(w->ReadFailed, 0u);
      VexAdvanceFrame(w);
    }
    EXPECT_EQ(w->ReadFailed, 1u);
    EXPECT_EQ(w->FrameNumber, 5u);
    EXPECT_EQ(VexDecodeFrame(w), 0);
    EXPECT_EQ(w->FrameDamage, VEX_DAMAGE_FILE_ENDED);
    VexClose(w);
  }
  // Cut inside frame 0: nothing could ever be shown, and the open says so.
  bytes.resize(m.FrameOffset(0) + 100);
  ctest::TempFile tiny(bytes);
  EXPECT_EQ(VexOpen(tiny.path(), 0, 8192), nullptr);
  EXPECT_STREQ(VexLastError(), "The Vexilo file is cut short: frame 0 needs 7000 bytes, 100 are left");
}

TEST(Stream, ReadCountersAndSummary) {
  RawMovie m = PatternMovie(std::vector<uint32_t>(10, 7000));
  ctest::TempFile file(m.Bytes());
  Vex* v = VexOpen(file.path(), 0, -1);
  ASSERT_NE(v, nullptr);
  VexSummary s;
  VexGetSummary(v, &s);
  EXPECT_EQ(s.ReadAheadSize, 20480u);
  EXPECT_EQ(s.AverageFrameBytes, 7000u);
  EXPECT_GE(s.PeakMemory, VexHandleSize() + 20480u + 4096u + 7008u);
  EXPECT_EQ(s.BackgroundReadMs, 0u);
  // Tables (50) and tree block (4) direct; the frames start at 158, so 3938 bytes
  // up to the page boundary, then frame 0's other 3062 bytes as one ring page.
  EXPECT_EQ(v->ForegroundBytes, 50u + 4u + 3938u + 4096u);
  VexClose(v);
}

}  // namespace
