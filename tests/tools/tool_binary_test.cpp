// The built `vex` program run as a user runs it: its command line, its exit
// statuses, and what its outputs do to the files around them.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vex/selfplay.h>

#include "encoder/encode_png.h"
#include "raw_movie.h"
#include "test_files.h"
#include "writer_movies.h"
#include "vex/output_file.h"

#ifndef VEX_TOOL_PATH
#define VEX_TOOL_PATH "vex"
#endif

namespace {

using vextest::ReadAll;
using vextest::ReadText;
using vextest::TempDir;
using vextest::WriteAll;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

struct Result {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out, err;
};

// Runs a shell line in `dir` with $VEX naming the tool; standard output and
// error are collected unless the line redirects them itself.
Result Shell(const TempDir& dir, const std::string& line) {
  const std::string out = dir / ".stdout", err = dir / ".stderr";
  const std::string command = "cd '" + dir.path() + "' && VEX='" VEX_TOOL_PATH "' && { " + line + " ; } >'" + out +
                              "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = ReadText(out);
  r.err = ReadText(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A small movie with one raw sound track (track 0) and a palette change.
std::vector<uint8_t> SmallMovie(uint32_t frames = 4) {
  vexw::EncodeOptions options;
  options.frame_rate = 100;
  options.tracks[0] = wmovie::RawTrack(frames, 10000);
  return wmovie::Encode(wmovie::MakePictures(frames, 16, 8), options);
}

// ---- the command line ------------------------------------------------------------------

TEST(ToolCommandLine, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  for (const char* line : {"$VEX --version", "$VEX -V"}) {
    Result r = Shell(dir, line);
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(r.out.rfind("vex ", 0), 0u) << line << ": " << r.out;
    EXPECT_EQ(r.err, "") << line;
  }
  const char* commands[] = {"info", "framemd5", "frames", "thumbnail", "audio", "bench", "selfplay", "encode"};
  Result top = Shell(dir, "$VEX --help");
  EXPECT_EQ(top.status, 0);
  EXPECT_EQ(top.err, "");
  EXPECT_EQ(Shell(dir, "$VEX help").out, top.out);
  for (const char* c : commands) {
    EXPECT_NE(top.out.find(std::string("\n  ") + c + " "), std::string::npos) << c << " missing from:\n" << top.out;
    for (const std::string& form : {std::string("$VEX ") + c + " --help", std::string("$VEX help ") + c}) {
      Result r = Shell(dir, form);
      EXPECT_EQ(r.status, 0) << form;
      EXPECT_NE(r.out.find(std::string("Usage: vex ") + c), std::string::npos) << form << ": " << r.out;
      EXPECT_EQ(r.err, "") << form;
    }
  }
}

TEST(ToolCommandLine, UsageErrorsAreShortAndOnStandardError) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie());
  const char* lines[] = {
      "$VEX",
      "$VEX frobnicate m.vxl",
      "$VEX info",
      "$VEX info m.vxl --jsn",
      "$VEX framemd5 m.vxl --loops 0",
      "$VEX framemd5 m.vxl --loops=x",
      "$VEX audio m.vxl --track 7 -o a.wav",
      "$VEX audio m.vxl --track 0",
      "$VEX frames m.vxl",
      "$VEX thumbnail m.vxl",
      "$VEX thumbnail m.vxl t.png --size 0",
      "$VEX thumbnail m.vxl t.png --frame=-1",
      "$VEX bench m.vxl zero",
      "$VEX selfplay m.vxl",
      "$VEX encode -o x.vxl --quality 101 p.png",
      "$VEX encode -o x.vxl --dither=2 p.png",
  };
  for (const char* line : lines) {
    Result r = Shell(dir, line);
    EXPECT_EQ(r.status, 2) << line;
    EXPECT_EQ(r.out, "") << line;
    EXPECT_NE(r.err, "") << line;
    EXPECT_LE(Lines(r.err), 4u) << line << ":\n" << r.err;
  }
}

TEST(ToolCommandLine, LongOptionsTakeEqualsOrASpace) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie());
  Result spaced = Shell(dir, "$VEX framemd5 m.vxl --loops 2");
  ASSERT_EQ(spaced.status, 0) << spaced.err;
  EXPECT_EQ(Lines(spaced.out), 8u);
  EXPECT_EQ(Shell(dir, "$VEX framemd5 --loops=2 m.vxl").out, spaced.out);
  ASSERT_EQ(Shell(dir, "$VEX audio m.vxl --track=0 --output=a.wav").status, 0);
  ASSERT_EQ(Shell(dir, "$VEX audio --track 0 -o b.wav m.vxl").status, 0);
  EXPECT_EQ(ReadAll(dir / "a.wav"), ReadAll(dir / "b.wav"));
  EXPECT_GT(ReadAll(dir / "a.wav").size(), 44u);
}

