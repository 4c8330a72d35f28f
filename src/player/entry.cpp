#include "player/entry.h"

#include "platform/stop_signals.h"
#include "player/command_line.h"
#include "player/options.h"
#include "player/play_all.h"

namespace {

int32_t g_caller_window = 0;

}  // namespace

int32_t CallerWindow() { return g_caller_window; }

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

  g_caller_window = TakeCallerWindow(text);
  // A calling window would be asked here whether it wants the end report;
  // there are no such windows on this platform, so none is asked, and no
  // messages can be waiting before the player's window exists.

  const bool played = RunPlayAll(text);
  // Stopped by a signal: everything is closed now; end by that signal.
  StopSignalsFinish();

  // The end report would go to the calling window here; see above.
  // Scripts and launchers learn from the status whether the movies played.
  return played ? 0 : 1;
}
