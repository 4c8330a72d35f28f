// The playback loop over writer-made movies, driven by keys pushed into the
// queue while it runs, on a clock that moves only when the player sleeps.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/dummy/control.h"
#include "platform/platform.h"
#include "platform/stop_signals.h"
#include "platform/window.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"
#include "player/summary.h"
#include "player_test_util.h"

namespace {

using PlayAllTest = PlayerRun;

std::vector<uint32_t> Frames(const std::vector<Shown>& shown) {
  std::vector<uint32_t> f;
  for (const Shown& s : shown) f.push_back(s.frame);
  return f;
}

std::vector<uint32_t> Widths(const std::vector<Shown>& shown) {
  std::vector<uint32_t> w;
  for (const Shown& s : shown) w.push_back(s.width);
  return w;
}

TEST_F(PlayAllTest, OneMovieLoopsThreeTimesWithoutReopening) {
  std::string a = MakeSolidMovie("loop3.vxl", 32, 16, 3);
  Play(CommandName(a) + " /L3");
  EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2}));
  for (const Shown& s : shown) EXPECT_EQ(s.movie, shown[0].movie);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(played);
  EXPECT_EQ(GetSummaryRecord().Summary.FramesDecoded, 9u);
}

TEST_F(PlayAllTest, TwoMoviesLoopTwiceAsABAB) {
  std::string a = MakeSolidMovie("a.vxl", 32, 16, 2);
  std::string b = MakeSolidMovie("b.vxl", 48, 16, 3);
  Play(CommandName(a) + " " + CommandName(b) + " /L2");
  EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32, 48, 48, 48, 32, 32, 48, 48, 48}));
  EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 0, 1, 2, 0, 1, 0, 1, 2}));
  EXPECT_NE(shown[0].movie, nullptr);
}

TEST_F(PlayAllTest, MissingSecondMovieEndsTheRunWithTheDefaultExtension) {
  std::string a = MakeSolidMovie("first.vxl", 32, 16, 2);
  std::string c = MakeSolidMovie("third.vxl", 48, 16, 2);
  std::string missing = CommandName(a.substr(0, a.rfind('/')) + "/nothere");
  Play(CommandName(a) + " " + missing + " " + CommandName(c) + " /S");
  EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32}));  // the third is never tried
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0], "VexPlay| Error opening file: " + missing + ".Vxl. No such file or directory.|1");
  EXPECT_FALSE(played);
  // The summary still covers the movie closed before.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].substr(0, 30), "Vexilo Summary| Frame rate: 10");
}

TEST_F(PlayAllTest, SkipGoesToTheNextMovieAndEndsASingleMovie) {
  std::string a = MakeSolidMovie("s1.vxl", 32, 16, 3);
  std::string b = MakeSolidMovie("s2.vxl", 40, 16, 3);
  std::string c = MakeSolidMovie("s3.vxl", 48, 16, 3);
  onFrame = [](const Vex* m) {
    if (m->Width == 40 && m->FrameNumber == 0) KeyQueuePush(KEY_SKIP);
  };
  Play(CommandName(a) + " " + CommandName(b) + " " + CommandName(c));
  EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32, 32, 40, 48, 48, 48}));

  shown.clear();
  onFrame = [](const Vex* m) {
    if (m->FrameNumber == 1) KeyQueuePush(KEY_SKIP);
  };
  Play(CommandName(a) + " /L3");
  EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1}));  // the remaining loops are not played
}

TEST_F(PlayAllTest, EscapeAndTheCloseRequestQuitTheRun) {
  std::string a = MakeSolidMovie("q1.vxl", 32, 16, 3);
  std::string b = MakeSolidMovie("q2.vxl", 40, 16, 3);
  for (uint8_t key : {KEY_ESCAPE, KEY_CLOSE}) {
    shown.clear();
    onFrame = [key](const Vex* m) {
      if (m->FrameNumber == 1) KeyQueuePush(key);
    };
    Play(CommandName(a) + " " + CommandName(b) + " /L");
    EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32})) << int(key);
    EXPECT_EQ(text, "");  // the caller's text is emptied
    EXPECT_TRUE(played) << "quitting is not a failure";
  }
}

