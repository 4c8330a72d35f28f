// Opening movies: the sources, header checks, row modes, rate override, the
// frame statistics and the failures of a bad or short movie.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "platform/audio_device.h"
#include "platform/dummy/control.h"
#include "raw_movie.h"
#include "test_util.h"

using rawmovie::RawMovie;

namespace {

RawMovie FramesOfSizes(const std::vector<uint32_t>& sizes) {
  RawMovie m;
  for (size_t i = 0; i < sizes.size(); ++i) m.frames.push_back(rawmovie::Filled(sizes[i], static_cast<uint8_t>(i + 1)));
  return m;
}

TEST(Open, NullSourceFails) {
  EXPECT_EQ(VexOpen(nullptr, 0, -1), nullptr);
  EXPECT_EQ(VexOpenMemory(nullptr, 100, 0, -1), nullptr);
}

TEST(Open, EverySourceGivesTheSameMovie) {
  RawMovie m = FramesOfSizes({8, 12, 16});
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::TempFile file(bytes);

  // Memory image, sized memory image, file name.
  Vex* fromImage = VexOpen(bytes.data(), OPEN_MEMORY_IMAGE, -1);
  Vex* fromSized = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  Vex* fromName = VexOpen(file.path(), 0, -1);
  // An OS handle positioned at the movie, inside a larger file.
  std::vector<uint8_t> padded(777 + bytes.size(), 0xEE);
  std::memcpy(padded.data() + 777, bytes.data(), bytes.size());
  ctest::TempFile outer(padded);
  int fd = ::open(outer.path(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 777, SEEK_SET), 777);
  Vex* fromHandle = VexOpen(reinterpret_cast<void*>(vextest::OsHandleOf(fd)), OPEN_OS_HANDLE, -1);
  // A stream source.
  ctest::RecordingSource src(bytes);
  Vex* fromStream = VexOpen(&src.source, OPEN_STREAM_SOURCE, -1);

  for (Vex* v : {fromImage, fromSized, fromName, fromHandle, fromStream}) {
    ASSERT_NE(v, nullptr) << VexLastError();
    EXPECT_EQ(std::memcmp(v->Magic, "VXL2", 4), 0);
    EXPECT_EQ(v->Width, 16u);
    EXPECT_EQ(v->Height, 8u);
    EXPECT_EQ(v->FrameCount, 3u);
    EXPECT_EQ(v->FramePeriod, 10000u);
    EXPECT_EQ(v->FrameNumber, 0u);
    ASSERT_NE(v->VideoData, nullptr);
    EXPECT_EQ(v->VideoBytes, 8u);
    EXPECT_EQ(v->VideoData[0], 1);
    EXPECT_EQ(v->MasterTrack, -1);
    VexClose(v);
  }
  // The caller's handle stays open and usable.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR) >= 0, true);
  char c;
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(::read(fd, &c, 1), 1);
  ::close(fd);
}

TEST(Open, CallerHandleMemory) {
  RawMovie m = FramesOfSizes({8, 8});
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::TempFile file(bytes);
  std::vector<uint64_t> memory(VexHandleSize() / 8 + 1);
  // The memory holds the file name at open.
  std::strcpy(reinterpret_cast<char*>(memory.data()), file.path());
  Vex* v = VexOpen(memory.data(), OPEN_CALLER_HANDLE_MEMORY, -1);
  ASSERT_EQ(static_cast<void*>(v), static_cast<void*>(memory.data())) << VexLastError();
  EXPECT_EQ(v->FrameCount, 2u);
  EXPECT_EQ(v->MemoryInUse > VexHandleSize(), true);
  VexClose(v);
  // Cleared, not freed.
  for (uint64_t w : memory) EXPECT_EQ(w, 0u);

  // With OPEN_OS_HANDLE the handle is taken from the first word.
  int fd = ::open(file.path(), O_RDONLY);
  ASSERT_GE(fd, 0);
  intptr_t handle = vextest::OsHandleOf(fd);
  std::memcpy(memory.data(), &handle, sizeof handle);
  v = VexOpen(memory.data(), OPEN_CALLER_HANDLE_MEMORY | OPEN_OS_HANDLE, -1);
  ASSERT_NE(v, nullptr) << VexLastError();
  VexClose(v);
  EXPECT_EQ(::close(fd), 0);  // still open: the caller's to close
}

TEST(Open, RejectsBadMagicAndLeavesNoFileOpen) {
  RawMovie m = FramesOfSizes({8});
  m.magic = "VXL3";
  std::vector<uint8_t> bytes = m.Bytes();
  ctest::TempFile file(bytes);
  int before = ::open("/dev/null", O_RDONLY);
  ::close(before);
  EXPECT_EQ(VexOpen(file.path(), 0, -1), nullptr);
  EXPECT_STREQ(VexLastError(), "Wasn't a Vexilo file");
  // The next descriptor handed out is the same: the movie's file was closed.
  int after = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(after, before);
  ::close(after);
  EXPECT_EQ(VexOpenMemory(bytes.data(), bytes.size(), 0, -1), nullptr);

  m.magic = "VXL4";
  bytes = m.Bytes();
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
  ASSERT_NE(v, nullptr);
  VexClose(v);
}

// The reason of a failed open is the one the user can act on.
TEST(Open, FileThatCannotBeOpenedSaysWhy) {
  // A fresh folder that goes with everything in it, the unreadable file too
  // (which Windows will not delete while it is read-only).
  vextest::TempDir folder("vexc_why");
  ASSERT_FALSE(folder.path().empty());
  const std::string dir = folder.path();
  std::string locked = dir + "/locked.vxl";
  {
    ctest::TempFile source(FramesOfSizes({8}).Bytes());
    ASSERT_EQ(std::rename(source.path(), locked.c_str()), 0);
  }
  chmod(locked.c_str(), 0);
  struct Row {
    std::string name;
    const char* reason;
  } rows[] = {
      {"/nonexistent/movie.vxl", "No such file or directory"},
      {dir, "Is a directory"},
      {locked, "Permission denied"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (geteuid() == 0 && r.name == locked) continue;  // root reads anything
    EXPECT_EQ(VexOpen(r.name.c_str(), 0, -1), nullptr);
    EXPECT_STREQ(VexLastError(), r.reason);
  }
  EXPECT_EQ(VexOpen(reinterpret_cast<void*>(static_cast<intptr_t>(9999)), OPEN_OS_HANDLE, -1), nullptr);
  EXPECT_STREQ(VexLastError(), "Couldn't open the Vexilo file");
}

// A name is what it says: "back\slash.vxl" is one file, and a name in another
// case is another file. Only with the lenient switch (the player's and the
// tool's) are names that do not exist retried with "\" as "/" and without
// regard to case, and even then the literal name wins.
TEST(Open, NamesAreLiteralFirstAndLenientOnlyOnRequest) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are case-blind and take \\ as a separator";
#endif
  std::string dir = ::testing::TempDir() + "vexc_names_" + std::to_string(::getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/back").c_str(), 0755), 0);
  auto write = [](const std::string& path, uint32_t frames) {
    std::vector<uint32_t> sizes(frames, 8);
    std::vector<uint8_t> bytes = FramesOfSizes(sizes).Bytes();
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  write(dir + "/back\\slash.vxl", 1);  // a backslash in the file's own name
  write(dir + "/back/slash.vxl", 2);     // what the lenient reading would find
  write(dir + "/Mixed.VXL", 3);
  std::string commandForm = dir + "/Mixed.VXL";
  for (char& c : commandForm)
    if (c == '/') c = '\\';

  struct Row {
    std::string name;
    uint32_t strictFrames, lenientFrames;  // 0: does not open
  } rows[] = {
      {dir + "/back\\slash.vxl", 1, 1},
      {dir + "/back/slash.vxl", 2, 2},
      {dir + "/mixed.vxl", 0, 3},
      {commandForm, 0, 3},
      {dir + "/nothing.vxl", 0, 0},
  };
  for (int lenient : {0, 1}) {
    VexSetLenientNames(lenient);
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name + (lenient ? " (lenient)" : ""));
      Vex* v = VexOpen(r.name.c_str(), 0, -1);
      uint32_t want = lenient ? r.lenientFrames : r.strictFrames;
      if (want == 0) {
        EXPECT_EQ(v, nullptr);
        EXPECT_STREQ(VexLastError(), "No such file or directory");
      } else {
        ASSERT_NE(v, nullptr) << VexLastError();
        EXPECT_EQ(v->FrameCount, want);
      }
      VexClose(v);
    }
  }
  VexSetLenientNames(0);
  for (const char* f : {"/back\\slash.vxl", "/back/slash.vxl", "/Mixed.VXL"}) std::remove((dir + f).c_str());
  rmdir((dir + "/back").c_str());
  rmdir(dir.c_str());
}

TEST(Open, RejectsHeadersThatCannotBeTrue) {
  struct Case {
    const char* what;
    void (*change)(RawMovie&);
  };
  const Case cases[] = {
      {"width 0", [](RawMovie& m) { m.width = 0; }},
      {"height 0", [](RawMovie& m) { m.height = 0; }},
      {"width not a multiple of 4", [](RawMovie& m) { m.width = 18; }},
      {"height not a multiple of 4", [](RawMovie& m) { m.height = 6; }},
      {"absurd width", [](RawMovie& m) { m.width = 0x40000000; }},
      {"absurd height", [](RawMovie& m) { m.height = 0x7FFFFFFC; }},
      {"no frames", [](RawMovie& m) { m.frameCountOverride = 0; }},
      {"more frames than the file holds", [](RawMovie& m) { m.frameCountOverride = 100000; }},
      {"frame count near 2^32", [](RawMovie& m) { m.frameCountOverride = 0xFFFFFFFFu - 1; }},
      {"tree block beyond the file", [](RawMovie& m) { m.treeBlockSizeOverride = 0x00FFFFFF; }},
      {"absurd tree block", [](RawMovie& m) { m.treeBlockSizeOverride = 0xFFFFFFF0u; }},
  };
  for (const Case& c : cases) {
    RawMovie m = FramesOfSizes({8, 8});
    c.change(m);
    std::vector<uint8_t> bytes = m.Bytes();
    EXPECT_EQ(VexOpenMemory(bytes.data(), bytes.size(), 0, -1), nullptr) << c.what;
    ctest::TempFile file(bytes);
    EXPECT_EQ(VexOpen(file.path(), 0, -1), nullptr) << c.what;
  }
}

TEST(Open, FrameSizesWhoseSumOverflowsFail) {
  RawMovie m = FramesOfSizes({8, 8, 8});
  std::vector<uint8_t> bytes = m.Bytes();
  // Entries 0x80000000 + 0x80000000 + 8 overflow 32 bits.
  for (int i = 0; i < 2; ++i) {
    uint8_t* e = bytes.data() + 104 + 4 * i;
    e[0] = e[1] = e[2] = 0;
    e[3] = 0x80;
  }
  EXPECT_EQ(VexOpenMemory(bytes.data(), bytes.size(), 0, -1), nullptr);
  EXPECT_EQ(VexOpen(bytes.data(), OPEN_MEMORY_IMAGE, -1), nullptr);
}

TEST(Open, TruncationsFailCleanly) {
  RawMovie m = FramesOfSizes({40, 40, 40});
  std::vector<uint8_t> bytes = m.Bytes();
  size_t tablesEnd = m.FirstFrameOffset();
  // Cut before frame 0 is whole: refused, however the bytes come in.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{50}, size_t{103}, size_t{104}, size_t{110}, tablesEnd - 1,
                     tablesEnd, tablesEnd + 39}) {
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + cut);
    EXPECT_EQ(VexOpenMemory(shortBytes.data(), shortBytes.size(), 0, -1), nullptr) << cut;
    ctest::TempFile file(shortBytes);
    EXPECT_EQ(VexOpen(file.path(), OPEN_LOAD_ALL, -1), nullptr) << cut;
    ctest::RecordingSource src(shortBytes);
    EXPECT_EQ(VexOpen(&src.source, OPEN_STREAM_SOURCE | OPEN_LOAD_ALL, -1), nullptr) << cut;
  }
  // Cut later: the whole frames before the cut play, however the bytes come in.
  const struct {
    size_t cut;
    uint32_t whole;
  } later[] = {{tablesEnd + 40, 1}, {tablesEnd + 60, 1}, {bytes.size() - 1, 2}};
  for (const auto& c : later) {
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + c.cut);
    ctest::TempFile file(shortBytes);
    ctest::RecordingSource src(shortBytes);
    Vex* ways[] = {VexOpenMemory(shortBytes.data(), shortBytes.size(), 0, -1), VexOpen(file.path(), OPEN_LOAD_ALL, -1),
                   VexOpen(&src.source, OPEN_STREAM_SOURCE | OPEN_LOAD_ALL, -1)};
    for (Vex* v : ways) {
      ASSERT_NE(v, nullptr) << c.cut;
      uint32_t shown = 0;
      for (uint32_t i = 0; i < 3 && !v->ReadFailed; ++i, VexAdvanceFrame(v)) ++shown;
      EXPECT_EQ(shown, c.whole) << c.cut;
      EXPECT_EQ(v->ReadFailed, 1u) << c.cut;
      VexClose(v);
    }
  }
}

