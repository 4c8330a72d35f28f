/*
 * Takes "/letter" and "/letter number" switches out of a command-line text into PlayerOptions,
 * erasing each one as it is found so that only the names remain. The process-wide options and a
 * replaceable DirectSound selector are kept here. Most switches fall back on the current value, so
 * parsing the built-in line and then the user's text into the same options lets the later text
 * override the earlier one. A letter's number form is searched before its flag form, and any "/"
 * left at the end marks an unknown switch. The file also splits name lists, reads ":offset"
 * self-play names, handles extensions, and builds the syntax and help texts.
 */
#include "player/options.h"

#include <climits>
#include <cstddef>

#include "audio/audio_track.h"
#include "platform/message.h"
#include "platform/platform.h"

// This title begins both the syntax box's title and the end report sent to a calling window.
const char kPlayerTitle[] = "VexPlay";
#ifdef _WIN32
const char kNoticeText[] = "Vexilo movie player for Windows";
#else
const char kNoticeText[] = "Vexilo movie player for SDL2";
#endif

namespace {

PlayerOptions g_options;
// The selector is called only when "/Z" is given. A null selector means DirectSound is never
// chosen.
DirectSoundSelector g_select_direct_sound = SelectDirectSound;

// The profile line that "/!" appends.
constexpr char kQuickPlaySection[] = "QOR Video Tools";
constexpr char kQuickPlayKey[] = "VexQuickPlay";
constexpr size_t kQuickPlayMax = 255;

// Only ASCII letters are upper-cased, so the locale plays no part, and "/x" matches the letter
// 'X'.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Codes 1-32 are blanks; the terminating zero is not part of a std::string.
bool IsBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// FindNumberSwitch that also tells whether the switch was there.
int32_t FindNumber(std::string& text, char letter, int32_t fallback, bool* found) {
  *found = false;
  // The bound leaves room for at least one character after the letter. A bare "/X" at the end is
  // left for FindFlagSwitch.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '/' || UpperAscii(text[i + 1]) != letter) continue;
    size_t p = i + 2;
    bool negative = false;
    if (p < text.size() && text[p] == '-') {
      negative = true;
      ++p;
    }
    // "/L" or "/L-" without a digit is skipped here, which lets the flag form of the same letter
    // still be found.
    if (p >= text.size() || !IsDigit(text[p])) continue;
    // Accumulate in 64 bits and saturate, so a long run of digits cannot wrap
    // into a small or opposite-signed value.
    int64_t value = 0;
    size_t end = p;
    while (end < text.size() && IsDigit(text[end])) {
      // Accumulation stops once the value exceeds 2^31, and any further digits are consumed but
      // ignored. So "/X99999999999" gives INT32_MAX, while "-2147483648" still reaches INT32_MIN
      // exactly.
      if (value <= INT64_C(0x7FFFFFFF) + 1) value = value * 10 + (text[end] - '0');
      ++end;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    // This removes "/", the letter, the sign and the digits, but not the blank after them.
    text.erase(i, end - i);
    *found = true;
    // Only the first match is taken. A repeated number switch stays in the text and then fails the
    // final "/" check in ParseOptions.
    return static_cast<int32_t>(value);
  }
  return fallback;
}

}  // namespace

PlayerOptions& GetPlayerOptions() { return g_options; }

void ResetPlayerOptions() {
  g_options = PlayerOptions();
  g_select_direct_sound = SelectDirectSound;
}

void SetDirectSoundSelector(DirectSoundSelector selector) { g_select_direct_sound = selector; }

// "/P" counts as a flag only at the end of the text or before a character of code 47 or below.
// "/PX" and "/L5" do not match.
bool FindFlagSwitch(std::string& text, char letter) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '/' || UpperAscii(text[i + 1]) != letter) continue;
    // Anything of code 47 ("/") or below ends the flag: a blank, the next
    // switch or the end of the text. Codes 128 and above count as letters.
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 2]) > 47) continue;
    text.erase(i, 2);
    return true;
  }
  return false;
}

int32_t FindNumberSwitch(std::string& text, char letter, int32_t fallback) {
  bool found;
  return FindNumber(text, letter, fallback, &found);
}

void TrimBlanks(std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && IsBlank(text[a])) ++a;
  while (b > a && IsBlank(text[b - 1])) --b;
  text = text.substr(a, b - a);
}