// The README's command list is the one `vex --help` prints.
TEST(ToolCommandLine, ReadmeListsEveryCommand) {
  TempDir dir;
  const std::string readme = ReadText(std::string(VEX_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(readme.empty());
  std::istringstream help(Shell(dir, "$VEX --help").out);
  std::string line;
  bool inList = false;
  int commands = 0;
  while (std::getline(help, line)) {
    if (line == "Subcommands:") {
      inList = true;
      continue;
    }
    if (!inList || line.size() < 3 || line[2] == ' ') {
      if (line.empty()) inList = false;
      continue;
    }
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    if (name == "help") continue;
    ++commands;
    EXPECT_NE(readme.find("vex " + name), std::string::npos) << "README does not mention vex " << name;
  }
  EXPECT_EQ(commands, 10);
}

// ---- outputs ---------------------------------------------------------------------------

TEST(ToolOutputs, AnOutputThatIsAnInputIsRefused) {
  TempDir dir;
  const std::vector<uint8_t> movie = SmallMovie();
  WriteAll(dir / "m.vxl", movie);
  ASSERT_EQ(::link((dir / "m.vxl").c_str(), (dir / "hard.vxl").c_str()), 0);
  ASSERT_EQ(::symlink("m.vxl", (dir / "soft.wav").c_str()), 0);
  WriteAll(dir / "player", std::vector<uint8_t>(64, 0x7f));
  const char* lines[] = {
      "$VEX audio m.vxl --track 0 -o m.vxl",
      "$VEX audio m.vxl --track 0 -o hard.vxl",
      "$VEX audio m.vxl --track 0 -o soft.wav",
      "$VEX audio m.vxl --track 0 -o ./m.vxl",
      "$VEX audio m.vxl --track 0 -o - >> m.vxl",
      "$VEX framemd5 m.vxl >> m.vxl",
      "$VEX info m.vxl >> hard.vxl",
      "$VEX selfplay player m.vxl -o hard.vxl",
  };
  for (const char* line : lines) {
    Result r = Shell(dir, line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(Lines(r.err), 1u) << line << ":\n" << r.err;
    EXPECT_NE(r.err.find("input"), std::string::npos) << line << ":\n" << r.err;
    EXPECT_EQ(ReadAll(dir / "m.vxl"), movie) << line;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"hard.vxl", "m.vxl", "player", "soft.wav"}));
}

TEST(ToolOutputs, TemporaryNamesAreUniqueAndNeverAnInputsName) {
  TempDir dir;
  const std::vector<uint8_t> movie = SmallMovie();
  // Yesterday's fixed temporary name: a movie called like it must survive.
  WriteAll(dir / "x.wav.part", movie);
  Result r = Shell(dir, "$VEX audio x.wav.part --track 0 -o x.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "x.wav.part"), movie);
  const std::vector<uint8_t> wav = ReadAll(dir / "x.wav");
  ASSERT_GT(wav.size(), 44u);
  // Two exports to one name at once both finish with a whole file.
  r = Shell(dir, "$VEX audio x.wav.part --track 0 -o y.wav -y & $VEX audio x.wav.part --track 0 -o y.wav -y; wait $!");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "y.wav"), wav);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"x.wav", "x.wav.part", "y.wav"}));
}

TEST(ToolOutputs, LinksPipesAndDevicesAreWrittenThroughNotReplaced) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie());
  ASSERT_EQ(Shell(dir, "$VEX audio m.vxl --track 0 -o plain.wav").status, 0);
  const std::vector<uint8_t> wav = ReadAll(dir / "plain.wav");
  // A symbolic link to a file: the link stays, its target gets the sound.
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
  WriteAll(dir / "sub/target.wav", {1, 2, 3});
  ASSERT_EQ(::symlink("sub/target.wav", (dir / "link.wav").c_str()), 0);
  Result r = Shell(dir, "$VEX audio m.vxl --track 0 -o link.wav --force");
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat((dir / "link.wav").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadAll(dir / "sub/target.wav"), wav);
  // A FIFO is written to as a stream (the header's sizes known in advance),
  // and so is a device.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  r = Shell(dir, "cat pipe > from_pipe.wav & $VEX audio m.vxl --track 0 -o pipe; wait");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "from_pipe.wav"), wav);
  EXPECT_EQ(Shell(dir, "$VEX audio m.vxl --track 0 -o /dev/null").status, 0);
  struct stat null;
  ASSERT_EQ(::stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  // "-" is standard output only where a stream makes sense; elsewhere it is
  // refused rather than taken as a file name.
  for (const char* line : {"$VEX frames m.vxl -o -", "$VEX selfplay m.vxl m.vxl -o -"}) {
    r = Shell(dir, line);
    EXPECT_EQ(r.status, 1) << line;
    EXPECT_EQ(Lines(r.err), 1u) << line << ":\n" << r.err;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"from_pipe.wav", "link.wav", "m.vxl", "pipe", "plain.wav", "sub"}));
}

// A signal in the middle of an export removes the temporary file and still
// ends the program by that signal, an abort's too.
TEST(ToolOutputs, AnInterruptedExportLeavesNothingBehind) {
  for (int sig : {SIGINT, SIGTERM, SIGABRT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "movie").c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGINT, SIG_DFL);  // as a terminal's foreground job has it
      const struct rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
      ::execl(VEX_TOOL_PATH, "vex", "audio", "movie", "--track", "0", "-o", "out.wav", static_cast<char*>(nullptr));
      ::_exit(98);
    }
    // The export waits for its movie on the FIFO with its temporary file open.
    bool temp = false;
    for (int i = 0; i < 1000 && !temp; ++i) {
      temp = dir.List().size() == 2;
      if (!temp) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(temp);
    ::kill(child, sig);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;
    EXPECT_EQ(dir.List(), std::vector<std::string>{"movie"});
  }
}

TEST(ToolOutputs, FailedWritesGiveOneLineWithTheReasonAndNoFile) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie(12));
  WriteAll(dir / "big.vxl", wmovie::Encode(wmovie::MakePictures(3, 128, 64), vexw::EncodeOptions{}));
  // A file-size limit makes every write past 1 KiB fail as a full disk would.
  const std::string limit = "ulimit -f 2; trap '' XFSZ; ";
  struct Case {
    std::string line;
    std::string reason;
  } cases[] = {
      {limit + "$VEX audio m.vxl --track 0 -o a.wav", "a.wav: File too large"},
      {limit + "$VEX frames big.vxl -o pictures", "File too large"},
      {"$VEX framemd5 m.vxl > /dev/full", "standard output: No space left on device"},
      {"$VEX info m.vxl > /dev/full", "standard output: No space left on device"},
      {"$VEX info m.vxl --json > /dev/full", "standard output: No space left on device"},
      {"$VEX audio m.vxl --track 0 -o - > /dev/full", "No space left on device"},
      {"$VEX audio m.vxl --track 0 -o /dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    Result r = Shell(dir, c.line);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(Lines(r.err), 1u) << c.line << ":\n" << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.line << ":\n" << r.err;
    EXPECT_FALSE(Exists(dir / "a.wav")) << c.line;
  }
  // No temporary file is left, beside the outputs or among the pictures.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.vxl", "m.vxl", "pictures"}));
  Result listing = Shell(dir, "ls -A pictures | grep -v '^frame_0000[0-9][0-9].png$' | wc -l");
  EXPECT_EQ(listing.out, "0\n");
}