TEST(Open, RowModes) {
  struct Case {
    uint32_t headerFlags, openFlags, height, handleBits;
  };
  const Case cases[] = {
      {2, 0, 600, HANDLE_INTERLACED},
      {2, OPEN_FORCE_PLAIN_ROWS, 300, 0},
      {4, 0, 600, HANDLE_DOUBLED},
      {6, 0, 300, 0},
      {0, OPEN_FORCE_INTERLACED, 600, HANDLE_INTERLACED},
      {0, OPEN_FORCE_DOUBLED, 600, HANDLE_DOUBLED},
      {2, OPEN_FORCE_DOUBLED, 600, HANDLE_DOUBLED},
  };
  for (const Case& c : cases) {
    RawMovie m = FramesOfSizes({8});
    m.width = 400;
    m.height = 300;
    m.headerFlags = c.headerFlags;
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), c.openFlags, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Height, c.height) << c.headerFlags << " " << c.openFlags;
    EXPECT_EQ(v->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED), c.handleBits);
    VexClose(v);
  }
}

TEST(Open, HandleFlagsAndRateOverride) {
  RawMovie m = FramesOfSizes({8, 8});
  m.frameRate = 40;  // 40 ms
  std::vector<uint8_t> bytes = m.Bytes();
  VexSetFrameRateOverride(10);
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(),
                         OPEN_RATE_OVERRIDE | OPEN_NO_LATE_SKIP | OPEN_TRACK_0 | OPEN_FORCE_PLAIN_ROWS, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->FrameRate, -10000);
  EXPECT_EQ(v->FramePeriod, 10000u);
  EXPECT_EQ(v->FilePeriod, 4000u);
  // Bits 13-21 cleared (track 0 is absent so it did not open), OPEN_LOAD_ALL added.
  EXPECT_EQ(v->HandleFlags, OPEN_RATE_OVERRIDE | OPEN_NO_LATE_SKIP | OPEN_MEMORY_IMAGE | OPEN_LOAD_ALL);
  VexClose(v);
  VexSetFrameRateOverride(-2500);
  v = VexOpenMemory(bytes.data(), bytes.size(), OPEN_RATE_OVERRIDE, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->FramePeriod, 2500u);
  VexClose(v);
  VexSetFrameRateOverride(0);
  v = VexOpenMemory(bytes.data(), bytes.size(), OPEN_RATE_OVERRIDE, -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->FramePeriod, 0u);
  VexClose(v);
}

