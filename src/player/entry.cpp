#include "player/entry.h"

#include "platform/caller_window.h"
#include "platform/stop_signals.h"
#include "player/command_line.h"
#include "player/options.h"
#include "player/play_all.h"
#include "player/player_window.h"

namespace {

int32_t g_caller_window = 0;

}  // namespace

int32_t CallerWindow() { return g_caller_window; }

std::vector<char> CallerEndReport() {
  const std::string text = std::string(kPlayerTitle) + " - V" + "4.0a" + "  " + kNoticeText;
  // The length given counts the text, its terminating zero and 15 bytes
  // more; they are zeros of this buffer, never whatever lies beyond it.
  std::vector<char> report(text.size() + kCallerReportExtra, '\0');
  text.copy(report.data(), text.size());
  return report;
}

int32_t TakeCallerWindow(std::string& text) {
  int32_t window = FindNumberSwitch(text, '#', 0);
  FindFlagSwitch(text, '#');
  return window;
}

bool RunPlayAll(std::string& text) { return PlayAll(text); }

int PlayerMain(int argc, const char* const* argv) {
  // The cursor and the program instance belong to the window, which the
  // playback loop opens; nothing to load here. Ctrl+C and SIGTERM are ours
  // before SDL starts anything.
  StopSignalsInstall();
  std::string text;
  if (!JoinArguments(argc, argv, text)) {
    ShowHelp();
    return 0;
  }

  // The calling window is asked whether it wants to hear from us; then the
  // messages that came in the meantime are answered.
  g_caller_window = CallerWindowGreet(TakeCallerWindow(text));
  PumpMessages();

  const bool played = RunPlayAll(text);
  // Stopped by a signal: everything is closed now; end by that signal.
  StopSignalsFinish();

  if (g_caller_window) {
    const std::vector<char> report = CallerEndReport();
    CallerWindowReport(g_caller_window, kCallerReportTag, report.data(), static_cast<uint32_t>(report.size()));
  }
  // Scripts and launchers learn from the status whether the movies played.
  return played ? 0 : 1;
}