// Every command that writes a file follows the same rules; each case is one
// command line with OUT where its output goes and the input it must never
// write over.
struct Writer {
  const char* name;
  std::string line;   // "OUT" stands for the output
  std::string input;  // one of the command's inputs
  bool toStdout;      // "-o -" is standard output
  bool program;       // makes a program: the replaced file becomes executable
};

std::string WithOutput(std::string line, const std::string& out) {
  return line.replace(line.find("OUT"), 3, out);
}

// The folder every writer runs in: a movie, a picture made from it, and a
// stand-in for the player with the built-in command line slot.
void WriterInputs(const TempDir& dir) {
  WriteAll(dir / "m.vxl", SmallMovie());
  ASSERT_EQ(Shell(dir, "$VEX frames m.vxl -o pics && mv pics/frame_000000.png pic.png && rm -r pics").status, 0);
  std::string player = "program text " VEX_BUILTIN_MARKER;
  player += std::string(256, '~');
  player.push_back('\0');
  WriteAll(dir / "player", std::vector<uint8_t>(player.begin(), player.end()));
}

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = {
      {"audio", "$VEX audio m.vxl --track 0 -o OUT", "m.vxl", true, false},
      {"export", "$VEX export m.vxl --format y4m -o OUT", "m.vxl", true, false},
      {"encode", "$VEX encode pic.png -o OUT", "pic.png", true, false},
      {"selfplay", "$VEX selfplay player m.vxl -o OUT", "player", false, true},
      {"thumbnail", "$VEX thumbnail m.vxl OUT", "m.vxl", true, false},
  };
  return writers;
}

TEST(ToolOutputs, EveryWriterKeepsExistingFilesUnlessForcedAndNeverWritesOverAnInput) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    WriterInputs(dir);
    Result r = Shell(dir, WithOutput(w.line, "fresh"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> made = ReadAll(dir / "fresh");
    ASSERT_GT(made.size(), 3u);
    // An existing file, directly and through a link: refused without a word
    // of force, replaced with one, its permissions and the link kept.
    const std::vector<uint8_t> mine = {9, 9, 9};
    WriteAll(dir / "kept", mine);
    ASSERT_EQ(::chmod((dir / "kept").c_str(), 0640), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
    WriteAll(dir / "sub/target", mine);
    ASSERT_EQ(::symlink("sub/target", (dir / "link").c_str()), 0);
    for (const char* out : {"kept", "link"}) {
      r = Shell(dir, WithOutput(w.line, out));
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_EQ(Lines(r.err), 1u) << out << ":\n" << r.err;
      EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(dir / "kept"), mine);
    EXPECT_EQ(ReadAll(dir / "sub/target"), mine);
    for (const char* flag : {" -y", " --force"}) {
      for (const char* out : {"kept", "link"}) {
        WriteAll(dir / "sub/target", mine);
        r = Shell(dir, WithOutput(w.line, out) + flag);
        EXPECT_EQ(r.status, 0) << out << flag << ": " << r.err;
      }
      EXPECT_EQ(ReadAll(dir / "kept"), made) << flag;
      EXPECT_EQ(ReadAll(dir / "sub/target"), made) << flag;
    }
    struct stat st;
    ASSERT_EQ(::stat((dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, w.program ? 0740u : 0640u);
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // An input is never the output, whatever its name and even with --force.
    const std::vector<uint8_t> input = ReadAll(dir / w.input);
    ASSERT_EQ(::link((dir / w.input).c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(::symlink(w.input.c_str(), (dir / "soft").c_str()), 0);
    for (const std::string& out : {w.input, "./" + w.input, std::string("hard"), std::string("soft")}) {
      r = Shell(dir, WithOutput(w.line, out) + " --force");
      EXPECT_EQ(r.status, 1) << out;
      EXPECT_EQ(Lines(r.err), 1u) << out << ":\n" << r.err;
      EXPECT_NE(r.err.find("input"), std::string::npos) << out << ":\n" << r.err;
      EXPECT_EQ(ReadAll(dir / w.input), input) << out;
    }
    // No temporary file is left anywhere.
    EXPECT_EQ(Shell(dir, "find . -name '.*' ! -name . ! -name .stdout ! -name .stderr | wc -l").out, "0\n");
  }
}

TEST(ToolOutputs, EveryWriterStreamsToFifosDevicesAndStandardOutput) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    TempDir dir;
    WriterInputs(dir);
    ASSERT_EQ(Shell(dir, WithOutput(w.line, "file")).status, 0);
    const std::vector<uint8_t> made = ReadAll(dir / "file");
    // A FIFO stays a FIFO and its reader gets the same bytes, with or without
    // --force: it is written to, not replaced.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* flag : {"", " --force"}) {
      Result r = Shell(dir, "cat pipe > from_pipe & " + WithOutput(w.line, "pipe") + flag + "; wait");
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadAll(dir / "from_pipe"), made) << flag;
      struct stat st;
      ASSERT_EQ(::lstat((dir / "pipe").c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    // A character device, and standard output by its names: only the
    // output's bytes go there (encode's report moves to standard error).
    const bool reports = std::string(w.name) == "encode";
    EXPECT_EQ(Shell(dir, WithOutput(w.line, "/dev/null")).status, 0);
    for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
      Result r = Shell(dir, WithOutput(w.line, name) + " | cat > piped");
      EXPECT_EQ(r.status, 0) << name << ": " << r.err;
      EXPECT_EQ(ReadAll(dir / "piped"), made) << name;
      if (reports) {
        EXPECT_NE(r.err.find("\nsize: "), std::string::npos) << name << ": " << r.err;
      }
    }
    Result r = Shell(dir, WithOutput(w.line, "-") + " > dashed");
    if (w.toStdout) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(ReadAll(dir / "dashed"), made);
      if (reports) {
        EXPECT_NE(r.err.find("\nsize: "), std::string::npos) << r.err;
      }
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
      EXPECT_FALSE(Exists(dir / "-"));
    }
  }
}

// Standard input read from a file is an input like any other: no writer may
// put its output there, under any of the file's names, forced or not, even
// when the command reads a copy of it.
TEST(ToolOutputs, AFileOnStandardInputIsNeverTheOutput) {
  struct Case {
    const char* name;
    std::string line;   // OUT: the output; IN: the file on standard input
    std::string input;
    std::string says = "input";
  } cases[] = {
      {"audio", "$VEX audio - --track 0 -o OUT < IN", "m.vxl"},
      {"export", "$VEX export - --format y4m -o OUT < IN", "m.vxl"},
      {"encode", "$VEX encode - -o OUT < IN", "pic.png"},
      {"selfplay", "$VEX selfplay player - -o OUT < IN", "m.vxl"},
      {"thumbnail", "$VEX thumbnail - OUT < IN", "m.vxl"},
      {"frames", "$VEX frames - -o . --force < IN", "frame_000000.png", "is the movie"},
      {"framemd5", "$VEX framemd5 - >> IN < IN", "m.vxl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriterInputs(dir);
    WriteAll(dir / "frame_000000.png", ReadAll(dir / "m.vxl"));
    ASSERT_EQ(::link((dir / c.input).c_str(), (dir / "hard").c_str()), 0);
    ASSERT_EQ(::symlink(c.input.c_str(), (dir / "soft").c_str()), 0);
    const std::vector<uint8_t> input = ReadAll(dir / c.input);
    std::string line = c.line;
    for (size_t at; (at = line.find("IN")) != std::string::npos;) line.replace(at, 2, c.input);
    std::vector<std::string> lines;
    if (line.find("OUT") == std::string::npos) {
      lines = {line};
    } else {
      for (const std::string& out : {c.input, "./" + c.input, std::string("hard"), std::string("soft")}) {
        lines.push_back(WithOutput(line, out));
        lines.push_back(WithOutput(line, out) + " --force");
      }
      if (c.name != std::string("selfplay")) lines.push_back(WithOutput(line, "-") + " >> " + c.input);
    }
    for (const std::string& l : lines) {
      Result r = Shell(dir, l);
      EXPECT_EQ(r.status, 1) << l;
      EXPECT_EQ(Lines(r.err), 1u) << l << ":\n" << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << l << ":\n" << r.err;
      EXPECT_EQ(ReadAll(dir / c.input), input) << l;
    }
    EXPECT_EQ(Shell(dir, "find . -name '.*' ! -name . ! -name .stdout ! -name .stderr | wc -l").out, "0\n");
  }
}

// A file that takes the output's name while the output is being written is
// kept unless --force: of two commands writing one new name, one fails.
TEST(ToolOutputs, ANameTakenWhileWritingIsKeptUnlessForced) {
  const std::vector<uint8_t> mine = {1, 2, 3}, theirs = {7, 7};
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    TempDir dir;
    OutputRules rules;
    rules.force = force;
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(dir / "new", rules, &error)) << error;
    ASSERT_TRUE(out.Write(mine.data(), mine.size()));
    WriteAll(dir / "new", theirs);
    EXPECT_EQ(out.Commit(&error), force);
    EXPECT_EQ(ReadAll(dir / "new"), force ? mine : theirs);
    if (!force) {
      EXPECT_EQ(error, dir / "new" + ": already exists (--force replaces it)");
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"new"});
  }
  // Each way of doing it, for file systems that lack the ones before.
  for (int way : {0, 1, 2}) {
    SCOPED_TRACE(way);
    TempDir dir;
    WriteAll(dir / "a", mine);
    WriteAll(dir / "b", theirs);
    EXPECT_EQ(RenameWithoutReplacing(dir / "a", dir / "b", way), EEXIST);
    EXPECT_EQ(ReadAll(dir / "a"), mine);
    EXPECT_EQ(ReadAll(dir / "b"), theirs);
    EXPECT_EQ(RenameWithoutReplacing(dir / "a", dir / "c", way), 0);
    EXPECT_EQ(ReadAll(dir / "c"), mine);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"b", "c"}));
  }
}