TEST(FrameStatistics, WorkedExamples) {
  // 10 frames at 10 fps: N - 1 = 9 < 10, the busiest second is the whole movie.
  {
    RawMovie m = FramesOfSizes({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000});
    m.sizeFlags = {1, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->BusiestSecondBytes, 5500u + 4u);  // entries as stored, flag bits included
    EXPECT_EQ(v->BusiestSecondFrame, 1u);
    EXPECT_EQ(v->LargestFrameBytes, 1003u);
    EXPECT_EQ(v->AverageFrameBytes, 5504u / 10u);
    VexClose(v);
  }
  // 12 entries at 10 fps (11 frames and a ring frame): only the window at frame 1.
  {
    RawMovie m = FramesOfSizes({4000, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 4000});
    m.headerFlags = 1;
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->FrameCount, 11u);
    EXPECT_EQ(v->BusiestSecondBytes, 4u + 8 + 12 + 16 + 20 + 24 + 28 + 32 + 36 + 40);
    EXPECT_EQ(v->BusiestSecondFrame, 2u);
    VexClose(v);
  }
  // 11 entries at 10 fps: no window qualifies.
  {
    RawMovie m = FramesOfSizes(std::vector<uint32_t>(11, 8));
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->BusiestSecondBytes, 0u);
    EXPECT_EQ(v->BusiestSecondFrame, 1u);
    VexClose(v);
  }
  // 2 fps (500 ms), 6 entries: windows start at 1, 2, 3 (sums 48, 60, 48).
  // Equal sums: the earliest window wins.
  struct Case {
    std::vector<uint32_t> sizes;
    uint32_t bytes, frame;
  };
  const Case cases[] = {{{400, 8, 40, 20, 28, 400}, 60, 3}, {{400, 32, 28, 20, 40, 400}, 60, 2}};
  for (const Case& c : cases) {
    RawMovie m = FramesOfSizes(c.sizes);
    m.frameRate = 500;
    std::vector<uint8_t> bytes = m.Bytes();
    Vex* v = VexOpenMemory(bytes.data(), bytes.size(), 0, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->BusiestSecondBytes, c.bytes);
    EXPECT_EQ(v->BusiestSecondFrame, c.frame);
    VexClose(v);
  }
}

