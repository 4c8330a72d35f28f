// The player's switches: how they are found in the command-line text, removed
// from it and turned into the one process-wide option record, and how the
// text that is left is cut into movie names.
#pragma once

#include <cstdint>
#include <string>

// ---- DisplayFlags: the request word handed to the display buffer ----------------
constexpr uint32_t DISPLAY_TYPE_MASK = 0x1F;          // bits 0-4: the video type code
constexpr uint32_t DISPLAY_TYPE_AUTO = 0;
constexpr uint32_t DISPLAY_TYPE_FULL_320X240 = 22;
constexpr uint32_t DISPLAY_TYPE_FULL_320X200 = 23;
constexpr uint32_t DISPLAY_TYPE_STANDARD = 24;        // plain device-independent bitmaps
constexpr uint32_t DISPLAY_TYPE_DIB_SECTION = 25;
constexpr uint32_t DISPLAY_NO_DIRECT_DRAW = 0x20;
constexpr uint32_t DISPLAY_SMOOTHING = 0x40;
constexpr uint32_t DISPLAY_INTERLACED = 0x80;
constexpr uint32_t DISPLAY_DOUBLE_BUFFER = 0x100;
constexpr uint32_t DISPLAY_NO_CAPTION = 0x200;
constexpr uint32_t DISPLAY_KEEP_BUFFER = 0x1000;      // don't clear the buffer between movies
constexpr uint32_t DISPLAY_STYLE_4000 = 0x4000;       // with 0x8000: thin border
constexpr uint32_t DISPLAY_STYLE_8000 = 0x8000;
constexpr uint32_t DISPLAY_ALWAYS_ON_TOP = 0x10000;

// Bits of the disabled-controls mask (/U).
constexpr uint32_t CONTROL_PAUSE = 1;
constexpr uint32_t CONTROL_SKIP = 2;
constexpr uint32_t CONTROL_QUIT = 4;

// Every field keeps its value from one parse to the next, except NoMmx,
// UseDirectSound and RemapOption, which each parse assigns.
struct PlayerOptions {
  int32_t WindowX = -1;              // -1: centred
  int32_t WindowY = -1;
  int32_t ExtraBufferMemory = -1;    // the ioBufferSize of VexOpen; -1 automatic
  int32_t LoopCount = 1;             // -1 endless; decremented in place while playing
  int32_t FrameRateOverride = -1;    // -1 none; handed to VexSetFrameRateOverride
  uint32_t OpenFlags = 0x000FE000;   // the flags of VexOpen; all seven tracks
  uint32_t ReadSpeed = 0;            // simulated bytes per second; 0 off
  uint32_t DisabledControls = 0;     // CONTROL_* bits
  uint8_t ShowSummary = 0;
  uint8_t SoundOnly = 0;
  uint8_t DifferencesOnly = 0;
  uint8_t FrameNumberInCaption = 0;
  uint8_t NoFocusPause = 0;          // don't pause on focus loss
  uint8_t RemapOption = 0;           // 1 remap to the system palette, 2 never remap
  uint8_t NoMmx = 0;
  uint8_t UseDirectSound = 0;        // the result of SelectDirectSound
  uint32_t DisplayFlags = 0;
  int32_t StretchWidth = 0;          // 0 none, -1 screen size, -k k times, >0 pixels
  int32_t StretchHeight = 0;
  int32_t DisplayResolution = 0;     // 0 as is, 1 640x400, 2 640x480, 3 800x600, 4 1024x768
};

// The process-wide record the player runs with. Tests start from a clean one
// with ResetPlayerOptions.
PlayerOptions& GetPlayerOptions();
void ResetPlayerOptions();

// The direct-sound switch selects the sound driver at once, through
// SelectDirectSound. Tests put their own selector in its place (nullptr: the
// driver is never available); ResetPlayerOptions restores SelectDirectSound.
using DirectSoundSelector = bool (*)();
void SetDirectSoundSelector(DirectSoundSelector selector);

// ---- Switch finders ------------------------------------------------------------------
// True when text holds "/" + letter followed by a character of code 47 or
// below (or the end); the first such pair is removed. The character after "/"
// is upper-cased before the comparison, so letter is given in upper case.
bool FindFlagSwitch(std::string& text, char letter);
// The first "/" + letter followed by a digit or "-" and a digit: returns its
// signed decimal value and removes "/", the letter, the sign and the digits.
// Without one returns fallback and leaves text alone. Values beyond 32 bits
// saturate.
int32_t FindNumberSwitch(std::string& text, char letter, int32_t fallback);
// Removes leading and trailing characters of code 1-32.
void TrimBlanks(std::string& text);

// Applies every switch to text, removing each one found, and stores the results
// in options. Returns false, after showing the syntax text, when a "/" is left.
bool ParseOptions(std::string& text, PlayerOptions& options);
// The same on the process-wide record.
bool ParseOptions(std::string& text);

// ---- Names -----------------------------------------------------------------------------
// Moves the first movie name from the front of list into name; name is empty
// when the list holds none.
void TakeNextName(std::string& list, std::string& name);
// True for ":" names: the movie appended to the player's own file.
bool IsSelfPlayName(const std::string& name);
// The byte offset of a ":" name: the decimal digits after ":" (saturating;
// 0 when there are none).
uint64_t SelfPlayOffset(const std::string& name);
// A name has an extension when a "." comes before any ":" or "\" scanning
// back from its end ("/" does not stop the scan).
bool HasExtension(const std::string& name);
// Appends ".Vxl" to a name without an extension.
void AddDefaultExtension(std::string& name);

// ---- Texts ---------------------------------------------------------------------------------
// The player title used for message boxes.
extern const char kPlayerTitle[];   // "VexPlay"
// The syntax title: "VexPlay  V 4.0a - " followed by our notice text.
std::string SyntaxTitle();
// The notice text that ends the syntax title and the end report.
extern const char kNoticeText[];
// The syntax text, lines joined by CR LF, without a final line break.
const std::string& SyntaxText();
// Shows the syntax text in a message box without an icon.
void ShowSyntax();
// What "--help" shows: the syntax text followed by the exit status note.
const std::string& HelpText();
void ShowHelp();