// "-" as the movie is standard input, for every command that reads one movie;
// what comes out is what the same movie gives from its file.
TEST(ToolInputs, StandardInputIsTheMovie) {
  TempDir dir;
  WriterInputs(dir);
  const char* lines[] = {
      "$VEX info m.vxl --json > file.out",
      "$VEX audio m.vxl --track 0 -o file.out",
      "$VEX export m.vxl --format y4m -o file.out",
      "$VEX frames m.vxl -o file.out && cat file.out/*.png > frames.out && rm -r file.out && mv frames.out file.out",
      "$VEX framemd5 m.vxl > file.out",
      "$VEX thumbnail m.vxl file.out",
      "$VEX bench m.vxl 1 | head -1 | sed 's/^[^:]*:/movie:/' > file.out",
      "$VEX selfplay player m.vxl -o file.out",
  };
  for (std::string line : lines) {
    SCOPED_TRACE(line);
    Result r = Shell(dir, line);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> fromFile = ReadAll(dir / "file.out");
    ASSERT_FALSE(fromFile.empty());
    std::remove((dir / "file.out").c_str());
    std::string piped = line;
    piped.replace(piped.find(" m.vxl"), 6, " -");
    r = Shell(dir, "cat m.vxl | " + piped);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> fromPipe = ReadAll(dir / "file.out");
    std::remove((dir / "file.out").c_str());
    if (line.find("audio") != std::string::npos) {
      // A WAV from a stream cannot know its sizes in advance.
      ASSERT_EQ(fromPipe.size(), fromFile.size());
      for (size_t at : {4, 40}) std::copy(fromFile.begin() + at, fromFile.begin() + at + 4, fromPipe.begin() + at);
    }
    if (line.find("info") != std::string::npos) {
      // The file's name is part of the report.
      std::string a(fromFile.begin(), fromFile.end()), b(fromPipe.begin(), fromPipe.end());
      EXPECT_NE(b.find("\"frame_count\": 4"), std::string::npos) << b;
      continue;
    }
    EXPECT_EQ(fromPipe, fromFile);
  }
  // The per-frame rows are read through a second handle: a pipe is refused, not read short.
  Result r = Shell(dir, "cat m.vxl | $VEX info --frames -");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vex: /dev/stdin: cannot be read more than once (a pipe?); --frames needs a file\n");
}