TEST(Open, DebugTextsOnlyWithTheSwitch) {
  // The test profile has no Debug key: nothing reaches stderr.
  RawMovie m = FramesOfSizes({8});
  m.magic = "VXL3";
  std::vector<uint8_t> bytes = m.Bytes();
  testing::internal::CaptureStderr();
  EXPECT_EQ(VexOpenMemory(bytes.data(), bytes.size(), 0, -1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

TEST(Open, OnlyPresentTracksOpenAndTheFirstIsMaster) {
  RawMovie m = FramesOfSizes({8, 8, 8});
  m.audioFormat[2] = (1u << 30) | 11025;  // raw 8-bit mono; track 0 absent
  m.types = {8, 8, 8};  // bit t + 1: a chunk for track 2
  for (auto& f : m.frames) {
    std::vector<uint8_t> chunk;
    rawmovie::Put32(chunk, 4 + 1100);
    chunk.resize(4 + 1100, 0x80);
    f.insert(f.begin(), chunk.begin(), chunk.end());
  }
  std::vector<uint8_t> bytes = m.Bytes();
  // The dummy backend's device, on its driven clock so that it plays.
  dummyplatform::UseDrivenClock(1000);
  SetAudioDeviceSystem(PlatformAudioDeviceSystem());
  Vex* v = VexOpenMemory(bytes.data(), bytes.size(), OPEN_TRACK_0 | (OPEN_TRACK_0 << 2), -1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->MasterTrack, 2);
  EXPECT_EQ(v->HandleFlags & OPEN_ALL_TRACKS, OPEN_TRACK_0 << 2);
  EXPECT_EQ(v->Track[0], nullptr);
  EXPECT_NE(v->Track[2], nullptr);
  EXPECT_EQ(v->AudioChunkBytes[2], 1104u);
  VexDecodeFrame(v);
  VexAdvanceFrame(v);
  VexClose(v);
  SetAudioDeviceSystem(nullptr);
  dummyplatform::UseRealClock();
}

// The debug switch is read once per process, so this runs in a fresh process.
TEST(OpenDeathTest, DebugTextsWithTheSwitchOn) {
#ifdef _WIN32
  GTEST_SKIP() << "GoogleTest's regular expressions on Windows have no bracket expressions";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string profile = ::testing::TempDir() + "/vexc_debug_profile.ini";
  FILE* f = std::fopen(profile.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[Vexilo]\nDebug=1\n", f);
  std::fclose(f);
  RawMovie m = FramesOfSizes({8});
  std::vector<uint8_t> good = m.Bytes();
  m.magic = "VXL3";
  ctest::TempFile bad(m.Bytes());
  ctest::TempFile goodFile(good);
  // Frame 0 claims 0x7FFF0008 bytes of a file that holds 16.
  std::vector<uint8_t> huge = FramesOfSizes({8, 8}).Bytes();
  huge[104 + 2] = 0xFF;
  huge[104 + 3] = 0x7F;
  ctest::TempFile hugeFile(huge);
  std::string badPath = bad.path(), goodPath = goodFile.path(), hugePath = hugeFile.path();
  EXPECT_EXIT(
      {
        setenv("VEX_PROFILE", profile.c_str(), 1);
        VexOpen(badPath.c_str(), 0, -1);
        VexOpen("/nonexistent/none.vxl", 0, -1);
        VexOpen(hugePath.c_str(), 0, -1);
        VexClose(VexOpen(goodPath.c_str(), 0, -1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^VexOpen - file: [^\r]*\r\nWasn't a Vexilo file\r\n"
      "VexOpen - file: /nonexistent/none.vxl\r\nCouldn't open the Vexilo file\r\n"
      "VexOpen - file: [^\r]*\r\nThe Vexilo file is cut short: frame 0 needs 2147418120 bytes, 16 are left\r\n"
      "VexOpen - file: [^\r]*\r\nVexOpen returned: [0-9]+\r\nVexClose: [0-9]+\r\n$");
  std::remove(profile.c_str());
}

}  // namespace
