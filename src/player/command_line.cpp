#include "player/command_line.h"

#include <cstddef>
#include <utility>
#include <vector>

#include <vex/selfplay.h>

#include "platform/message.h"
#include "platform/platform.h"

namespace {

// Both areas are volatile so that the compiler keeps them as laid out and
// reads them at run time: `vex selfplay` changes their bytes in the file.
struct EmbeddedArea {
  char marker[kSelfPlayMarkerSize];
  char text[kEmbeddedAreaSize];
};

struct BuiltInSlot {
  char marker[kBuiltInMarkerSize];
  char text[kBuiltInSlotSize + 1];  // the slot and its closing zero
};

#define VEX_FILL16 "~~~~~~~~~~~~~~~~"
#define VEX_FILL256 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 \
    VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16 VEX_FILL16

[[gnu::used]] volatile EmbeddedArea g_embedded_area = {
    {'S', 'E', 'L', 'F', 'P', 'L', 'A', 'Y'}, {0}};

[[gnu::used]] volatile BuiltInSlot g_built_in_slot = {
    {'V', 'E', 'X', 'P', 'L', 'Y', '_', 'B', 'U', 'I', 'L', 'T', 'I', 'N', '_', '1'}, VEX_FILL256};

static_assert(sizeof(EmbeddedArea) == kSelfPlayMarkerSize + kEmbeddedAreaSize, "embedded area layout");
static_assert(sizeof(BuiltInSlot) == kBuiltInMarkerSize + kBuiltInSlotSize + 1, "built-in slot layout");
static_assert(sizeof(VEX_FILL256) == kBuiltInSlotSize + 1, "the slot is filled whole");

bool HasBlank(const char* s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 1 && c <= 32) return true;
  }
  return false;
}

}  // namespace

std::string EmbeddedCommandLine() {
  std::string text;
  for (size_t i = 0; i < kEmbeddedAreaSize; ++i) {
    char c = g_embedded_area.text[i];
    if (c == 0) break;
    text += c;
  }
  return text;
}

std::string BuiltInCommandLine() {
  std::string text;
  for (size_t i = 0; i < kBuiltInSlotSize; ++i) {
    char c = g_built_in_slot.text[i];
    if (c == kBuiltInFill || c == 0) break;
    text += c;
  }
  return text;
}

bool AssembleCommandLine(std::string& text, const std::string& program_text, PlayerOptions& options,
                         bool* badSwitch) {
  if (badSwitch) *badSwitch = false;
  std::string typed = text;
  TrimBlanks(typed);
  const bool userGaveNothing = typed.empty();
  std::string line = program_text;
  if (!line.empty()) {
    if (!ParseOptions(line, options)) {
      if (badSwitch) *badSwitch = true;
      return false;
    }
    line += ' ';
    line += text;
    text = line;
  }
  if (!ParseOptions(text, options)) {
    if (badSwitch) *badSwitch = true;
    return false;
  }
  // Removing the switches can leave only blanks, which name no movie.
  TrimBlanks(text);
  if (text.empty()) {
    // Started with nothing at all (from a desktop menu, say): the user picks
    // a movie. Switches alone still get the syntax, as does a cancel.
    const std::string chosen = userGaveNothing ? ChooseMovieFile("Open a Vexilo movie") : std::string();
    if (!chosen.empty()) {
      const char* args[] = {"vexply", chosen.c_str()};
      JoinArguments(2, args, text);
      return true;
    }
    ShowSyntax();
    return false;
  }
  return true;
}

bool AssembleCommandLine(std::string& text, bool* badSwitch) {
  return AssembleCommandLine(text, EmbeddedCommandLine() + BuiltInCommandLine(), GetPlayerOptions(), badSwitch);
}

namespace {
// Names whose form the front end changed, as (command-line form, as typed).
std::vector<std::pair<std::string, std::string>> g_typedNames;
}  // namespace

std::string TypedName(const std::string& name) {
  for (const auto& entry : g_typedNames)
    if (entry.first == name) return entry.second;
  return name;
}

bool JoinArguments(int argc, const char* const* argv, std::string& text) {
  text.clear();
  g_typedNames.clear();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!arg) continue;
    std::string a(arg);
    if (a == "--help" || a == "-h") return false;
    bool is_name = (!a.empty() && a.find('/', 1) != std::string::npos) || !FileResolveName(arg, true).empty();
    if (is_name) {
      for (char& c : a) {
        if (c == '/') c = '\\';
      }
      if (a != arg) g_typedNames.emplace_back(a, arg);
    }
    if (HasBlank(arg)) a = '"' + a + '"';
    if (!text.empty()) text += ' ';
    text += a;
  }
  return true;
}