// `vex frames` writes a folder: earlier pictures there are kept unless
// --force, which removes them (and only them) before the new ones are written.
TEST(ToolOutputs, FramesNeverMixesTwoExportsInOneFolder) {
  TempDir dir;
  WriteAll(dir / "six.vxl", SmallMovie(6));
  WriteAll(dir / "four.vxl", SmallMovie(4));
  ASSERT_EQ(Shell(dir, "$VEX frames six.vxl -o out").status, 0);
  ASSERT_EQ(Shell(dir, "$VEX frames four.vxl -o four").status, 0);
  // Files that are not our pictures, even if their names come close.
  const std::vector<std::string> others = {"notes.txt", "frame_1.png", "frame_0000001.png.bak", "xframe_000001.png"};
  for (const std::string& name : others) WriteAll(dir / ("out/" + name), {1});
  ASSERT_EQ(::mkdir((dir / "out/frame_000100.pngs").c_str(), 0777), 0);
  const std::string before = Shell(dir, "ls -l --time-style=+ out; md5sum out/*.png").out;
  Result r = Shell(dir, "$VEX frames four.vxl -o out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
  EXPECT_EQ(Shell(dir, "ls -l --time-style=+ out; md5sum out/*.png").out, before);
  for (const char* flag : {" --force", " -y"}) {
    r = Shell(dir, std::string("$VEX frames four.vxl -o out") + flag);
    ASSERT_EQ(r.status, 0) << flag << ": " << r.err;
    // Four new pictures, none of the six old ones, the other files untouched.
    std::vector<std::string> expected = {"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                         "frame_000003.png", "frame_000100.pngs"};
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Shell(dir, "ls -A out").out, [&] {
      std::string text;
      for (const std::string& e : expected) text += e + "\n";
      return text;
    }());
    for (int i = 0; i < 4; ++i) {
      const std::string name = "/frame_00000" + std::to_string(i) + ".png";
      EXPECT_EQ(ReadAll(dir / ("out" + name)), ReadAll(dir / ("four" + name))) << name;
    }
    for (const std::string& name : others) EXPECT_EQ(ReadAll(dir / ("out/" + name)), std::vector<uint8_t>{1});
  }
  // A movie that carries a picture's name is never removed, forced or not.
  WriteAll(dir / "four/frame_000009.png", ReadAll(dir / "four.vxl"));
  r = Shell(dir, "$VEX frames four/frame_000009.png -o four --force");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(ReadAll(dir / "four/frame_000009.png"), ReadAll(dir / "four.vxl"));
  EXPECT_TRUE(Exists(dir / "four/frame_000000.png"));
}

// ---- vex thumbnail ---------------------------------------------------------------------

// `frames` pictures of width x height whose first `black` are black all over.
std::vector<uint8_t> OpensBlack(uint32_t frames, uint32_t black, uint32_t width = 64, uint32_t height = 32) {
  std::vector<vexw::Picture> pictures = wmovie::MakePictures(frames, width, height);
  for (uint32_t f = 0; f < black; ++f) {
    std::fill(pictures[f].pixels.begin(), pictures[f].pixels.end(), 0);
    pictures[f].palette[0] = pictures[f].palette[1] = pictures[f].palette[2] = 0;
  }
  vexw::EncodeOptions options;
  options.frame_rate = 10;
  return wmovie::Encode(pictures, options);
}

// The frame `--verbose` says was taken, or -1.
long TakenFrame(const std::string& err) {
  const size_t at = err.find("frame ");
  return at == std::string::npos ? -1 : std::strtol(err.c_str() + at + 6, nullptr, 10);
}

uint32_t PngSide(const std::vector<uint8_t>& png, size_t at) {
  return png.size() < at + 4 ? 0 : uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
}

// The chosen frame has something to see, however long the movie stays black,
// and at the movie's own size the thumbnail is that frame's picture from `vex
// frames`, as it is for a frame asked for by number.
TEST(ToolThumbnail, ChoosesAFrameWithContentAndGivesItsOwnPixels) {
  struct Case {
    uint32_t frames, black;
  } cases[] = {{30, 8}, {20, 12}, {40, 0}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, black " + std::to_string(c.black));
    TempDir dir;
    WriteAll(dir / "m.vxl", OpensBlack(c.frames, c.black));
    ASSERT_EQ(Shell(dir, "$VEX frames m.vxl -o all").status, 0);
    Result r = Shell(dir, "$VEX thumbnail m.vxl t.png --verbose");
    ASSERT_EQ(r.status, 0) << r.err;
    const long taken = TakenFrame(r.err);
    ASSERT_GE(taken, static_cast<long>(c.black)) << r.err;
    ASSERT_LT(taken, static_cast<long>(c.frames)) << r.err;
    char name[32];
    std::snprintf(name, sizeof name, "all/frame_%06ld.png", taken);
    EXPECT_EQ(ReadAll(dir / "t.png"), ReadAll(dir / name));
    EXPECT_EQ(Shell(dir, "$VEX thumbnail m.vxl same.png --size 64").status, 0);
    EXPECT_EQ(ReadAll(dir / "same.png"), ReadAll(dir / name));
    const uint32_t asked = c.frames / 2;
    r = Shell(dir, "$VEX thumbnail m.vxl asked.png -v --frame " + std::to_string(asked));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(TakenFrame(r.err), static_cast<long>(asked));
    std::snprintf(name, sizeof name, "all/frame_%06u.png", asked);
    EXPECT_EQ(ReadAll(dir / "asked.png"), ReadAll(dir / name));
  }
}

// --size bounds the longer side and keeps the shape; nothing is enlarged; the
// downscale averages light, so a fine black-and-white pattern becomes an even
// mid-grey (neither black and white pixels picked out, nor darkened).
TEST(ToolThumbnail, SizeBoundsTheLongerSideAndAveragesLight) {
  TempDir dir;
  WriteAll(dir / "wide.vxl", OpensBlack(3, 0, 64, 32));
  WriteAll(dir / "tall.vxl", OpensBlack(3, 0, 32, 64));
  WriteAll(dir / "strip.vxl", OpensBlack(3, 0, 64, 4));
  struct Case {
    std::string args;
    uint32_t width, height;
  } cases[] = {{"wide.vxl t.png --size 16", 16, 8}, {"wide.vxl t.png -s 20", 20, 10},
               {"wide.vxl t.png", 64, 32},          {"wide.vxl t.png --size 1000", 64, 32},
               {"tall.vxl t.png --size 16", 8, 16}, {"strip.vxl t.png --size 8", 8, 1}};
  for (const Case& c : cases) {
    Result r = Shell(dir, "$VEX thumbnail " + c.args + " --force");
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::vector<uint8_t> png = ReadAll(dir / "t.png");
    EXPECT_EQ(PngSide(png, 16), c.width) << c.args;
    EXPECT_EQ(PngSide(png, 20), c.height) << c.args;
  }
  vexw::Picture checker;
  checker.width = 64;
  checker.height = 32;
  checker.palette[3] = checker.palette[4] = checker.palette[5] = 255;
  for (uint32_t y = 0; y < 32; ++y) {
    for (uint32_t x = 0; x < 64; ++x) checker.pixels.push_back(static_cast<uint8_t>((x + y) & 1));
  }
  WriteAll(dir / "checker.vxl", wmovie::Encode({checker}, vexw::EncodeOptions{}));
  ASSERT_EQ(Shell(dir, "$VEX thumbnail checker.vxl c.png --size 16").status, 0);
  vexenc::PngPicture small;
  std::string why;
  ASSERT_TRUE(vexenc::ReadPng(dir / "c.png", &small, &why)) << why;
  ASSERT_EQ(small.rgb.size(), 16u * 8 * 3);
  for (uint8_t v : small.rgb) ASSERT_NEAR(v, 188, 1);
}

// What cannot give a thumbnail says why in one line and leaves no file; a
// movie cut short still gives one from the part that plays.
TEST(ToolThumbnail, BadMoviesFailCleanlyAndCutOnesShowWhatPlays) {
  TempDir dir;
  const std::vector<uint8_t> movie = OpensBlack(30, 0);
  WriteAll(dir / "m.vxl", movie);
  WriteAll(dir / "text.vxl", {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteAll(dir / "empty.vxl", {});
  WriteAll(dir / "header.vxl", std::vector<uint8_t>(movie.begin(), movie.begin() + 104));
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  struct Case {
    std::string args, says;
  } cases[] = {
      {"nosuch.vxl", "nosuch.vxl: No such file or directory"},
      {"text.vxl", "text.vxl: "},
      {"empty.vxl", "empty.vxl: "},
      {"header.vxl", "header.vxl: "},
      {"folder", "folder: is a folder"},
      {"m.vxl --frame 30", "has no frame 30"},
  };
  for (const Case& c : cases) {
    Result r = Shell(dir, "$VEX thumbnail " + c.args + " out.png");
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(Lines(r.err), 1u) << c.args << ":\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ":\n" << r.err;
  }
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"empty.vxl", "folder", "header.vxl", "m.vxl", "text.vxl"}));
  // Cut a few bytes into frame 1: only frame 0 plays, and that is the thumbnail.
  const uint32_t n = rawmovie::Get32(movie.data() + 12);
  const size_t frame1 = 104 + 5 * size_t{n} + rawmovie::Get32(movie.data() + 52) +
                        (rawmovie::Get32(movie.data() + 104) & ~3u);
  WriteAll(dir / "cut.vxl", std::vector<uint8_t>(movie.begin(), movie.begin() + frame1 + 8));
  ASSERT_EQ(Shell(dir, "$VEX frames cut.vxl -o first").status, 1);
  Result r = Shell(dir, "$VEX thumbnail cut.vxl cut.png -v");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TakenFrame(r.err), 0);
  EXPECT_EQ(ReadAll(dir / "cut.png"), ReadAll(dir / "first/frame_000000.png"));
}

