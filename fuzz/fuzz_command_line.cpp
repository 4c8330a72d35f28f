// The player's command line on any text: the switch parser, the assembly of the
// program's own line with the user's, the profile line that "/!" appends, the
// cutting into names and the front end that joins arguments.
//
// Input: up to three parts split by a zero byte: the user's text, the program's
// embedded and built-in text, the profile's quick-play line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dummy/control.h"
#include "player/command_line.h"
#include "player/options.h"

namespace {

void NoMessage(const char*, const char*, int) {}
bool NoDirectSound() { return false; }

std::string g_profilePath;

void WriteProfile(const std::string& line) {
  if (g_profilePath.empty()) {
    char dir[] = "/tmp/vexfuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    g_profilePath = std::string(dir) + "/profile.ini";
    setenv("VEX_PROFILE", g_profilePath.c_str(), 1);
  }
  FILE* f = std::fopen(g_profilePath.c_str(), "wb");
  if (!f) abort();
  std::string body = "[QOR Video Tools]\nVexQuickPlay=" + line + "\n";
  std::fwrite(body.data(), 1, body.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dummyplatform::SetMessageSink(NoMessage);
  std::vector<std::string> parts(3);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && k < 2) {
      ++k;
      continue;
    }
    parts[k] += static_cast<char>(data[i]);
  }
  // The profile line is one INI line: it ends at the first line break.
  std::string profile = parts[2].substr(0, parts[2].find_first_of("\r\n"));
  WriteProfile(profile);

  ResetPlayerOptions();
  SetDirectSoundSelector(NoDirectSound);
  PlayerOptions options;
  std::string text = parts[0];
  if (AssembleCommandLine(text, parts[1], options)) {
    // What is left holds names only, and at least one.
    if (text.find('/') != std::string::npos) abort();
    std::string list = text, name;
    for (int guard = 0;; ++guard) {
      if (guard > 100000) abort();  // the cutter must move forward
      size_t before = list.size();
      TakeNextName(list, name);
      if (name.empty()) break;
      if (list.size() >= before) abort();
      if (IsSelfPlayName(name)) {
        (void)SelfPlayOffset(name);
      } else {
        AddDefaultExtension(name);
        if (!HasExtension(name)) abort();
      }
    }
  }

  // The single finders on the raw text.
  std::string raw = parts[0];
  (void)FindNumberSwitch(raw, static_cast<char>(size ? 'A' + data[0] % 26 : 'F'), -7);
  (void)FindFlagSwitch(raw, 'L');
  TrimBlanks(raw);

  // The front end, the user's text cut at blanks into arguments.
  std::vector<std::string> args{"vexply"};
  std::string cur;
  for (char c : parts[0]) {
    if (c == ' ') {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  args.push_back(cur);
  if (args.size() < 64) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::string joined;
    JoinArguments(static_cast<int>(argv.size()), argv.data(), joined);
  }
  return 0;
}
