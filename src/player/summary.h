// The playback summary: what the last movie's run looked like, as the text of
// the "Vexilo Summary" box.
#pragma once

#include <cstdint>
#include <string>

#include <vex/vex.h>

struct SummaryRecord {
  VexSummary Summary;           // of the movie closed last
  uint32_t BusiestSecondBytes;  // copied from the handle when it was closed
  uint32_t BusiestSecondFrame;
  uint32_t ScreenColours;       // from the display buffer when the display was closed
  char Description[128];
  uint32_t EndedEarly;          // the movie closed last ended before its last frame
};

// The process-wide record.
SummaryRecord& GetSummaryRecord();

// ratio(a, b): the integer part of a / b, ".", the tenths digit (truncated); b = 0 counts as 1.
std::string SummaryRatio(uint32_t a, uint32_t b);
// "1 millisecond", "59 seconds", "1 minute 0 seconds", "2 hours 1 minute", ...
std::string SummaryDuration(uint32_t ms);
// The box's text (without the first blank dropped: ShowMessage does that).
std::string SummaryText(const SummaryRecord& record);
// Shows the summary box ("Vexilo Summary") unless no frame was decoded and the
// last movie did not end early (a file cut in its first frame decodes none, and
// the user asked to see how the run went).
void ShowSummary();