bool ParseOptions(std::string& text, PlayerOptions& o) {
  TrimBlanks(text);
  // The profile line is appended after "/!" is removed, so its switches are parsed together with
  // the rest of the text.
  if (FindFlagSwitch(text, '!')) {
    std::string line = ProfileReadString(kQuickPlaySection, kQuickPlayKey, "");
    if (line.size() > kQuickPlayMax) line.resize(kQuickPlayMax);
    text += line;
  }

  o.WindowX = FindNumberSwitch(text, 'X', o.WindowX);
  o.WindowY = FindNumberSwitch(text, 'Y', o.WindowY);
  if (FindFlagSwitch(text, 'B')) o.DisplayFlags |= DISPLAY_DOUBLE_BUFFER;
  if (FindFlagSwitch(text, 'C')) o.DisplayFlags |= DISPLAY_KEEP_BUFFER;
  if (FindFlagSwitch(text, 'O')) o.SoundOnly = 1;

  // Bit 0x800 follows ReadSpeed both ways, so a later "/M0" clears it again.
  o.ReadSpeed = static_cast<uint32_t>(FindNumberSwitch(text, 'M', static_cast<int32_t>(o.ReadSpeed)));
  if (o.ReadSpeed != 0) {
    o.OpenFlags |= 0x800;
  } else {
    o.OpenFlags &= ~0x800u;
  }

  o.ExtraBufferMemory = FindNumberSwitch(text, 'E', o.ExtraBufferMemory);

  // "/L3" sets 3 loops and a bare "/L" sets -1. "/L0" is erased, leaves LoopCount as it was, and
  // means the flag form is never looked for.
  int32_t loops = FindNumberSwitch(text, 'L', 0);
  if (loops != 0) {
    o.LoopCount = loops;
  } else if (FindFlagSwitch(text, 'L')) {
    o.LoopCount = -1;
  }

  if (FindFlagSwitch(text, 'P')) o.OpenFlags |= 0x200;
  if (FindFlagSwitch(text, 'N')) o.OpenFlags |= 0x400;
  o.NoMmx = FindFlagSwitch(text, '@') ? 1 : 0;
  if (FindFlagSwitch(text, 'G')) o.OpenFlags |= 0x100;

  // The track number lives in bits 13 to 19 of OpenFlags and is masked to 7 bits: "/T5" stores 5
  // << 13, and "/T130" stores 2.
  int32_t tracks = FindNumberSwitch(text, 'T', static_cast<int32_t>((o.OpenFlags >> 13) & 0x7F));
  o.OpenFlags = (o.OpenFlags & ~(0x7Fu << 13)) | ((static_cast<uint32_t>(tracks) & 0x7F) << 13);

  // 255 means absent. A value from 0 to 254 clears bits 20 and 21, and a value from 1 to 3 is then
  // stored there ("/A2" gives 2 << 20). Any other value changes nothing.
  int32_t rows = FindNumberSwitch(text, 'A', 255);
  if (rows >= 0 && rows <= 254) {
    o.OpenFlags &= ~0x300000u;
    if (rows >= 1 && rows <= 3) o.OpenFlags |= static_cast<uint32_t>(rows) << 20;
  }

  // Only a value given in this text is scaled from milliseconds: the stored
  // override is already in 10-microsecond units, and scaling it again on the
  // second parse (built-in line, then the user's) would make -10 ms a second.
  bool rate_given;
  int32_t rate = FindNumber(text, 'F', o.FrameRateOverride, &rate_given);
  // Values from -2 to -1500 are taken as milliseconds: "/F-40" becomes -4000. Positive values are
  // kept as given. Bit 0x80 is set for any rate except -1, and a bare "/F" sets rate 0 with the
  // bit.
  if (rate_given && rate != -1 && rate < 0 && rate >= -1500) rate *= 100;
  if (FindFlagSwitch(text, 'F')) {
    rate = 0;
    o.OpenFlags |= 0x80;
  } else if (rate != -1) {
    o.OpenFlags |= 0x80;
  }
  o.FrameRateOverride = rate;

  o.DisabledControls = static_cast<uint32_t>(FindNumberSwitch(text, 'U', static_cast<int32_t>(o.DisabledControls)));
  if (FindFlagSwitch(text, 'S')) o.ShowSummary = 1;
  if (FindFlagSwitch(text, 'K')) o.DifferencesOnly = 1;
  if (FindFlagSwitch(text, 'Q')) o.FrameNumberInCaption = 1;

  // UseDirectSound is worked out afresh on every parse: it becomes 1 only when "/Z" is present and
  // the selector agrees.
  bool direct_sound = FindFlagSwitch(text, 'Z');
  if (direct_sound) direct_sound = g_select_direct_sound != nullptr && g_select_direct_sound();
  o.UseDirectSound = direct_sound ? 1 : 0;

  // 255 means absent. The hundreds digit adds always-on-top and the remainder picks one of four
  // styles, so "/I102" gives style 2 on top, while "/I0" only clears the four flags.
  int32_t style = FindNumberSwitch(text, 'I', 255);
  if (style != 255) {
    o.DisplayFlags &= ~(DISPLAY_NO_CAPTION | DISPLAY_STYLE_4000 | DISPLAY_STYLE_8000 | DISPLAY_ALWAYS_ON_TOP);
    switch (style % 100) {
      case 1: o.DisplayFlags |= DISPLAY_STYLE_8000 | DISPLAY_STYLE_4000; break;
      case 2: o.DisplayFlags |= DISPLAY_STYLE_8000 | DISPLAY_STYLE_4000 | DISPLAY_NO_CAPTION; break;
      case 3: o.DisplayFlags |= DISPLAY_NO_CAPTION; break;
      case 4: o.DisplayFlags |= DISPLAY_STYLE_4000 | DISPLAY_NO_CAPTION; break;
      default: break;
    }
    if (style / 100 != 0) o.DisplayFlags |= DISPLAY_ALWAYS_ON_TOP;
  }

  o.RemapOption = static_cast<uint8_t>(FindNumberSwitch(text, 'R', 0));

  // The default 1024 has no 0x180 bits and an out-of-range type, so it changes nothing. "/V129"
  // gives 129 & 0x180 = 0x80, which is interlaced, and type 1, which is stored as 22.
  uint32_t video = static_cast<uint32_t>(FindNumberSwitch(text, 'V', 1024));
  switch (video & 0x180) {
    case 0x180: o.DisplayFlags |= DISPLAY_NO_DIRECT_DRAW; break;
    case 0x100: o.DisplayFlags |= DISPLAY_SMOOTHING; break;
    case 0x080: o.DisplayFlags |= DISPLAY_INTERLACED; break;
    default: break;
  }
  uint32_t type = video & ~0x180u;
  if (type >= 1 && type <= 4) o.DisplayFlags = (o.DisplayFlags & ~DISPLAY_TYPE_MASK) | (type + 21);

  if (FindFlagSwitch(text, 'J')) o.NoFocusPause = 1;

  int32_t height = FindNumberSwitch(text, 'H', o.StretchHeight);
  int32_t width = FindNumberSwitch(text, 'W', o.StretchWidth);
  o.StretchHeight = height;
  o.StretchWidth = width;

  o.DisplayResolution = FindNumberSwitch(text, 'D', o.DisplayResolution);

  if (o.SoundOnly) o.DisplayFlags = (o.DisplayFlags & ~7u) | 0x18;

  // A "/" inside a movie name would also land here. That is why names reach this point with "\" in
  // place of "/".
  if (text.find('/') != std::string::npos) {
    ShowSyntax();
    return false;
  }
  return true;
}