// ---- manual pages and completion ------------------------------------------------------

// The options a command's --help lists ("-o", "--output", ...).
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    std::string names_part = line.substr(2, line.find(' ', 2) - 2);
    const size_t optional = names_part.find("[=");
    if (optional != std::string::npos) names_part.resize(optional);
    std::istringstream parts(names_part);
    for (std::string name; std::getline(parts, name, ',');) names.push_back(name);
  }
  return names;
}

// The commands `vex --help` lists.
std::vector<std::string> HelpCommands(const TempDir& dir) {
  std::vector<std::string> names;
  std::istringstream lines(Shell(dir, "$VEX --help").out);
  bool inList = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") inList = true;
    if (inList && line.size() > 2 && line[0] == ' ' && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

std::string RoffCode(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

#if defined(VEX_MANUAL_DIR) && defined(VEX_PLAYER_PATH)
// Each page renders without a warning, and carries every option and switch
// that the program's own help shows, where it belongs.
TEST(ToolManual, PagesRenderCleanlyAndCarryEveryOption) {
  TempDir dir;
  const std::string vexPage = VEX_MANUAL_DIR "/vex.1", playerPage = VEX_MANUAL_DIR "/vexply.1";
  const bool man = Shell(dir, "command -v man").status == 0, groff = Shell(dir, "command -v groff").status == 0;
  for (const std::string& page : {vexPage, playerPage}) {
    if (man) {
      Result r = Shell(dir, "MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null");
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.out, "") << page;
    }
    if (groff) {
      Result r = Shell(dir, "groff -man -Tutf8 -ww -z '" + page + "'");
      EXPECT_EQ(r.status, 0) << page;
      EXPECT_EQ(r.err, "") << page;
    }
  }
  const std::string vex = ReadText(vexPage);
  const std::vector<std::string> commands = HelpCommands(dir);
  ASSERT_GE(commands.size(), 9u);
  for (const std::string& c : commands) {
    if (c == "help") continue;
    const size_t at = vex.find(".SS \"vex " + RoffCode(c) + "\"\n");
    ASSERT_NE(at, std::string::npos) << c;
    const std::string section = vex.substr(at, vex.find("\n.S", at + 1) - at);
    const std::vector<std::string> options = HelpOptions(Shell(dir, "$VEX " + c + " --help").out);
    EXPECT_GE(options.size(), 2u) << c;
    for (const std::string& o : options) {
      EXPECT_NE(section.find("\\fB" + RoffCode(o) + "\\fR"), std::string::npos) << c << " " << o;
    }
  }
  // The player's switches, from the text its --help shows.
  const std::string player = ReadText(playerPage);
  Result help = Shell(dir, "SDL_VIDEODRIVER=dummy '" VEX_PLAYER_PATH "' --help");
  ASSERT_EQ(help.status, 0);
  std::istringstream lines(help.out + help.err);
  int switches = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    const size_t slash = line.find('/');
    if (tab == std::string::npos || slash == std::string::npos || slash > tab) continue;
    const std::string letter = line.substr(slash, 2);
    ++switches;
    EXPECT_NE(player.find("\\fB" + letter + "\\fR"), std::string::npos) << letter;
  }
  EXPECT_GE(switches, 20);
  EXPECT_NE(player.find(".SH EXIT STATUS"), std::string::npos);
}

// The player, like the tool, says its version and exits 0.
TEST(ToolManual, BothProgramsGiveTheirVersion) {
  TempDir dir;
  Result player = Shell(dir, "SDL_VIDEODRIVER=dummy '" VEX_PLAYER_PATH "' --version");
  Result tool = Shell(dir, "$VEX --version");
  EXPECT_EQ(player.status, 0) << player.err;
  EXPECT_EQ(player.err, "");
  ASSERT_EQ(tool.out.rfind("vex ", 0), 0u);
  EXPECT_EQ(player.out, "vexply " + tool.out.substr(4));
}
#endif

#ifdef VEX_COMPLETION
// What bash offers after the words typed so far (the last one being completed),
// sorted, one per line.
std::string Complete(const TempDir& dir, const std::string& words) {
  std::vector<std::string> list;
  std::istringstream in(words);
  for (std::string w; in >> w;) list.push_back(w);
  if (words.empty() || words.back() == ' ') list.push_back("");
  std::string array;
  for (const std::string& w : list) array += " '" + w + "'";
  const std::string script = "source '" VEX_COMPLETION "'; COMP_WORDS=(" + array +
                             "); COMP_CWORD=" + std::to_string(list.size() - 1) +
                             "; _vex; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done | sort";
  WriteAll(dir / ".complete", std::vector<uint8_t>(script.begin(), script.end()));
  Result r = Shell(dir, "bash .complete");
  EXPECT_EQ(r.err, "") << words;
  std::remove((dir / ".complete").c_str());
  return r.out;
}

std::string Sorted(std::vector<std::string> words) {
  std::sort(words.begin(), words.end());
  std::string text;
  for (const std::string& w : words) text += w + "\n";
  return text;
}

TEST(ToolCompletion, OffersCommandsOptionsAndTheRightFiles) {
  TempDir dir;
  for (const char* name : {"m.vxl", "Old.VXL", "a.mkv", "b.txt", "c.WAV", "p.png"}) WriteAll(dir / name, {1});
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0777), 0);
  EXPECT_EQ(Complete(dir, "vex "), Sorted(HelpCommands(dir)));
  EXPECT_EQ(Complete(dir, "vex fr"), "framemd5\nframes\n");
  EXPECT_EQ(Complete(dir, "vex info --"), "--frames\n--help\n--json\n");
  struct Case {
    std::string words, offered;
  } cases[] = {
      {"vex info ", "Old.VXL\nm.vxl\nsub\n"},
      {"vex export x.vxl -o ", "a.mkv\nc.WAV\nsub\n"},
      {"vex export x.vxl --rows ", "doubled\ninterlaced\nplain\n"},
      {"vex audio m.vxl --track 0 --output ", "c.WAV\nsub\n"},
      {"vex frames m.vxl -o ", "sub\n"},
      {"vex thumbnail --size 64 m.vxl ", "p.png\nsub\n"},
      {"vex encode -o ", "Old.VXL\nm.vxl\nsub\n"},
      {"vex encode --fps 12 ", "Old.VXL\na.mkv\nb.txt\nc.WAV\nm.vxl\np.png\nsub\n"},
      {"vex help ", Sorted(HelpCommands(dir))},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(dir, c.words), c.offered) << c.words;
  // Every command's options are those its --help lists.
  for (const std::string& c : HelpCommands(dir)) {
    if (c == "help") continue;
    EXPECT_EQ(Complete(dir, "vex " + c + " -"), Sorted(HelpOptions(Shell(dir, "$VEX " + c + " --help").out))) << c;
  }
}
#endif