// Ctrl+C or SIGTERM quits the run as Escape does, whenever it comes: before a
// movie opens, in the wait for a frame, or after the wait, as the next frame
// is about to be shown. A stop signal stays pending for the life of the
// process, so each case runs in a child of its own.
enum class StopAt { kBeforeTheRun, kInTheWait, kAfterTheWait };
StopAt g_stopAt;
bool g_frameOneShown = false;
void RaiseOnSleep(uint32_t ms, void*) {
  // The wait for frame 2: a first sleep until the frame is due, then, due,
  // the pass of one millisecond that ends the wait.
  if (!g_frameOneShown) return;
  if (g_stopAt == StopAt::kInTheWait || ms == 1) {
    g_frameOneShown = false;
    raise(g_stopAt == StopAt::kInTheWait ? SIGINT : SIGTERM);
  }
}

TEST_F(PlayAllTest, StopSignalQuitsTheRunWhereverItArrives) {
  std::string a = MakeSolidMovie("stop1.vxl", 32, 16, 4);
  std::string b = MakeSolidMovie("stop2.vxl", 40, 16, 3);
  for (StopAt at : {StopAt::kBeforeTheRun, StopAt::kInTheWait, StopAt::kAfterTheWait}) {
    pid_t pid = fork();
    if (pid == 0) {
      alarm(60);  // a run that never ends fails the case rather than the suite
      StopSignalsInstall();
      g_stopAt = at;
      if (at == StopAt::kBeforeTheRun) raise(SIGTERM);
      onFrame = [](const Vex* m) { g_frameOneShown = m->FrameNumber == 1; };
      dummyplatform::SetSleepObserver(&RaiseOnSleep, nullptr);
      Play(CommandName(a) + " " + CommandName(b) + " /L");
      // Bit 0: the caller's text is left; bit 1: the run failed; above: frames shown.
      _exit((text.empty() ? 0 : 1) | (played ? 0 : 2) | int(shown.size() << 2));
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "case " << int(at) << ": status " << status;
    const int shownFrames = at == StopAt::kBeforeTheRun ? 0 : 2;
    EXPECT_EQ(WEXITSTATUS(status), shownFrames << 2) << "case " << int(at)
        << " (1: the text was left, 2: reported as a failure, above: frames shown)";
  }
}

// A file that ends early cannot go round again: looping, even for ever, ends
// with the pass that found the end, whether it came inside a frame or in the
// ring frame that follows the last one. The run reports the failure.
TEST_F(PlayAllTest, MovieCutShortEndsItsLoops) {
  struct Case {
    const char* what;
    bool ring;
    const char* loops;
  } cases[] = {{"inside frame 1", false, " /L2"},
               {"inside frame 1, endless", false, " /L"},
               {"in the ring frame", true, " /L2"},
               {"in the ring frame, endless", true, " /L"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> movie = NoisyMovieBytes(10, c.ring);
    if (c.ring) movie.resize(movie.size() - 16);
    else movie.resize(FrameStart(movie, 10, 1) + FrameSize(movie, 1) / 2);
    const std::string path = PlayerTestDir() + "/cut_loops.vxl";
    WriteBytes(path, movie);
    shown.clear();
    onFrame = [this](const Vex*) {
      if (shown.size() == 100) {
        ADD_FAILURE() << "still playing after 100 frames";
        KeyQueuePush(KEY_ESCAPE);
      }
    };
    Play(CommandName(path) + " /E0" + c.loops);
    // One pass: frames 0 to 9, and the ring frame when it is there.
    EXPECT_EQ(shown.size(), c.ring ? 11u : 10u);
    EXPECT_FALSE(played);
    EXPECT_EQ(GetSummaryRecord().EndedEarly, 1u);
  }
}

TEST_F(PlayAllTest, DisabledControlsIgnoreEveryKey) {
  std::string a = MakeSolidMovie("u7.vxl", 32, 16, 4);
  onFrame = [](const Vex* m) {
    if (m->FrameNumber == 0) {
      for (uint8_t key : {KEY_SPACE, KEY_SKIP, KEY_ESCAPE, KEY_CLOSE, uint8_t(65)}) KeyQueuePush(key);
    }
  };
  Play(CommandName(a) + " /U7");
  EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_FALSE(PlayerPaused());
}

TEST_F(PlayAllTest, PauseHoldsEnterStepsOneFrameSpaceResumes) {
  std::string a = MakeSolidMovie("pause.vxl", 32, 16, 6);
  std::vector<uint32_t> waits;  // sleeps before each frame
  int phase = 0;
  onFrame = [&](const Vex* m) {
    waits.push_back(sleepsSinceFrame);
    if (m->FrameNumber == 0) KeyQueuePush(KEY_ENTER);  // not paused: nothing happens
    if (m->FrameNumber == 1) KeyQueuePush(KEY_SPACE);
  };
  onSleep = [&]() {
    if (!PlayerPaused() || sleepsSinceFrame != 1000) return;
    if (phase == 0) KeyQueuePush(KEY_ENTER);   // one frame, then hold again
    if (phase == 1) KeyQueuePush(KEY_SPACE);   // resume
    ++phase;
  };
  Play(CommandName(a));
  EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(waits.size(), 6u);
  // A frame at 10 per second comes after well under 300 sleeps unless held.
  EXPECT_LT(waits[1], 300u);
  EXPECT_GE(waits[2], 1000u);  // held after the pause until Enter
  EXPECT_GE(waits[3], 1000u);  // held again after the one step, until space
  EXPECT_LT(waits[4], 300u);
  EXPECT_EQ(phase, 2);
  EXPECT_FALSE(PlayerPaused());
}

TEST_F(PlayAllTest, PauseLastsIntoTheNextMovie) {
  std::string a = MakeSolidMovie("p1.vxl", 32, 16, 3);
  std::string b = MakeSolidMovie("p2.vxl", 40, 16, 3);
  bool resumed = false;
  onFrame = [](const Vex* m) {
    if (m->Width == 32 && m->FrameNumber == 0) {
      KeyQueuePush(KEY_SPACE);
      KeyQueuePush(KEY_SKIP);
    }
  };
  onSleep = [&]() {
    if (sleepsSinceFrame == 1000 && PlayerPaused()) {
      EXPECT_EQ(shown.back().width, 40u);  // the next movie showed its first frame, then held
      EXPECT_EQ(shown.back().frame, 0u);
      KeyQueuePush(KEY_SPACE);
      resumed = true;
    }
  };
  Play(CommandName(a) + " " + CommandName(b));
  EXPECT_TRUE(resumed);
  EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 40, 40, 40}));
}

