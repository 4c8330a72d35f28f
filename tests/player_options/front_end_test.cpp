#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/command_line.h"
#include "player/entry.h"
#include "player/options.h"
#include <vex/selfplay.h>
#include "test_support.h"

namespace {

class FrontEndTest : public OptionsTest {};

std::string Join(std::vector<const char*> args, bool* run = nullptr) {
  args.insert(args.begin(), "vexply");
  std::string text;
  bool ok = JoinArguments(static_cast<int>(args.size()), args.data(), text);
  if (run) *run = ok;
  return text;
}

TEST_F(FrontEndTest, PathArgumentBecomesOneBackslashName) {
  std::string text = Join({"/home/user/My Movies/a.vxl", "/L3"});
  EXPECT_EQ("\"\\home\\user\\My Movies\\a.vxl\" /L3", text);
  PlayerOptions o;
  ASSERT_TRUE(AssembleCommandLine(text, "", o));
  std::string name;
  TakeNextName(text, name);
  EXPECT_EQ("\\home\\user\\My Movies\\a.vxl", name);
  EXPECT_EQ(3, o.LoopCount);
  TakeNextName(text, name);
  EXPECT_EQ("", name);
}

TEST_F(FrontEndTest, ArgumentsAreClassifiedAsNamesOrSwitches) {
  struct Row {
    std::vector<const char*> args;
    const char* text;
  } rows[] = {
      {{}, ""},
      {{"/l3", "/S"}, "/l3 /S"},                   // switches pass through
      {{"movies/a.vxl"}, "movies\\a.vxl"},
      {{"./a"}, ".\\a"},
      {{"a.vxl", "/F-40"}, "a.vxl /F-40"},
      {{"two words"}, "\"two words\""},
      {{"/tmp/x y/z", "b"}, "\"\\tmp\\x y\\z\" b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    bool run = false;
    EXPECT_EQ(r.text, Join(r.args, &run));
    EXPECT_TRUE(run);
  }
  bool run = true;
  Join({"a.vxl", "--help"}, &run);
  EXPECT_FALSE(run);
  run = true;
  Join({"-h"}, &run);
  EXPECT_FALSE(run);
}

TEST_F(FrontEndTest, ExistingFileAtTheRootIsANameNotASwitch) {
  // "/name" with no further "/" reads like a switch; it is a name only when
  // such a file exists. Use any plain file the root folder happens to hold.
  std::string found;
  if (DIR* root = opendir("/")) {
    while (dirent* e = readdir(root)) {
      std::string path = std::string("/") + e->d_name;
      struct stat st;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = path;
        break;
      }
    }
    closedir(root);
  }
  if (found.empty()) GTEST_SKIP() << "no plain file in /";
  EXPECT_EQ("\\" + found.substr(1), Join({found.c_str()}));
  EXPECT_EQ("/Svexply_no_such_file", Join({"/Svexply_no_such_file"}));
}

TEST_F(FrontEndTest, CallerWindowSwitchIsTakenOutBeforeParsing) {
  std::string text = "/#4660 a.vxl /# /L2";
  EXPECT_EQ(4660, TakeCallerWindow(text));
  PlayerOptions o;
  ASSERT_TRUE(AssembleCommandLine(text, "", o));
  EXPECT_EQ("a.vxl", text);
  EXPECT_EQ(2, o.LoopCount);
  EXPECT_TRUE(ShownMessages().empty());

  text = "a.vxl";
  EXPECT_EQ(0, TakeCallerWindow(text));
  EXPECT_EQ("a.vxl", text);
}

// The report's length counts 16 bytes beyond the text: all of them must be
// the report's own (zeros), since the receiver copies that many.
TEST_F(FrontEndTest, CallerEndReportHoldsEveryByteItsLengthCounts) {
  const std::string text = std::string("VexPlay - V4.0a  ") + kNoticeText;
  const std::vector<char> report = CallerEndReport();
  ASSERT_EQ(text.size() + 16, report.size());
  EXPECT_EQ(text, std::string(report.data()));
  EXPECT_EQ(std::vector<char>(16, '\0'), std::vector<char>(report.begin() + text.size(), report.end()));
  EXPECT_EQ(0x1234u, kCallerReportTag);
}

#ifdef VEXPLY_PATH

struct RunResult {
  std::string out;
  int status;
};

RunResult RunProgram(const std::string& program, const std::string& args) {
  // No display for a file chooser: an empty command line shows the syntax.
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 '" +
                        program + "' " + args +
                        " 2>/dev/null";
  RunResult r{"", -1};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string WriteProgram(const std::vector<uint8_t>& image, const char* name) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  f.close();
  chmod(path.c_str(), 0755);
  return path;
}

// What the terminal shows for the syntax text: the box's text (first blank
// dropped) and a line end.
std::string SyntaxOnTerminal() { return SyntaxText().substr(1) + "\n"; }

// A switch that is not understood plays nothing the user named: a failure.
// Asking for help, or naming nothing, is not; help also tells the statuses.
TEST(PlayerProgram, BadSwitchOrHelpPrintsTheExactSyntaxText) {
  const std::string help = HelpText().substr(1) + "\n";
  struct Row {
    const char* args;
    bool help;
    int status;
  } rows[] = {{"/P5", false, 1}, {"a.vxl /Bx", false, 1}, {"", false, 0},
              {"/L", false, 0},  {"--help", true, 0},     {"-h", true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    RunResult r = RunProgram(VEXPLY_PATH, row.args);
    EXPECT_EQ(row.help ? help : SyntaxOnTerminal(), r.out);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(row.status, WEXITSTATUS(r.status));
  }
  EXPECT_NE(std::string::npos, help.find("Exit status: 0 when"));
  // The keys of our own follow the syntax text, which stays as it was.
  EXPECT_EQ(help.find(SyntaxOnTerminal().substr(0, SyntaxOnTerminal().size() - 1)), 0u);
  EXPECT_GT(help.find("Up/Down"), SyntaxText().size());
}

TEST(PlayerProgram, MarkersAreFoundOnceAndTheSlotsAreEmpty) {
  std::vector<uint8_t> image = ReadFile(VEXPLY_PATH);
  ASSERT_FALSE(image.empty());
  size_t area = FindSelfPlayArea(image.data(), image.size());
  size_t slot = FindBuiltInSlot(image.data(), image.size());
  ASSERT_NE(SIZE_MAX, area);
  ASSERT_NE(SIZE_MAX, slot);
  EXPECT_EQ(SIZE_MAX, FindSelfPlayArea(image.data() + area, image.size() - area));
  EXPECT_EQ(SIZE_MAX, FindBuiltInSlot(image.data() + slot, image.size() - slot));
  for (size_t i = 0; i < kEmbeddedAreaSize; ++i) ASSERT_EQ(0, image[area + i]) << i;
  for (size_t i = 0; i < kBuiltInSlotSize; ++i) ASSERT_EQ('~', image[slot + i]) << i;
  EXPECT_EQ(0, image[slot + kBuiltInSlotSize]);

  std::vector<uint8_t> copy = image;
  EXPECT_FALSE(WriteBuiltInLine(copy.data(), copy.size(), std::string(257, 'a').c_str()));
  EXPECT_FALSE(WriteBuiltInLine(copy.data(), copy.size(), "a~b"));
  EXPECT_FALSE(WriteEmbeddedLine(copy.data(), copy.size(), std::string(208, 'a').c_str()));
  EXPECT_TRUE(WriteBuiltInLine(copy.data(), copy.size(), std::string(256, 'a').c_str()));
  EXPECT_TRUE(WriteEmbeddedLine(copy.data(), copy.size(), std::string(207, 'a').c_str()));
  EXPECT_EQ(0, copy[area + 207]);
  EXPECT_EQ(0, copy[slot + kBuiltInSlotSize]);
}

TEST(PlayerProgram, PatchedCommandLinesAreReadBeforeTheUsersText) {
  std::vector<uint8_t> image = ReadFile(VEXPLY_PATH);
  ASSERT_FALSE(image.empty());

  // As built, a name on the command line goes on to be played: no syntax.
  RunResult plain = RunProgram(VEXPLY_PATH, "vexply_no_such_movie");
  EXPECT_EQ(std::string::npos, plain.out.find("SYNTAX"));

  // A fault in the built-in line shows the syntax before the user's names.
  std::vector<uint8_t> bad_built_in = image;
  ASSERT_TRUE(WriteBuiltInLine(bad_built_in.data(), bad_built_in.size(), ":124416 /P5"));
  std::string program = WriteProgram(bad_built_in, "vexply_bad_built_in");
  EXPECT_EQ(SyntaxOnTerminal(), RunProgram(program, "vexply_no_such_movie").out);

  // The embedded text comes first and the built-in text follows it directly.
  std::vector<uint8_t> joined = image;
  ASSERT_TRUE(WriteEmbeddedLine(joined.data(), joined.size(), "/P"));
  ASSERT_TRUE(WriteBuiltInLine(joined.data(), joined.size(), "5"));
  program = WriteProgram(joined, "vexply_joined");
  EXPECT_EQ(SyntaxOnTerminal(), RunProgram(program, "vexply_no_such_movie").out);
  std::remove(program.c_str());
  std::remove((::testing::TempDir() + "vexply_bad_built_in").c_str());
}

#endif  // VEXPLY_PATH

}  // namespace
