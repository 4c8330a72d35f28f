/*
 * Tests AssembleCommandLine, which parses a built-in command line (the text a self-playing copy
 * carries) and then the user's text into one PlayerOptions, leaving only the names in the string,
 * built-in ones first. User switches are parsed after built-in ones, so they overwrite them. A bad
 * switch or a missing name returns false and shows the syntax once, which the OptionsTest fixture
 * records through ShownMessages and SyntaxShown. One case puts a fake zenity on PATH to check the
 * file chooser used when no arguments are given.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "player/command_line.h"
#include "player/options.h"
#include "test_support.h"

namespace {

class AssembleTest : public OptionsTest {};

// The line a self-playing copy carries in its built-in slot.
const char kSelfPlayLine[] = ":124416 /l /f12 /q";

TEST_F(AssembleTest, SelfPlayLineAloneLoopsItsOwnMovie) {
  PlayerOptions o;
  std::string text;
  ASSERT_TRUE(AssembleCommandLine(text, kSelfPlayLine, o));
  // Only the self-play name remains in text; the switches are consumed into the options.
  EXPECT_EQ(":124416", text);
  EXPECT_EQ(-1, o.LoopCount);
  EXPECT_EQ(12, o.FrameRateOverride);
  EXPECT_EQ(0x80u, o.OpenFlags & 0x80u);
  EXPECT_EQ(1, o.FrameNumberInCaption);
  std::string name;
  // The self-play name carries its offset after the colon, read back here as 124416.
  TakeNextName(text, name);
  EXPECT_TRUE(IsSelfPlayName(name));
  EXPECT_EQ(124416u, SelfPlayOffset(name));
}

TEST_F(AssembleTest, UserNamesFollowTheBuiltInOnesAndUserSwitchesWin) {
  PlayerOptions o;
  o.NoMmx = 1;
  std::string text = "a.vxl /L2 /@ /F-40 \"b c.vxl\"";
  // Switches given before the call are kept, so NoMmx stays 1. The user's /L2 replaces the
  // built-in /l's -1, and /F-40 is stored as -4000.
  ASSERT_TRUE(AssembleCommandLine(text, ":124416 /l /f12 /q /R2", o));
  std::string name;
  TakeNextName(text, name);
  EXPECT_EQ(":124416", name);
  TakeNextName(text, name);
  EXPECT_EQ("a.vxl", name);
  TakeNextName(text, name);
  EXPECT_EQ("b c.vxl", name);
  EXPECT_EQ("", text);
  EXPECT_EQ(2, o.LoopCount);
  EXPECT_EQ(-4000, o.FrameRateOverride);
  EXPECT_EQ(1, o.NoMmx);
  EXPECT_EQ(0, o.RemapOption);   // /R is assigned again by the user's parse
  EXPECT_EQ(1, o.FrameNumberInCaption);
  EXPECT_TRUE(ShownMessages().empty());
}

// Parsing stops at the built-in /P5, so LoopCount keeps its default of 1 and text is left exactly
// as given.
TEST_F(AssembleTest, BadBuiltInSwitchStopsBeforeTheUsersText) {
  PlayerOptions o;
  std::string text = "a.vxl /L7";
  EXPECT_FALSE(AssembleCommandLine(text, ":124416 /P5", o));
  EXPECT_EQ(1, static_cast<int>(ShownMessages().size()));
  EXPECT_TRUE(SyntaxShown());
  EXPECT_EQ(1, o.LoopCount);
  EXPECT_EQ("a.vxl /L7", text);
}

TEST_F(AssembleTest, NoNameShowsTheSyntaxText) {
  // Rows give blanks only or switches only, including switches run together with no blank between
  // them.
  const char* rows[] = {"", "   ", "/L", "/L /S", "/L3/S"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    ShownMessages().clear();
    PlayerOptions o;
    std::string text = row;
    EXPECT_FALSE(AssembleCommandLine(text, "", o));
    EXPECT_EQ(1, static_cast<int>(ShownMessages().size()));
    EXPECT_TRUE(SyntaxShown());
  }
}

// Started with no arguments at all, the player asks zenity for a movie and
// plays the one chosen; a cancel, no zenity on PATH or no display give the
// syntax as before, and switches alone or a wrong switch never ask.
TEST_F(AssembleTest, NoArgumentsAskTheFileChooserWhenThereIsOne) {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/vex_chooser_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, log = dir + "/asked";
  // PATH and DISPLAY are saved because every row replaces them and they are restored after the
  // loop.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  const char* oldDisplay = std::getenv("DISPLAY");
  const std::string savedDisplay = oldDisplay ? oldDisplay : "";
  struct Row {
    const char* text;
    const char* zenity;  // the fake's body; null: none on PATH
    bool display;
    bool asked, played;
  };
  const Row rows[] = {
      {"", "echo '/films/My Movie.vxl'", true, true, true},
      {"  ", "exit 1", true, true, false},  // cancelled
      {"", "exit 5", true, true, false},    // gone wrong
      {"", nullptr, true, false, false},
      {"", "echo /films/a.vxl", false, false, false},
      {"/L", "echo /films/a.vxl", true, false, false},
      {"/P5", "echo /films/a.vxl", true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " | " + (row.zenity ? row.zenity : "no zenity"));
    // Each row gets its own bin folder, so a row with no zenity cannot find an earlier row's fake.
    const std::string bin = dir + "/bin" + std::to_string(&row - rows);
    mkdir(bin.c_str(), 0755);
    if (row.zenity) {
      // The fake writes its arguments to the log, so the log existing shows that zenity was asked.
      std::ofstream(bin + "/zenity") << "#!/bin/sh\necho \"$@\" > " << log << "\n" << row.zenity << "\n";
      chmod((bin + "/zenity").c_str(), 0755);
    }
    // An earlier row's log must not count as a question asked by this row.
    unlink(log.c_str());
    setenv("PATH", bin.c_str(), 1);
    if (row.display) setenv("DISPLAY", ":9", 1);
    else unsetenv("DISPLAY");
    ShownMessages().clear();
    PlayerOptions o;
    std::string text = row.text;
    const bool played = AssembleCommandLine(text, "", o);
    // PATH is restored at once so later commands, such as the rm at the end, find their programs.
    setenv("PATH", oldPath.c_str(), 1);
    std::ifstream asked(log);
    std::stringstream args;
    args << asked.rdbuf();
    EXPECT_EQ(played, row.played);
    EXPECT_EQ(asked.is_open(), row.asked);
    if (row.asked) {
      EXPECT_NE(args.str().find("--file-selection"), std::string::npos);
    }
    if (row.played) {
      // The chosen path comes back in backslash form, quoted because it holds a blank.
      EXPECT_EQ(text, "\"\\films\\My Movie.vxl\"");
      EXPECT_TRUE(ShownMessages().empty());
    } else {
      EXPECT_TRUE(SyntaxShown());
    }
  }
  if (oldDisplay) setenv("DISPLAY", savedDisplay.c_str(), 1);
  else unsetenv("DISPLAY");
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(AssembleTest, BadUserSwitchShowsTheSyntaxOnce) {
  PlayerOptions o;
  std::string text = "a.vxl /Bx";
  // The built-in /S is valid, so the single message comes from the user's /Bx.
  EXPECT_FALSE(AssembleCommandLine(text, ":1 /S", o));
  EXPECT_EQ(1, static_cast<int>(ShownMessages().size()));
  EXPECT_TRUE(SyntaxShown());
}

// With both slots empty, the one-argument overload parses into the options GetPlayerOptions
// returns.
TEST_F(AssembleTest, ProgramAsBuiltCarriesNoCommandLine) {
  EXPECT_EQ("", EmbeddedCommandLine());
  EXPECT_EQ("", BuiltInCommandLine());
  std::string text = "movie /S";
  ASSERT_TRUE(AssembleCommandLine(text));
  EXPECT_EQ("movie", text);
  EXPECT_EQ(1, GetPlayerOptions().ShowSummary);
}

}  // namespace