// ---- vex audio -------------------------------------------------------------------------

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(ToolAudio, TheWavIsTheSameWhereverItGoes) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie(5));
  ASSERT_EQ(Shell(dir, "$VEX audio m.vxl --track 0 -o file.wav").status, 0);
  const std::vector<uint8_t> wav = ReadAll(dir / "file.wav");
  ASSERT_GT(wav.size(), 44u);
  // 5 frames of 100 ms at 11025 Hz, 8-bit mono: 1102 bytes each.
  EXPECT_EQ(Le32(wav, 40), 5u * 1102);
  EXPECT_EQ(Le32(wav, 4), 36 + Le32(wav, 40) + (Le32(wav, 40) & 1));
  EXPECT_EQ(wav.size(), 44 + Le32(wav, 40) + (Le32(wav, 40) & 1));
  // To a pipe from a file: the sizes are measured first.
  ASSERT_EQ(Shell(dir, "$VEX audio m.vxl --track 0 -o - | cat > piped.wav").status, 0);
  EXPECT_EQ(ReadAll(dir / "piped.wav"), wav);
  // From a pipe to a pipe nothing can be measured: the usual unknown sizes.
  ASSERT_EQ(Shell(dir, "cat m.vxl | $VEX audio /dev/stdin --track 0 -o - | cat > streamed.wav").status, 0);
  std::vector<uint8_t> streamed = ReadAll(dir / "streamed.wav");
  ASSERT_EQ(streamed.size(), wav.size());
  EXPECT_EQ(Le32(streamed, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32(streamed, 40), 0xFFFFFFFFu);
  std::copy(wav.begin() + 4, wav.begin() + 8, streamed.begin() + 4);
  std::copy(wav.begin() + 40, wav.begin() + 44, streamed.begin() + 40);
  EXPECT_EQ(streamed, wav);
}

