/*
 * Checks the player's command-line handling. It covers the switch finders that pull "/letter"
 * flags and numbers out of a line, and ParseOptions, which applies the switches to a PlayerOptions
 * record and shows the syntax box when a slash is left over. It also covers the quick-play profile
 * line, the name cutter and extension rules, and the syntax and message-box texts. Most cases are
 * tables run in a loop under SCOPED_TRACE, each row working on its own copy of the text. Fixtures
 * built on OptionsTest reset the shared option record and capture shown messages, so each case
 * sees only its own.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "player/options.h"
#include "test_support.h"

namespace {

using Edit = std::function<void(PlayerOptions&)>;

// Each row gives the line, the letter, whether FindFlagSwitch reports it and the text left
// afterwards. A found switch is cut out as two characters and the blanks around it stay, so "a /P
// b" becomes "a  b".
TEST(FindFlagSwitch, FindsOnlyFlagsEndedByCode47OrBelow) {
  struct Row {
    const char* text;
    char letter;
    bool found;
    const char* left;
  } rows[] = {
      {"/P", 'P', true, ""},
      {"/p", 'P', true, ""},            // the character after "/" is upper-cased
      {"a /P b", 'P', true, "a  b"},
      {"/B/C", 'B', true, "/C"},        // "/" ends a flag
      {"/P-", 'P', true, "-"},          // "-" is code 45
      {"/P.x", 'P', true, ".x"},        // "." is code 46
      {"/P5", 'P', false, "/P5"},       // a digit is above 47
      {"/Bx", 'B', false, "/Bx"},
      {"/Px /P", 'P', true, "/Px "},    // the first occurrence that fits
      {"/P /P", 'P', true, " /P"},      // only the first is removed
      {"P", 'P', false, "P"},
      {"/", 'P', false, "/"},
      {"/\xE9", 'P', false, "/\xE9"},
      {"/P\xE9", 'P', false, "/P\xE9"},  // codes of 128 and above are not separators
      {"/@", '@', true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string text = r.text;
    EXPECT_EQ(r.found, FindFlagSwitch(text, r.letter));
    EXPECT_EQ(r.left, text);
  }
}

// FindNumberSwitch takes the first "/letter" followed by an optionally signed run of digits,
// removes it and returns its value. Without one it returns the default passed in (99 here) and
// leaves the text alone. Leading zeros are read as decimal ("/L007" gives 7), and values out of
// range clamp to INT32_MAX or INT32_MIN.
TEST(FindNumberSwitch, ReadsSignedDecimalsAndRemovesThem) {
  struct Row {
    const char* text;
    char letter;
    int32_t value;
    const char* left;
  } rows[] = {
      {"/L5", 'L', 5, ""},
      {"/l12", 'L', 12, ""},
      {"/L5x", 'L', 5, "x"},            // characters after the digits stay
      {"a /X-40 b", 'X', -40, "a  b"},
      {"/L /L7", 'L', 7, "/L "},        // the first occurrence with digits
      {"/L", 'L', 99, "/L"},            // no digits: the default, text unchanged
      {"/L-", 'L', 99, "/L-"},
      {"/Xa", 'X', 99, "/Xa"},
      {"/L--5", 'L', 99, "/L--5"},
      {"/L007", 'L', 7, ""},
      {"/L2147483647", 'L', INT32_MAX, ""},
      {"/L99999999999999999999", 'L', INT32_MAX, ""},   // saturates instead of wrapping
      {"/L-99999999999999999999", 'L', INT32_MIN, ""},
      {"/L-2147483648", 'L', INT32_MIN, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string text = r.text;
    EXPECT_EQ(r.value, FindNumberSwitch(text, r.letter, 99));
    EXPECT_EQ(r.left, text);
  }
}

// Only the ends are trimmed, so the 0x01 inside survives while the 0x1f at the end goes. An
// all-blank string becomes empty.
TEST(TrimBlanks, RemovesCodes1To32AtBothEnds) {
  std::string text = "\t\r\n  a \x01 b \x1f";
  TrimBlanks(text);
  EXPECT_EQ("a \x01 b", text);
  std::string blanks = " \t ";
  TrimBlanks(blanks);
  EXPECT_EQ("", blanks);
}

// One ParseOptions case. before sets up the record the parse starts from, and expect applies to a
// copy exactly the changes the switches must make. left is the trimmed text that must remain.
struct ParseRow {
  const char* name;
  const char* text;
  Edit before;  // the record before the parse (from the initial values)
  Edit expect;  // the changes the parse must make, and no others
  const char* left;
};

bool g_direct_sound_available = true;
int g_direct_sound_calls = 0;
// Selector used by the DirectSound cases: it counts its calls and returns what the case put in
// g_direct_sound_available.
bool FakeSelectDirectSound() {
  ++g_direct_sound_calls;
  return g_direct_sound_available;
}

class ParseOptionsTest : public OptionsTest {};

// Worked values the table pins down. /F-40 and /F-1500 are multiplied by 100, while -1501 and
// -2000 are stored as given. /F-1 leaves the record untouched, and the other /F rows also set
// OpenFlags bit 0x80. /L0 changes nothing, yet a bare /L after it still gives -1.
TEST_F(ParseOptionsTest, EachSwitchChangesOnlyItsFields) {
  const Edit none = [](PlayerOptions&) {};
  // /I102 gives 0xC200 plus the 0x10000 bit. /I5 clears 0x1C200 but keeps 0x100. /V replaces the
  // low type number (a stored 24 becomes 22), and 128 only ORs in 0x80. /T keeps seven bits
  // shifted left by 13: 200 & 0x7F is 72.
  const ParseRow rows[] = {
      {"lower case", "/l /f12", none, [](PlayerOptions& o) { o.LoopCount = -1; o.FrameRateOverride = 12; o.OpenFlags |= 0x80; }, ""},
      {"bare L loops endlessly", "/L", none, [](PlayerOptions& o) { o.LoopCount = -1; }, ""},
      {"L3", "/L3", none, [](PlayerOptions& o) { o.LoopCount = 3; }, ""},
      {"L0 changes nothing", "/L0", [](PlayerOptions& o) { o.LoopCount = 4; }, none, ""},
      {"L0 then bare L", "/L0 /L", none, [](PlayerOptions& o) { o.LoopCount = -1; }, ""},
      {"bare F is fast", "/F", none, [](PlayerOptions& o) { o.FrameRateOverride = 0; o.OpenFlags |= 0x80; }, ""},
      {"F12 frames per second", "/F12", none, [](PlayerOptions& o) { o.FrameRateOverride = 12; o.OpenFlags |= 0x80; }, ""},
      {"F-40 milliseconds", "/F-40", none, [](PlayerOptions& o) { o.FrameRateOverride = -4000; o.OpenFlags |= 0x80; }, ""},
      {"F-1500 still milliseconds", "/F-1500", none, [](PlayerOptions& o) { o.FrameRateOverride = -150000; o.OpenFlags |= 0x80; }, ""},
      {"F-1501 in 10 us units", "/F-1501", none, [](PlayerOptions& o) { o.FrameRateOverride = -1501; o.OpenFlags |= 0x80; }, ""},
      {"F-2000 as it stands", "/F-2000", none, [](PlayerOptions& o) { o.FrameRateOverride = -2000; o.OpenFlags |= 0x80; }, ""},
      {"F-1 means none", "/F-1", none, none, ""},
      {"F0 and bare F", "/F0 /F", none, [](PlayerOptions& o) { o.FrameRateOverride = 0; o.OpenFlags |= 0x80; }, ""},
      {"B/C without a blank", "/B/C", none, [](PlayerOptions& o) { o.DisplayFlags = 0x1100; }, ""},
      {"I102 thin, no caption, on top", "/I102", none, [](PlayerOptions& o) { o.DisplayFlags = 0x8000 | 0x4000 | 0x200 | 0x10000; }, ""},
      {"I1 thin border", "/I1", none, [](PlayerOptions& o) { o.DisplayFlags = 0xC000; }, ""},
      {"I3 no caption", "/I3", none, [](PlayerOptions& o) { o.DisplayFlags = 0x200; }, ""},
      {"I4 nothing", "/I4", none, [](PlayerOptions& o) { o.DisplayFlags = 0x4200; }, ""},
      {"I5 clears the style bits", "/I5", [](PlayerOptions& o) { o.DisplayFlags = 0x1C300 | 0x100; },
       [](PlayerOptions& o) { o.DisplayFlags = 0x100; }, ""},
      {"I255 changes nothing", "/I255", [](PlayerOptions& o) { o.DisplayFlags = 0x1C200; }, none, ""},
      {"V388 DIB section, no direct-draw", "/V388", none, [](PlayerOptions& o) { o.DisplayFlags = 25 | 0x20; }, ""},
      {"V128 only interlaces", "/V128", [](PlayerOptions& o) { o.DisplayFlags = 22; },
       [](PlayerOptions& o) { o.DisplayFlags = 22 | 0x80; }, ""},
      {"V256 smoothing", "/V256", none, [](PlayerOptions& o) { o.DisplayFlags = 0x40; }, ""},
      {"V1 full screen 320x240", "/V1", [](PlayerOptions& o) { o.DisplayFlags = 0x100 | 24; },
       [](PlayerOptions& o) { o.DisplayFlags = 0x100 | 22; }, ""},
      {"V5 no type", "/V5", none, none, ""},
      {"A3 forces plain rows", "/A3", none, [](PlayerOptions& o) { o.OpenFlags |= 0x300000; }, ""},
      {"A1 forces interlacing", "/A1", [](PlayerOptions& o) { o.OpenFlags |= 0x300000; },
       [](PlayerOptions& o) { o.OpenFlags = (o.OpenFlags & ~0x300000u) | 0x100000; }, ""},
      {"A7 clears the row mode", "/A7", [](PlayerOptions& o) { o.OpenFlags |= 0x300000; },
       [](PlayerOptions& o) { o.OpenFlags &= ~0x300000u; }, ""},
      {"A255 changes nothing", "/A255", [](PlayerOptions& o) { o.OpenFlags |= 0x200000; }, none, ""},
      {"A-1 changes nothing", "/A-1", [](PlayerOptions& o) { o.OpenFlags |= 0x200000; }, none, ""},
      {"T5 tracks 0 and 2", "/T5", none, [](PlayerOptions& o) { o.OpenFlags = (5u << 13); }, ""},
      {"T200 keeps seven bits", "/T200", none, [](PlayerOptions& o) { o.OpenFlags = ((200u & 0x7F) << 13); }, ""},
      {"M sets the read speed", "/M150000", none, [](PlayerOptions& o) { o.ReadSpeed = 150000; o.OpenFlags |= 0x800; }, ""},
      {"M0 switches it off", "/M0", [](PlayerOptions& o) { o.ReadSpeed = 9; o.OpenFlags |= 0x800; },
       [](PlayerOptions& o) { o.ReadSpeed = 0; o.OpenFlags &= ~0x800u; }, ""},
      {"P N G", "/G /P /N", none, [](PlayerOptions& o) { o.OpenFlags |= 0x700; }, ""},
      {"O sound only forces type 24", "/O", [](PlayerOptions& o) { o.DisplayFlags = 0x100 | 22; },
       [](PlayerOptions& o) { o.SoundOnly = 1; o.DisplayFlags = 0x100 | 24; }, ""},
      {"X and Y", "/X10 /Y-5", none, [](PlayerOptions& o) { o.WindowX = 10; o.WindowY = -5; }, ""},
      {"E U D", "/E65536 /U7 /D3", none,
       [](PlayerOptions& o) { o.ExtraBufferMemory = 65536; o.DisabledControls = 7; o.DisplayResolution = 3; }, ""},
      {"S K Q J", "/S /K /Q /J", none,
       [](PlayerOptions& o) { o.ShowSummary = 1; o.DifferencesOnly = 1; o.FrameNumberInCaption = 1; o.NoFocusPause = 1; }, ""},
      {"no MMX and remap", "/@ /R2", none, [](PlayerOptions& o) { o.NoMmx = 1; o.RemapOption = 2; }, ""},
      {"W and H together", "/W640 /H-2", none, [](PlayerOptions& o) { o.StretchWidth = 640; o.StretchHeight = -2; }, ""},
      {"names stay", " a.vxl /S  \"b c\" ", none, [](PlayerOptions& o) { o.ShowSummary = 1; }, "a.vxl   \"b c\""},
  };
  // want is copied after before runs, so only the changes expect adds are demanded.
  // ExpectSameOptions then checks every field, catching a switch that touches fields its row does
  // not name.
  for (const ParseRow& r : rows) {
    SCOPED_TRACE(r.name);
    PlayerOptions got;
    r.before(got);
    PlayerOptions want = got;
    r.expect(want);
    std::string text = r.text;
    EXPECT_TRUE(ParseOptions(text, got));
    TrimBlanks(text);  // removed switches leave their blanks behind
    EXPECT_EQ(r.left, text);
    ExpectSameOptions(want, got);
  }
  EXPECT_TRUE(ShownMessages().empty());
}

// A slash still in the text after the known switches are removed makes ParseOptions return false.
// It then shows one non-error box with the syntax title. This covers unknown letters, a flag
// followed by a letter or digit, a number switch without digits, and a slash inside a name.
TEST_F(ParseOptionsTest, LeftoverSlashShowsTheSyntaxText) {
  const char* rows[] = {"/P5", "/Bx", "/Xa", "/Y", "movie /Q1", "dir/movie", "/?", "/#"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    // Cleared each round so the count below covers this row alone.
    ShownMessages().clear();
    std::string text = row;
    PlayerOptions o;
    EXPECT_FALSE(ParseOptions(text, o));
    ASSERT_EQ(1u, ShownMessages().size());
    EXPECT_EQ(SyntaxTitle(), ShownMessages()[0].title);
    EXPECT_EQ(0, ShownMessages()[0].is_error);
  }
}

// The one-argument ParseOptions works on the persistent record from GetPlayerOptions. A second,
// switch-free parse keeps the loop count, summary, display flags, OpenFlags bit 0x80 and the
// override from the first parse. NoMmx, UseDirectSound and RemapOption return to 0. /F-10 is
// stored as -1000 and stays -1000.
TEST_F(ParseOptionsTest, MostFieldsKeepTheirValuesButNoMmxDirectSoundAndRemapDoNot) {
  SetDirectSoundSelector(FakeSelectDirectSound);
  g_direct_sound_available = true;
  g_direct_sound_calls = 0;
  std::string first = "/@ /Z /R1 /L3 /S /B /F-10";
  ASSERT_TRUE(ParseOptions(first));
  PlayerOptions& o = GetPlayerOptions();
  EXPECT_EQ(1, o.NoMmx);
  EXPECT_EQ(1, o.UseDirectSound);
  EXPECT_EQ(1, g_direct_sound_calls);
  EXPECT_EQ(1, o.RemapOption);
  EXPECT_EQ(-1000, o.FrameRateOverride);

  std::string second = "movie";
  ASSERT_TRUE(ParseOptions(second));
  EXPECT_EQ(0, o.NoMmx);
  EXPECT_EQ(0, o.UseDirectSound);
  EXPECT_EQ(1, g_direct_sound_calls);   // not selected again without the switch
  EXPECT_EQ(0, o.RemapOption);
  EXPECT_EQ(3, o.LoopCount);
  EXPECT_EQ(1, o.ShowSummary);
  EXPECT_EQ(0x100u, o.DisplayFlags);
  // A stored millisecond override is not scaled a second time.
  EXPECT_EQ(-1000, o.FrameRateOverride);
  EXPECT_EQ(0x80u, o.OpenFlags & 0x80u);

  ResetPlayerOptions();
  ExpectSameOptions(PlayerOptions(), GetPlayerOptions());
}

// UseDirectSound takes the selector's answer, so a false result leaves it 0. With the selector
// cleared, a lower-case /z also leaves it 0.
TEST_F(ParseOptionsTest, DirectSoundKeepsTheSelectionResult) {
  SetDirectSoundSelector(FakeSelectDirectSound);
  g_direct_sound_available = false;
  std::string text = "/Z";
  ASSERT_TRUE(ParseOptions(text));
  EXPECT_EQ(0, GetPlayerOptions().UseDirectSound);
  SetDirectSoundSelector(nullptr);
  text = "/z";
  ASSERT_TRUE(ParseOptions(text));
  EXPECT_EQ(0, GetPlayerOptions().UseDirectSound);
}

// Points VEX_PROFILE at a per-test profile file for the /! switch. Afterwards it restores the
// variable's earlier state, whether it was set or not.
class QuickPlayTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    const char* old = std::getenv("VEX_PROFILE");
    // Copied into a string because the pointer from getenv may not survive the setenv below.
    had_profile_ = old != nullptr;
    if (old) old_profile_ = old;
    // CTest runs each case in its own process side by side: one shared profile
    // would let a case read the other's keys.
    path_ = ::testing::TempDir() + "vexply_quickplay_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    setenv("VEX_PROFILE", path_.c_str(), 1);
  }
  void TearDown() override {
    std::remove(path_.c_str());
    if (had_profile_) {
      setenv("VEX_PROFILE", old_profile_.c_str(), 1);
    } else {
      unsetenv("VEX_PROFILE");
    }
    OptionsTest::TearDown();
  }
  // Mode "w" truncates, so each call replaces the whole profile.
  void WriteProfile(const std::string& content) {
    FILE* f = std::fopen(path_.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(content.c_str(), f);
    std::fclose(f);
  }
  std::string path_, old_profile_;
  bool had_profile_ = false;
};

// The profile line is appended right after "a.vxl " with nothing in between. Removing /L4 and /S
// then leaves three blanks, where a separator would leave four. Switches from the profile are
// applied like typed ones.
TEST_F(QuickPlayTest, BangAppendsTheProfileLineWithoutASeparator) {
  WriteProfile("[Vexilo]\nDebug=0\n[QOR Video Tools]\nVexQuickPlay=/L4 /S b.vxl\n");
  std::string text = "a.vxl /!";
  ASSERT_TRUE(ParseOptions(text));
  EXPECT_EQ("a.vxl   b.vxl", text);
  EXPECT_EQ(4, GetPlayerOptions().LoopCount);
  EXPECT_EQ(1, GetPlayerOptions().ShowSummary);
}

// With the key missing nothing is added, and the removed /! leaves " a" untrimmed. A 300-character
// value arrives cut to 255 characters.
TEST_F(QuickPlayTest, MissingKeyAppendsNothingAndLongLinesAreCut) {
  WriteProfile("[QOR Video Tools]\nOther=/S\n");
  std::string text = "/! a";
  ASSERT_TRUE(ParseOptions(text));
  EXPECT_EQ(" a", text);
  EXPECT_EQ(0, GetPlayerOptions().ShowSummary);

  WriteProfile("[QOR Video Tools]\nVexQuickPlay=" + std::string(300, 'x') + "\n");
  text = "/!";
  ASSERT_TRUE(ParseOptions(text));
  EXPECT_EQ(std::string(255, 'x'), text);
}

// Drains list until TakeNextName yields an empty name, then requires the list to be empty too.
std::vector<std::string> AllNames(std::string list) {
  std::vector<std::string> names;
  for (;;) {
    std::string name;
    TakeNextName(list, name);
    if (name.empty()) break;
    names.push_back(name);
    if (names.size() > 100) break;  // a cutter that stops consuming must not hang the test
  }
  EXPECT_EQ("", list);
  return names;
}

// Names split at blanks and tabs. A quote groups blanks only when it opens a name, and it is then
// dropped. An unclosed opening quote takes the rest with its quote. A lone comma after a blank
// joins the previous name, but a second comma becomes a name of its own.
TEST(TakeNextName, CutsQuotedAndPlainNames) {
  struct Row {
    const char* list;
    std::vector<std::string> names;
  } rows[] = {
      {"a.vxl b.vxl", {"a.vxl", "b.vxl"}},
      {"  \t a.vxl\t\tb  ", {"a.vxl", "b"}},
      {"\"My Movies\\a b.vxl\" c", {"My Movies\\a b.vxl", "c"}},
      {"x\"y z\"", {"x\"y", "z\""}},
      {"\"open quote takes the rest", {"\"open quote takes the rest"}},
      {"a \"b c", {"a", "\"b c"}},
      {"a.vxl , b.vxl", {"a.vxl ,", "b.vxl"}},   // one comma stays on the name
      {"a.vxl ,, b.vxl", {"a.vxl ,", ",", "b.vxl"}},
      {"a,b c", {"a,b", "c"}},
      {"", {}},
      {" \r\n ", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    EXPECT_EQ(r.names, AllNames(r.list));
  }
}

// ".Vxl" is added when nothing after the last backslash has a dot. Since "/" is not a separator,
// the dot in "dir/x.y/movie" suppresses it.
TEST(Names, DefaultExtensionAndSelfPlayOffsets) {
  struct Row {
    const char* name;
    const char* opened;
  } rows[] = {
      {"movie", "movie.Vxl"},
      {"movie.vxl", "movie.vxl"},
      {"dir.x\\movie", "dir.x\\movie.Vxl"},
      {"c:movie", "c:movie.Vxl"},
      {"c:.\\movie", "c:.\\movie.Vxl"},
      {"dir/x.y/movie", "dir/x.y/movie"},   // "/" does not stop the scan
      {"\\home\\user\\My Movies\\a.vxl", "\\home\\user\\My Movies\\a.vxl"},
      {"movie.", "movie."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string name = r.name;
    AddDefaultExtension(name);
    EXPECT_EQ(r.opened, name);
  }

  // A self-play name starts with ":". SelfPlayOffset reads digits up to the first other character,
  // gives 0 for none and clamps at UINT64_MAX.
  EXPECT_TRUE(IsSelfPlayName(":124416"));
  EXPECT_FALSE(IsSelfPlayName("a:124416"));
  EXPECT_EQ(124416u, SelfPlayOffset(":124416"));
  EXPECT_EQ(12u, SelfPlayOffset(":12ab"));
  EXPECT_EQ(0u, SelfPlayOffset(":"));
  EXPECT_EQ(UINT64_MAX, SelfPlayOffset(":99999999999999999999999"));
}

// Parses and cuts 3000 random lines of up to 39 characters. A successful parse must leave no
// slash, and each returned name must shorten the list, so the cutting loop ends.
TEST_F(OptionsTest, RandomLinesParseAndCutWithoutLosingTrack) {
  // Seeded so a failure can be replayed; VEX_SEED picks another run.
  uint32_t seed = 12345;
  if (const char* env = std::getenv("VEX_SEED")) seed = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  std::printf("VEX_SEED=%u\n", seed);
  uint32_t state = seed;
  auto next = [&state] {
    // A linear congruential step modulo 2^32. The shift drops the low bits, which repeat soonest.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const char alphabet[] = "/////LlFfXxAaTtIiVvWwHh@#!0123456789---   \t\"\",.:\\\xE9";
  SetDirectSoundSelector(nullptr);
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    size_t length = next() % 40;
    // sizeof counts the closing NUL, which is left out of the draw.
    for (size_t i = 0; i < length; ++i) line += alphabet[next() % (sizeof alphabet - 1)];
    SCOPED_TRACE(line);
    PlayerOptions o;
    std::string text = line;
    if (ParseOptions(text, o)) {
      ASSERT_EQ(std::string::npos, text.find('/'));
    }
    std::string list = line, name;
    for (;;) {
      size_t before = list.size();
      TakeNextName(list, name);
      if (name.empty()) break;
      ASSERT_LT(list.size(), before);
    }
  }
}

// Written out here, apart from the player's own table, so that a slip in
// either copy shows.
const char kExpectedSyntax[] =
    "  SYNTAX: VexPly <Vex1 Vex2...> [/Switches]\r\n"
    "  Switches:\r\n"
    "    /P  \t- Preload the entire Vexilo animation.\r\n"
    "    /L##\t- Loop the animation (/L for infinite).\r\n"
    "    /F##\t- Use this frame rate (/F for fast).\r\n"
    "    /T##\t- Play the specified sound tracks.\r\n"
    "    /S  \t- Show the playback summary when finished.\r\n"
    "    /X##\t- Specifies the X coordinate of the playback.\r\n"
    "    /Y##\t- Specifies the Y coordinate of the playback.\r\n"
    "    /B  \t- Double-buffer (slower, but reduces tearing).\r\n"
    "    /M##\t- Simulate this read speed (in bytes/second).\r\n"
    "    /E##\t- Use this much extra memory for buffering.\r\n"
    "    /G  \t- Fill the extra memory buffer in VexOpen.\r\n"
    "    /U##\t- Disable controls: 1=pause, 2=skip, 4=quit.\r\n"
    "    /N  \t- Never skip frames when falling behind.\r\n"
    "    /C  \t- Don't clear the buffer in between animations.\r\n"
    "    /O  \t- Play sound tracks only - no video.\r\n"
    "    /K  \t- Only show differences between frames.\r\n"
    "    /A##\t- Height scaling: 1=Interlace, 2=Double, 3=Force none.\r\n"
    "    /Z  \t- Use DirectSound for sound output.\r\n"
    "    /Q  \t- Show current frame number in caption.\r\n"
    "    /I# \t- Window style: 1=thin border, 2=thin, no caption, 3=no caption, 4=nothing.\r\n"
    "        \t    Add 100 for always-on-top.\r\n"
    "    /J  \t- Don't pause the video when the focus is lost.\r\n"
    "    /R##\t- Remap options: 1=remap to current system palette, 2=don't remap at all.\r\n"
    "    /W##\t- Stretch to this width in pixels (slow!!)\r\n"
    "    /H##\t- Stretch to this height in pixels (slow!!)\r\n"
    "    /@  \t- Don't use MMX (even if supported by the CPU).\r\n"
    "    /D##\t- Display resolution: 1=640x400, 2=640x480, 3=800x600, 4=1024x768.\r\n"
    "    /V##\t- Video type: 1=320x240, 2=320x200, 3=Standard, 4=DIBSection.\r\n"
    "        \t    Add 128 for interlaced, 256 for smoothing, or 384 for no DirectDraw.";

// Only the title's fixed prefix is pinned, and something must follow it.
TEST_F(OptionsTest, SyntaxTextAndTitleAreExact) {
  EXPECT_EQ(kExpectedSyntax, SyntaxText());
  EXPECT_EQ(0u, SyntaxText().find("  SYNTAX"));
  EXPECT_EQ(0u, SyntaxTitle().find("VexPlay  V 4.0a - "));
  EXPECT_GT(SyntaxTitle().size(), std::string("VexPlay  V 4.0a - ").size());

  ShowSyntax();
  ASSERT_EQ(1u, ShownMessages().size());
  // The message box drops the first blank of its text.
  EXPECT_EQ(std::string(kExpectedSyntax + 1), ShownMessages()[0].text);
  EXPECT_EQ(0, ShownMessages()[0].is_error);
}

// The box shows neither CRs nor tabs (they come out as stray glyphs): line
// feeds end its lines and a tab becomes blanks up to the next column of eight.
TEST_F(OptionsTest, BoxTextHasNoTabsOrCarriageReturns) {
  // MessageBoxText turns CR LF into LF and expands a tab to the next multiple of eight columns. So
  // "12345678\tx" puts x at column 16, and a lone CR is kept.
  struct Row {
    const char* body;
    const char* boxed;
  } rows[] = {{"    /P  \t- Preload", "    /P          - Preload"},
              {"a\tb\r\n\tc", "a       b\n        c"},
              {"12345678\tx", "12345678        x"},
              {"lone\rCR", "lone\rCR"}};
  for (const Row& r : rows) EXPECT_EQ(r.boxed, MessageBoxText(r.body)) << r.body;
  const std::string syntax = MessageBoxText(SyntaxText());
  EXPECT_EQ(std::string::npos, syntax.find_first_of("\t\r"));
  // The descriptions still line up: each starts in column 16.
  EXPECT_NE(std::string::npos, syntax.find("\n    /L##        - Loop the animation"));
  EXPECT_NE(std::string::npos, syntax.find("\n                    Add 100 for always-on-top."));
}

// The three text parts are joined with null ones skipped, and a null title becomes "VexPlay". One
// leading blank is dropped, but "x" keeps its first character.
TEST_F(OptionsTest, ShowMessageJoinsItsTextsAndDefaultsTheTitle) {
  ShowMessage(nullptr, "  Error opening file: ", "movie.Vxl", ".", 1);
  ShowMessage("Vexilo Summary", "x", nullptr, nullptr, 0);
  ASSERT_EQ(2u, ShownMessages().size());
  EXPECT_EQ("VexPlay", ShownMessages()[0].title);
  EXPECT_EQ(" Error opening file: movie.Vxl.", ShownMessages()[0].text);
  EXPECT_EQ(1, ShownMessages()[0].is_error);
  EXPECT_EQ("Vexilo Summary", ShownMessages()[1].title);
  EXPECT_EQ("x", ShownMessages()[1].text);
}

}  // namespace
