// The summary's number formats and its exact text.
#include "player/summary.h"
#include "player_test_util.h"

namespace {

// SummaryRatio gives a/b with one decimal, cut off rather than rounded (2/3 gives 0.6, not 0.7); a
// zero divisor gives a itself, and the largest uint32_t does not overflow.
TEST(Summary, Ratios) {
  const struct { uint32_t a, b; const char* text; } cases[] = {
      {2, 3, "0.6"}, {1000, 3, "333.3"}, {100000, 10000, "10.0"}, {100000, 8333, "12.0"},
      {7, 0, "7.0"}, {0, 5, "0.0"}, {4294967295u, 1, "4294967295.0"}, {19, 10, "1.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryRatio(c.a, c.b), c.text) << c.a << "/" << c.b;
}

// SummaryDuration cuts off rather than rounds (59999 ms is 59 seconds), uses the singular for 1,
// and names at most two units: from an hour on, the seconds are dropped.
TEST(Summary, Durations) {
  const struct { uint32_t ms; const char* text; } cases[] = {
      {0, "0 milliseconds"},   {1, "1 millisecond"},       {999, "999 milliseconds"},
      {1000, "1 second"},      {59999, "59 seconds"},      {60000, "1 minute 0 seconds"},
      {61000, "1 minute 1 second"}, {122000, "2 minutes 2 seconds"},
      {3600000, "1 hour 0 minutes"}, {7260000, "2 hours 1 minute"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryDuration(c.ms), c.text) << c.ms;
}

// Each number in the wanted text follows from the fields: 30 frames in 3000 ms is 10.0 a second,
// 600 of 3000 ms decoding is 20.0 per cent, and a 40 ms slowest frame is 25.0 a second.
TEST(Summary, ExactText) {
  SummaryRecord r{};
  VexSummary& s = r.Summary;
  s.TotalMs = 3000;
  s.FramePeriod = 10000;
  s.OpenMs = 12;
  s.FramesDecoded = 30;
  s.FramesSkipped = 1;
  s.SoundLate = 2;
  s.BlitMs = 150;
  s.ReadMs = 30;
  s.DecodeMs = 600;
  s.BackgroundReadMs = 3;
  s.ReadRate = 123456;
  s.SlowestMs = 40;
  s.SecondSlowestMs = 3;
  s.SlowestFrame = 7;
  s.SecondSlowestFrame = 9;
  s.AverageFrameBytes = 5000;
  s.PeakMemory = 99999;
  s.ReadAheadSize = 65536;
  s.ReadAheadHighest = 4096;
  r.BusiestSecondBytes = 60000;
  r.BusiestSecondFrame = 4;
  r.ScreenColours = 65536;
  std::snprintf(r.Description, sizeof r.Description, "DIBSection");
  // The "\r\n\n" breaks are part of the wanted text, so any change to the line endings fails this
  // test.
  const char* want =
      "  Frame rate: 10.0"
      "\r\n  Frame rate obtained: 10.0"
      "\r\n  Total frames played: 30"
      "\r\n  Skipped frames: 1"
      "\r\n  Sound skips: 2"
      "\r\n  Total playback time: 3 seconds"
      "\r\n  Total open time: 12 milliseconds"
      "\r\n\r\n  Average frame size: 5000"
      "\r\n  Highest one second data rate: 60000"
      "\r\n  Highest one second data rate start frame: 4"
      "\r\n  Speed of playback device: 123456"
      "\r\n  Memory used for playback: 99999"
      "\r\n  Total extra buffering memory: 65536"
      "\r\n  Highest extra buffering memory used: 4096"
      "\r\n\n  Percentage spent decompressing: 20.0"
      "\r\n  Percentage spent blitting: 5.0"
      "\r\n  Percentage spent reading: 1.0"
      "\r\n  Percentage spent background reading: 0.1"
      " (when idle)\r\n\n  Slowest frame: 7  Frame rate: 25.0"
      "\r\n  Second slowest frame: 9  Frame rate: 333.3"
      "\r\n\r\n  Screen colors: 65536"
      "\r\n  Display blitter: DIBSection";
  EXPECT_EQ(SummaryText(r), want);
  // With one frame decoded, the second-slowest line is left out.
  s.FramesDecoded = 1;
  s.FramePeriod = 0;
  std::string one = SummaryText(r);
  // 36 characters is this whole first line plus its CRLF, since a zero frame period has no rate to
  // print.
  EXPECT_EQ(one.substr(0, 36), "  Frame rate: As fast as possible.\r\n");
  EXPECT_EQ(one.find("Second slowest"), std::string::npos);
}

}  // namespace