TEST(ToolAudio, ATrackTheOpenerRefusesIsNotPresent) {
  TempDir dir;
  rawmovie::RawMovie m;
  m.frames.push_back(rawmovie::Filled(8, 0));
  m.audioFormat[0] = kAudioPresent;  // present, but no rate
  WriteAll(dir / "m.vxl", m.Bytes());
  Result r = Shell(dir, "$VEX audio m.vxl --track 0 -o a.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("track 0 is not present"), std::string::npos) << r.err;
  r = Shell(dir, "$VEX info m.vxl --json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"tracks\": []"), std::string::npos) << r.out;
  EXPECT_EQ(dir.List(), std::vector<std::string>{"m.vxl"});
}

// A movie whose every sound chunk is 12 bytes claiming 0xFFFFFF bytes of
// delta-coded sound: the WAV is written as it is decoded, so the tool's peak
// memory stays far below the sound it writes.
TEST(ToolAudio, HostileSizesDoNotCostMemory) {
  TempDir dir;
  rawmovie::RawMovie m;
  m.audioFormat[0] = kAudioPresent | kAudioPacked | 22050;  // delta, 8-bit mono
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> frame;
    rawmovie::Put32(frame, 12);
    rawmovie::Put32(frame, 0xFFFFFF);
    rawmovie::Put32(frame, 0);
    rawmovie::Put32(frame, 0);  // the picture's part
    m.frames.push_back(frame);
    m.types.push_back(2);  // track 0's chunk
  }
  WriteAll(dir / "m.vxl", m.Bytes());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(99);
    ::execl(VEX_TOOL_PATH, "vex", "audio", "m.vxl", "--track", "0", "-o", "/dev/null", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int raw = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(child, &raw, 0, &usage), child);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
#if defined(__SANITIZE_ADDRESS__)
  // A forked child's peak counts its parent's memory, and under the address
  // sanitizer this test process holds its allocator's quarantine: no bound
  // measured this way would mean anything.
  (void)usage;
#else
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "kilobytes at the peak";
#endif
}

// ---- errors carry the reason -----------------------------------------------------------

TEST(ToolErrors, OpenFailuresSayWhy) {
  TempDir dir;
  WriteAll(dir / "m.vxl", SmallMovie());
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"$VEX info nosuch.vxl", "vex: nosuch.vxl: No such file or directory\n"},
      {"$VEX framemd5 folder", "vex: folder: is a folder\n"},
      {"$VEX audio folder --track 0 -o a.wav", "vex: folder: is a folder\n"},
      {"$VEX encode -o new.vxl nosuch.mp4", "vex: nosuch.mp4: No such file or directory\n"},
      {"$VEX encode -o new.vxl folder", "vex: folder: is a folder\n"},
      {"cat m.vxl | $VEX framemd5 /dev/stdin --loops 2",
       "vex: /dev/stdin: cannot be read more than once (a pipe?); --loops needs a file\n"},
  };
  for (const Case& c : cases) {
    Result r = Shell(dir, c.line);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, c.message) << c.line;
  }
  // A missing sound file gets our own words, not the sound library's.
  WriteAll(dir / "p.png", {});
  Result r = Shell(dir, "$VEX encode -o new.vxl --audio missing.wav p.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vex: missing.wav: No such file or directory\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"folder", "m.vxl", "p.png"}));
  if (::geteuid() != 0) {  // the superuser reads anything
    ASSERT_EQ(::chmod((dir / "m.vxl").c_str(), 0), 0);
    r = Shell(dir, "$VEX info m.vxl");
    EXPECT_EQ(r.err, "vex: m.vxl: Permission denied\n");
  }
}

TEST(ToolErrors, FramesMakesNoFolderForAMovieThatDoesNotOpen) {
  TempDir dir;
  Result r = Shell(dir, "$VEX frames nosuch.vxl -o out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vex: nosuch.vxl: No such file or directory\n");
  EXPECT_FALSE(Exists(dir / "out"));
}

// ---- damage ----------------------------------------------------------------------------

// A movie whose second frame's sound chunk claims more bytes than the frame has.
std::vector<uint8_t> ChunkPastItsFrame() {
  std::vector<uint8_t> movie = SmallMovie(4);
  const uint32_t n = rawmovie::Get32(movie.data() + 12);
  const uint32_t treeBlock = rawmovie::Get32(movie.data() + 52);
  size_t at = 104 + 5 * size_t{n} + treeBlock;
  at += rawmovie::Get32(movie.data() + 104) & ~3u;  // frame 1 starts after frame 0
  const uint8_t type = movie[104 + 4 * n + 1];
  EXPECT_TRUE(type & 2) << "frame 1 carries sound";
  if (type & 1) at += 4u * movie[at];  // its palette chunk comes first
  const uint32_t huge = 0x00FFFFF0u;
  for (int i = 0; i < 4; ++i) movie[at + i] = static_cast<uint8_t>(huge >> (8 * i));
  return movie;
}

// Whether libvex reports the damage of frame 1 of this movie.
bool LibraryReportsDamage(const std::vector<uint8_t>& movie) {
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  if (!vex) return false;
  VexDecodeFrame(vex);
  VexAdvanceFrame(vex);
  VexDecodeFrame(vex);
  const bool reported = vex->FrameDamage != 0;
  VexClose(vex);
  return reported;
}

TEST(ToolDamage, EachCommandWarnsOnceNamingTheFrame) {
  TempDir dir;
  const std::vector<uint8_t> movie = ChunkPastItsFrame();
  ASSERT_TRUE(LibraryReportsDamage(movie)) << "libvex reports frame 1 as damaged";
  WriteAll(dir / "m.vxl", movie);
  for (const char* line :
       {"$VEX framemd5 m.vxl", "$VEX frames m.vxl -o pictures", "$VEX audio m.vxl --track 0 -o a.wav"}) {
    Result r = Shell(dir, line);
    EXPECT_EQ(r.status, 0) << line << ": " << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << line << ":\n" << r.err;
    EXPECT_NE(r.err.find("frame 1 is damaged"), std::string::npos) << line << ":\n" << r.err;
  }
}

}  // namespace
