#include <gtest/gtest.h>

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
  EXPECT_EQ(":124416", text);
  EXPECT_EQ(-1, o.LoopCount);
  EXPECT_EQ(12, o.FrameRateOverride);
  EXPECT_EQ(0x80u, o.OpenFlags & 0x80u);
  EXPECT_EQ(1, o.FrameNumberInCaption);
  std::string name;
  TakeNextName(text, name);
  EXPECT_TRUE(IsSelfPlayName(name));
  EXPECT_EQ(124416u, SelfPlayOffset(name));
}

TEST_F(AssembleTest, UserNamesFollowTheBuiltInOnesAndUserSwitchesWin) {
  PlayerOptions o;
  o.NoMmx = 1;
  std::string text = "a.vxl /L2 /@ /F-40 \"b c.vxl\"";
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

TEST_F(AssembleTest, BadUserSwitchShowsTheSyntaxOnce) {
  PlayerOptions o;
  std::string text = "a.vxl /Bx";
  EXPECT_FALSE(AssembleCommandLine(text, ":1 /S", o));
  EXPECT_EQ(1, static_cast<int>(ShownMessages().size()));
  EXPECT_TRUE(SyntaxShown());
}

TEST_F(AssembleTest, ProgramAsBuiltCarriesNoCommandLine) {
  EXPECT_EQ("", EmbeddedCommandLine());
  EXPECT_EQ("", BuiltInCommandLine());
  std::string text = "movie /S";
  ASSERT_TRUE(AssembleCommandLine(text));
  EXPECT_EQ("movie", text);
  EXPECT_EQ(1, GetPlayerOptions().ShowSummary);
}

}  // namespace