bool ParseOptions(std::string& text) { return ParseOptions(text, g_options); }

// A quoted name runs to its closing quote, and an unclosed quote takes the rest of the list, quote
// included. From "\"my movie.vxl\" b.vxl", name becomes "my movie.vxl" and list becomes "b.vxl". A
// blank list gives an empty name and an empty list.
void TakeNextName(std::string& list, std::string& name) {
  name.clear();
  size_t p = 0;
  while (p < list.size() && IsBlank(list[p])) ++p;
  if (p >= list.size()) {
    list.clear();
    return;
  }
  size_t rest;
  if (list[p] == '"') {
    size_t close = list.find('"', p + 1);
    if (close == std::string::npos) {
      name = list.substr(p);
      rest = list.size();
    } else {
      name = list.substr(p + 1, close - p - 1);
      rest = close + 1;
    }
  } else {
    size_t end = p;
    while (end < list.size() && static_cast<unsigned char>(list[end]) > 32) ++end;
    rest = end;
    // Blanks after the name are skipped; one comma after them is taken along
    // (and so stays on the end of the name once it is trimmed).
    while (rest < list.size() && IsBlank(list[rest])) ++rest;
    if (rest < list.size() && list[rest] == ',') {
      ++rest;
      end = rest;
    }
    name = list.substr(p, end - p);
  }
  list.erase(0, rest);
  TrimBlanks(name);
  TrimBlanks(list);
}

bool IsSelfPlayName(const std::string& name) { return !name.empty() && name[0] == ':'; }