TEST_F(PlayAllTest, LosingTheFocusHoldsUnlessAskedNotTo) {
  std::string a = MakeSolidMovie("focus.vxl", 32, 16, 3);
  for (bool keepPlaying : {false, true}) {
    shown.clear();
    bool released = false;
    onFrame = [&](const Vex* m) {
      if (m->FrameNumber == 0) dummyplatform::SetFocus(nullptr);
    };
    onSleep = [&]() {
      if (sleepsSinceFrame == 1000) {
        dummyplatform::SetFocus(PlayerWindow());
        released = true;
      }
    };
    Play(CommandName(a) + (keepPlaying ? " /J" : ""));
    dummyplatform::SetFocus(nullptr);
    EXPECT_EQ(Frames(shown), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(released, !keepPlaying);
  }
}

// When each frame reaches the screen, on the test's clock: pinned to within a
// millisecond of the loop that polled every millisecond or two, before it
// learnt to sleep until a frame can be due. The timer clock counts the next
// frame from the moment this one was found due, so each frame is held to the
// time after the one before it. 100 and 67 ms per frame. And the wait takes a
// handful of sleeps, not one every millisecond or two.
TEST_F(PlayAllTest, FramesAreShownWhenTheyAreDue) {
  struct Case {
    int32_t msPerFrame;
    std::vector<uint32_t> times;  // ms after the first frame, as the polling loop showed them
  } cases[] = {
      {100, {0, 101, 202, 303, 404, 505, 606, 707}},
      {67, {0, 69, 136, 203, 270, 337, 404, 471}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> at, sleeps;
    onFrame = [&](const Vex*) {
      at.push_back(ClockMs());
      sleeps.push_back(sleepsSinceFrame);
    };
    Play(CommandName(MakeSolidMovie("due" + std::to_string(c.msPerFrame) + ".vxl", 32, 16, 8, c.msPerFrame)));
    ASSERT_EQ(at.size(), c.times.size());
    for (size_t i = 1; i < at.size(); ++i) {
      const int64_t gap = int64_t{at[i] - at[i - 1]}, was = int64_t{c.times[i]} - int64_t{c.times[i - 1]};
      EXPECT_LE(gap > was ? gap - was : was - gap, 1) << c.msPerFrame << " ms per frame, frame " << i;
      EXPECT_LE(sleeps[i], 8u) << c.msPerFrame << " ms per frame, frame " << i;
    }
  }
}

TEST_F(PlayAllTest, SoundOnlyShowsAProgressBar) {
  std::string a = MakeSolidMovie("bar.vxl", 32, 16, 10);
  std::vector<uint32_t> lengths;
  onFrame = [&](const Vex*) {
    DisplayBuffer* b = PlayerDisplayBuffer();
    ASSERT_EQ(b->width, 160u);
    ASSERT_EQ(b->height, 1u);
    EXPECT_EQ(b->kind, SURFACE_STANDARD_DIBS);
    uint32_t n = 0;
    while (n < 160 && b->bits[n] == 9) ++n;
    for (uint32_t i = n; i < 160; ++i) ASSERT_EQ(b->bits[i], 0);
    lengths.push_back(n);
  };
  Play(CommandName(a) + " /O");
  EXPECT_EQ(lengths, (std::vector<uint32_t>{1, 17, 33, 49, 65, 81, 97, 113, 129, 145}));
}

TEST_F(PlayAllTest, FirstPaletteArrivesBeforeTheFirstFrameAndCaptionCountsFrames) {
  std::string a = MakeSolidMovie("pal.vxl", 32, 16, 2);
  std::vector<std::string> checks;
  onFrame = [&](const Vex* m) {
    DisplayBuffer* b = PlayerDisplayBuffer();
    uint8_t index = static_cast<uint8_t>(1 + m->FrameNumber);
    // The palette chunk keeps 6 bits per component; compare what the movie decoded.
    EXPECT_EQ(b->colourTable[index * 4 + 2], m->Palette[index * 3]);
    EXPECT_EQ(b->colourTable[index * 4 + 1], m->Palette[index * 3 + 1]);
    EXPECT_EQ(b->bits[5 * b->pitch + 5], index);
  };
  Play(CommandName(a) + " /Q");
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(PlayAllTest, SmallerSecondMovieIsCentredInTheReusedBuffer) {
  std::string a = MakeSolidMovie("big.vxl", 64, 32, 1, 100, 1);
  std::string b = MakeSolidMovie("small.vxl", 32, 16, 1, 100, 50);
  DisplayBuffer* first = nullptr;
  for (bool keep : {false, true}) {
    shown.clear();
    onFrame = [&](const Vex* m) {
      DisplayBuffer* buf = PlayerDisplayBuffer();
      if (m->Width == 64) {
        first = buf;
        return;
      }
      EXPECT_EQ(buf, first);
      EXPECT_EQ(buf->width, 64u);
      EXPECT_EQ(buf->bits[8 * buf->pitch + 16], 50);  // centred at (16, 8)
      EXPECT_EQ(buf->bits[23 * buf->pitch + 47], 50);
      EXPECT_EQ(buf->bits[7 * buf->pitch + 16], keep ? 1 : 0);  // cleared unless /C
      EXPECT_EQ(buf->bits[8 * buf->pitch + 15], keep ? 1 : 0);
    };
    Play(CommandName(a) + " " + CommandName(b) + (keep ? " /C" : ""));
    EXPECT_EQ(shown.size(), 2u);
  }
}

TEST_F(PlayAllTest, SummaryOfAKnownRun) {
  std::string a = MakeSolidMovie("summary.vxl", 32, 16, 3);
  Play(CommandName(a) + " /S");
  ASSERT_EQ(messages.size(), 1u);
  const std::string& m = messages[0];
  EXPECT_EQ(m.rfind("Vexilo Summary| Frame rate: 10.0\r\n  Frame rate obtained: ", 0), 0u) << m;
  EXPECT_NE(m.find("\r\n  Total frames played: 3\r\n  Skipped frames: 0\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("\r\n  Second slowest frame: "), std::string::npos);
  EXPECT_NE(m.find("\r\n\r\n  Screen colors: 65536\r\n  Display blitter: DIBSection with accelerated "
                   "blitting (16-bit 1x"),
            std::string::npos)
      << m;
  EXPECT_EQ(m.substr(m.size() - 2), "|0");

  // As fast as possible: no rate, and a one-frame run has no second-slowest line.
  messages.clear();
  std::string one = MakeSolidMovie("one.vxl", 32, 16, 1);
  Play(CommandName(one) + " /S /F");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Vexilo Summary| Frame rate: As fast as possible.\r\n", 0), 0u);
  EXPECT_EQ(messages[0].find("Second slowest"), std::string::npos);
}

// A header claiming a picture over kVexMaxPixels (16384 x 16384 here) is
// refused at open, as by every caller of the library, at once instead of
// gigabytes and seconds.
TEST_F(PlayAllTest, PictureOverTheLimitIsAnOpenError) {
  std::string path = MakeSolidMovie("huge.vxl", 32, 16, 2);
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  const uint8_t size[8] = {0, 0x40, 0, 0, 0, 0x40, 0, 0};  // width and height 16384
  std::fseek(f, 4, SEEK_SET);
  std::fwrite(size, 1, sizeof size, f);
  std::fclose(f);
  // In a child, whose peak is reset to what it inherited (a sanitizer
  // build's parent holds much more than this run needs), so that the growth
  // measured is this run's alone.
  pid_t pid = fork();
  if (pid == 0) {
    auto statusKiB = [](const char* field) {
      std::FILE* s = std::fopen("/proc/self/status", "r");
      long v = -1;
      char line[256];
      while (s && std::fgets(line, sizeof line, s))
        if (std::strncmp(line, field, std::strlen(field)) == 0) v = std::atol(line + std::strlen(field));
      if (s) std::fclose(s);
      return v;
    };
    if (std::FILE* c = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", c);  // resets the peak resident size
      std::fclose(c);
    }
    const long before = statusKiB("VmRSS:");
    Play(CommandName(path) + " /S");
    const long peak = statusKiB("VmHWM:");
    const std::string tail = ". picture too large.|1";
    bool ok = messages.size() == 1 && messages[0].rfind("VexPlay| Error opening file: ", 0) == 0 &&
              messages[0].size() > tail.size() &&
              messages[0].compare(messages[0].size() - tail.size(), tail.size(), tail) == 0 && shown.empty();
    if (!ok) std::fprintf(stderr, "messages: %zu, first: %s\n", messages.size(), messages.empty() ? "" : messages[0].c_str());
    const bool small = before >= 0 && peak >= 0 && peak - before < 100 * 1024;
    if (!small) std::fprintf(stderr, "resident %ld KiB, peak %ld KiB\n", before, peak);
    _exit(ok && small ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PlayAllTest, NoSummaryWhenNothingWasClosed) {
  Play(CommandName("/nonexistent/dir/movie") + " /S");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "VexPlay| Error opening file: \\nonexistent\\dir\\movie.Vxl. No such file or directory.|1");
  EXPECT_TRUE(shown.empty());
}

}  // namespace
