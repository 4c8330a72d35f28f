/*
 * Keeps the one process-wide SummaryRecord, turns it into the text of the "Vexilo Summary" box and
 * shows it. SummaryText builds the box line by line, using SummaryRatio for rates and percentages
 * and SummaryDuration for times; ShowSummary formats whatever the record holds when it is called.
 */
#include "player/summary.h"

#include "platform/message.h"

namespace {

SummaryRecord g_record{};

// Printed as a signed 32-bit value, so counts of 2^31 and above show as negative.
std::string Integer(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

std::string Plural(uint32_t n, const char* unit, bool trailingBlank) {
  std::string s = std::to_string(n) + " " + unit;
  if (n != 1) s += "s";
  if (trailingBlank) s += " ";
  return s;
}

}  // namespace

SummaryRecord& GetSummaryRecord() { return g_record; }

std::string SummaryRatio(uint32_t a, uint32_t b) {
  if (b == 0) b = 1;
  uint32_t whole = a / b;
  // The remainder times 10 is taken in 64 bits because it can pass 2^32 when b is large; for a =
  // 7, b = 2 this gives "3.5".
  uint32_t tenths = static_cast<uint32_t>(static_cast<uint64_t>(a % b) * 10 / b);
  return std::to_string(whole) + "." + std::to_string(tenths);
}

std::string SummaryDuration(uint32_t ms) {
  if (ms < 1000) return Plural(ms, "millisecond", false);
  if (ms < 60000) return Plural(ms / 1000, "second", false);
  // For 61500 ms: "1 minute " followed by "1 second".
  if (ms < 3600000) return Plural(ms / 60000, "minute", true) + Plural(ms % 60000 / 1000, "second", false);
  return Plural(ms / 3600000, "hour", true) + Plural(ms % 3600000 / 60000, "minute", false);
}

std::string SummaryText(const SummaryRecord& r) {
  const VexSummary& s = r.Summary;
  std::string t = "  Frame rate: ";
  // A zero FramePeriod prints the text instead; a period of 6667 gives "14.9".
  t += s.FramePeriod ? SummaryRatio(100000, s.FramePeriod) : "As fast as possible.";
  // Frames times 1000 over milliseconds, e.g. 300 frames in 20000 ms gives "15.0".
  t += "\r\n  Frame rate obtained: " + SummaryRatio(s.FramesDecoded * 1000u, s.TotalMs);
  t += "\r\n  Total frames played: " + Integer(s.FramesDecoded);
  t += "\r\n  Skipped frames: " + Integer(s.FramesSkipped);
  t += "\r\n  Sound skips: " + Integer(s.SoundLate);
  t += "\r\n  Total playback time: " + SummaryDuration(s.TotalMs);
  t += "\r\n  Total open time: " + SummaryDuration(s.OpenMs);
  t += "\r\n\r\n  Average frame size: " + Integer(s.AverageFrameBytes);
  t += "\r\n  Highest one second data rate: " + Integer(r.BusiestSecondBytes);
  t += "\r\n  Highest one second data rate start frame: " + Integer(r.BusiestSecondFrame);
  t += "\r\n  Speed of playback device: " + Integer(s.ReadRate);
  t += "\r\n  Memory used for playback: " + Integer(s.PeakMemory);
  t += "\r\n  Total extra buffering memory: " + Integer(s.ReadAheadSize);
  t += "\r\n  Highest extra buffering memory used: " + Integer(s.ReadAheadHighest);
  t += "\r\n\n  Percentage spent decompressing: " + SummaryRatio(s.DecodeMs * 100u, s.TotalMs);
  t += "\r\n  Percentage spent blitting: " + SummaryRatio(s.BlitMs * 100u, s.TotalMs);
  t += "\r\n  Percentage spent reading: " + SummaryRatio(s.ReadMs * 100u, s.TotalMs);
  t += "\r\n  Percentage spent background reading: " + SummaryRatio(s.BackgroundReadMs * 100u, s.TotalMs);
  t += " (when idle)\r\n\n  Slowest frame: " + Integer(s.SlowestFrame);
  t += "  Frame rate: " + SummaryRatio(1000, s.SlowestMs);
  // The second slowest frame is listed only when at least two frames were decoded.
  if (s.FramesDecoded > 1) {
    t += "\r\n  Second slowest frame: " + Integer(s.SecondSlowestFrame);
    t += "  Frame rate: " + SummaryRatio(1000, s.SecondSlowestMs);
  }
  t += "\r\n\r\n  Screen colors: " + Integer(r.ScreenColours);
  t += "\r\n  Display blitter: ";
  t += r.Description;
  // The box's buffer holds 2047 characters; nothing real comes near it.
  if (t.size() > 2047) t.resize(2047);
  return t;
}

void ShowSummary() {
  if (g_record.Summary.FramesDecoded == 0 && !g_record.EndedEarly) return;
  std::string text = SummaryText(g_record);
  ShowMessage("Vexilo Summary", text.c_str(), nullptr, nullptr, 0);
}