// Only the digits right after ":" count: ":123abc" gives 123 and ":" gives 0. A value too large
// for 64 bits gives UINT64_MAX.
uint64_t SelfPlayOffset(const std::string& name) {
  if (!IsSelfPlayName(name)) return 0;
  uint64_t value = 0;
  for (size_t i = 1; i < name.size() && IsDigit(name[i]); ++i) {
    uint64_t digit = static_cast<uint64_t>(name[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The search stops at ":" or "\", so a dot in a folder or drive part is not taken for an
// extension: "dir.v\movie" has none.
bool HasExtension(const std::string& name) {
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '.') return true;
    if (c == ':' || c == '\\') return false;
  }
  return false;
}

void AddDefaultExtension(std::string& name) {
  if (!HasExtension(name)) name += ".Vxl";
}

std::string SyntaxTitle() { return std::string(kPlayerTitle) + "  V 4.0a - " + kNoticeText; }

const std::string& SyntaxText() {
  static const char* const kLines[] = {
    "  SYNTAX: VexPly <Vex1 Vex2...> [/Switches]",
    "  Switches:",
    "    /P  \t- Preload the entire Vexilo animation.",
    "    /L##\t- Loop the animation (/L for infinite).",
    "    /F##\t- Use this frame rate (/F for fast).",
    "    /T##\t- Play the specified sound tracks.",
    "    /S  \t- Show the playback summary when finished.",
    "    /X##\t- Specifies the X coordinate of the playback.",
    "    /Y##\t- Specifies the Y coordinate of the playback.",
    "    /B  \t- Double-buffer (slower, but reduces tearing).",
    "    /M##\t- Simulate this read speed (in bytes/second).",
    "    /E##\t- Use this much extra memory for buffering.",
    "    /G  \t- Fill the extra memory buffer in VexOpen.",
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit.",
    "    /N  \t- Never skip frames when falling behind.",
    "    /C  \t- Don't clear the buffer in between animations.",
    "    /O  \t- Play sound tracks only - no video.",
    "    /K  \t- Only show differences between frames.",
    "    /A##\t- Height scaling: 1=Interlace, 2=Double, 3=Force none.",
    "    /Z  \t- Use DirectSound for sound output.",
    "    /Q  \t- Show current frame number in caption.",
    "    /I# \t- Window style: 1=thin border, 2=thin, no caption, 3=no caption, 4=nothing.",
    "        \t    Add 100 for always-on-top.",
    "    /J  \t- Don't pause the video when the focus is lost.",
    "    /R##\t- Remap options: 1=remap to current system palette, 2=don't remap at all.",
    "    /W##\t- Stretch to this width in pixels (slow!!)",
    "    /H##\t- Stretch to this height in pixels (slow!!)",
    "    /@  \t- Don't use MMX (even if supported by the CPU).",
    "    /D##\t- Display resolution: 1=640x400, 2=640x480, 3=800x600, 4=1024x768.",
    "    /V##\t- Video type: 1=320x240, 2=320x200, 3=Standard, 4=DIBSection.",
    "        \t    Add 128 for interlaced, 256 for smoothing, or 384 for no DirectDraw.",
  };
  // The lines are joined with "\r\n" once, on first use, and the same string is returned after
  // that.
  static const std::string text = [] {
    std::string t;
    for (const char* line : kLines) {
      if (!t.empty()) t += "\r\n";
      t += line;
    }
    return t;
  }();
  return text;
}

void ShowSyntax() { ShowMessage(SyntaxTitle().c_str(), SyntaxText().c_str(), nullptr, nullptr, 0); }

const std::string& HelpText() {
  // The manual page writer splits this text on "\r\n", reads switch lines at their tab, and starts
  // the exit section at "Exit status:", so those markers must stay.
  static const std::string text =
      SyntaxText() +
      "\r\n\r\n  Keys: Escape quits, space pauses, Enter steps while paused, \".\" skips."
      "\r\n    Left/Right\t- 5 seconds back/forward; Home: the start."
      "\r\n    Up/Down   \t- Volume of all sound tracks (the mouse wheel over the bar)."
      "\r\n    M         \t- Mute and unmute."
      "\r\n    A         \t- Hear one sound track alone, each in turn, then all."
      "\r\n    F         \t- Full screen and back (also Alt+Enter, a double click)."
      "\r\n    S         \t- Save the frame shown as a PNG beside the movie (else in Pictures)."
      "\r\n  Moving the mouse shows the time and seek bar: click or drag on it to seek."
      "\r\n  Drop movie files or folders on the window to play them next."
      "\r\n  Started with no arguments, it asks for a movie (with zenity on Linux)."
      "\r\n\r\n  Exit status: 0 when the movies played to their end (or the keys quit"
      "\r\n  or skipped them), 1 when a movie could not be opened or shown, its file"
      "\r\n  ended before its last frame, or a switch was not understood.";
  return text;
}

void ShowHelp() { ShowMessage(SyntaxTitle().c_str(), HelpText().c_str(), nullptr, nullptr, 0); }
