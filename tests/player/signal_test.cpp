// The player as a separate process, the way a terminal or a service manager
// runs it: Ctrl+C (SIGINT) and SIGTERM end it within two seconds, with or
// without sound, with every window control disabled, and while an error or
// syntax box is up; the process ends by the signal itself. Also what the user
// reads when a name cannot be opened or a file ends early. Headless with the
// dummy drivers; the real-window cases re-run this program inside xvfb-run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player_test_util.h"
#include "test_files.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

#ifdef VEXPLY_PATH

namespace {

using Clock = std::chrono::steady_clock;

// What can be read of `path`, empty where it cannot. Not a stream: a process
// that ends between the open and the read of its /proc file fails the read
// (ESRCH), which the standard library's file buffer throws for.
std::string ReadText(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// A movie of `frames` pictures at 10 frames per second with one raw 8-bit
// sound track (11025 Hz unless given) in every frame, so that the sound device opens.
std::string MakeSoundMovie(const std::string& dir, uint32_t frames, uint32_t rate = 11025) {
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = static_cast<uint8_t>(i);
  for (uint32_t t = 0; t < frames; ++t) {
    vexw::Picture p;
    p.width = 32;
    p.height = 16;
    p.palette = palette;
    p.pixels.assign(32 * 16, static_cast<uint8_t>(t * 9));
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.frame_rate = 100;
  const uint32_t perFrame = rate >= 10 ? rate / 10 : 1;
  options.tracks[0].format = vexw::AudioFormatWord(rate, false, false, false);
  options.tracks[0].lead = 2 * perFrame;
  for (uint32_t t = 0; t < frames; ++t) {
    std::vector<uint8_t> pcm(t == 0 ? 3 * perFrame : perFrame);
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<uint8_t>(128 + (k / 20 % 2 ? 30 : -30));
    options.tracks[0].chunks.push_back(vexw::RawAudioBody(pcm));
  }
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
  std::string path = dir + "/sound" + std::to_string(rate) + ".vxl";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), movie.size());
  return path;
}

struct Child {
  pid_t pid = -1;
  std::string log;
};

// Starts the player with SIGINT and SIGTERM at their default disposition (as a
// shell does for a foreground job), its output in a log file.
Child Start(const std::vector<std::string>& args, const std::string& log) {
  Child c;
  c.log = log;
  c.pid = fork();
  if (c.pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    std::string program = VEXPLY_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return c;
}

// Waits up to `seconds` for the child; true with its status when it ended.
bool WaitFor(pid_t pid, double seconds, int* status) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// The processes whose parent is `parent` (a box may be drawn by one of its own).
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    std::string stat = ReadText("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(pid);
  }
  closedir(proc);
  return children;
}

// Gone, or ended and waiting to be reaped by whoever inherited it.
bool Ended(pid_t pid) {
  std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0 || stat.compare(close + 1, 3, " X ") == 0;
}

// Starts the player, lets it settle into its loop (or its box), sends the
// signal and expects the process to end by it within two seconds, together
// with any process of its own (the one that draws a box).
void ExpectSignalEnds(const std::vector<std::string>& args, int sig, const std::string& what) {
  SCOPED_TRACE(what + (sig == SIGINT ? " / SIGINT" : " / SIGTERM"));
  const std::string log = ::testing::TempDir() + "vexply_signal_" + std::to_string(getpid()) + ".log";
  Child c = Start(args, log);
  ASSERT_GT(c.pid, 0);
  int status = 0;
  // Still running after a while: it is playing (or showing its box).
  if (WaitFor(c.pid, 1.5, &status)) {
    FAIL() << "ended before the signal, status " << status << "\n" << ReadText(log);
  }
  const std::vector<pid_t> children = ChildrenOf(c.pid);
  ASSERT_EQ(kill(c.pid, sig), 0);
  if (!WaitFor(c.pid, 2.0, &status)) {
    KillAndReap(c.pid);
    FAIL() << "still running 2 s after the signal\n" << ReadText(log);
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
      << "status " << status << "\n" << ReadText(log);
  for (pid_t child : children) {
    const auto end = Clock::now() + std::chrono::seconds(2);
    while (!Ended(child) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Ended(child)) {
      kill(child, SIGKILL);
      ADD_FAILURE() << "process " << child << " of the player outlived it";
    }
  }
  std::remove(log.c_str());
}

std::string Dir() {
  static vextest::TempDir dir("vex_signal_test");
  return dir.path();
}

// The cases that need no box: playing, looping for ever.
void PlayingCases() {
  const std::string movie = MakeSoundMovie(Dir(), 20);
  for (int sig : {SIGINT, SIGTERM}) {
    ExpectSignalEnds({movie, "/L"}, sig, "with sound");
    ExpectSignalEnds({movie, "/L", "/T0"}, sig, "without sound");
    ExpectSignalEnds({movie, "/L", "/U7"}, sig, "every control disabled");
    ExpectSignalEnds({movie, "/L", "/Z"}, sig, "looping-buffer sound driver");
  }
  // A track of very few samples a second: the sound device's thread must not
  // hold the end for the length of one of its long buffers.
  for (uint32_t rate : {1u, 50u}) {
    const std::string slow = MakeSoundMovie(Dir(), 20, rate);
    for (const char* driver : {"/T1", "/Z"}) {
      ExpectSignalEnds({slow, "/L", driver}, SIGTERM, std::to_string(rate) + " Hz track " + driver);
      ExpectSignalEnds({slow, "/L", driver}, SIGINT, std::to_string(rate) + " Hz track " + driver);
    }
  }
}

TEST(PlayerSignals, EndThePlayerHeadless) {
  if (std::getenv("VEX_XVFB_SIGNAL_CHILD")) GTEST_SKIP() << "the headless run is the parent's";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  PlayingCases();
}

TEST(PlayerSignalsXvfbChild, EndThePlayerInARealWindowAndItsBoxes) {
  if (!std::getenv("VEX_XVFB_SIGNAL_CHILD")) GTEST_SKIP() << "runs inside xvfb-run only";
  PlayingCases();
  // A box is up: the syntax (a bad switch), an error (a missing movie) and
  // the summary after a short movie. The box goes with the player.
  const std::string movie = MakeSoundMovie(Dir(), 3);
  for (int sig : {SIGINT, SIGTERM}) {
    ExpectSignalEnds({"/P5"}, sig, "syntax box");
    ExpectSignalEnds({Dir() + "/missing.vxl"}, sig, "error box");
    ExpectSignalEnds({movie, "/S", "/T0"}, sig, "summary box");
  }
}

bool Have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST(PlayerSignals, EndThePlayerInARealWindow) {
  if (std::getenv("VEX_XVFB_SIGNAL_CHILD")) GTEST_SKIP() << "the child runs the real test";
  if (!Have("xvfb-run") || !Have("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  const std::string log = "/tmp/vex_xvfb_signal_" + std::to_string(getpid()) + ".log";
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  const std::string cmd = std::string("xvfb-run -a -s '-screen 0 640x480x24' env SDL_VIDEODRIVER=x11 "
                                      "SDL_AUDIODRIVER=dummy VEX_XVFB_SIGNAL_CHILD=1 ASAN_OPTIONS='") +
                          asanOptions + "' " + self + " --gtest_filter=PlayerSignalsXvfbChild.* > " + log + " 2>&1";
  int status = std::system(cmd.c_str());
  std::string text = ReadText(log);
  std::remove(log.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// Runs the player headless to its end; its stdout and stderr.
struct Output {
  int status = -1;
  std::string out, err;
};
Output RunHeadless(const std::vector<std::string>& args) {
  const std::string base = ::testing::TempDir() + "vexply_run_" + std::to_string(getpid());
  std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 '" + std::string(VEXPLY_PATH) + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " > " + base + ".out 2> " + base + ".err";
  Output o;
  o.status = std::system(cmd.c_str());
  o.out = ReadText(base + ".out");
  o.err = ReadText(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return o;
}

// The name in the error line is the one the user typed (the front end's "\\"
// form never shows), followed by the reason; a folder is called one whether
// or not the player looked for a movie file beside it. The exit status is 1.
TEST(PlayerMessages, ErrorOpeningFileShowsTheTypedNameAndTheReason) {
  const std::string missing = Dir() + "/nothere.vxl";
  const std::string noExtension = Dir() + "/nothere";
  const std::string folder = Dir() + "/folder.vxl";
  const std::string bareFolder = Dir() + "/somedir";
  mkdir(folder.c_str(), 0755);
  mkdir(bareFolder.c_str(), 0755);
  // (The box text's first blank is dropped; the terminal copy keeps one.)
  struct Row {
    std::string typed, line;
  } rows[] = {
      {missing, " Error opening file: " + missing + ". No such file or directory.\n"},
      {noExtension, " Error opening file: " + noExtension + ".Vxl. No such file or directory.\n"},
      {folder, " Error opening file: " + folder + ". Is a directory.\n"},
      {bareFolder, " Error opening file: " + bareFolder + ". Is a directory.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.typed);
    Output o = RunHeadless({r.typed});
    EXPECT_EQ(o.err, r.line);
    EXPECT_EQ(o.err.find('\\'), std::string::npos);
    ASSERT_TRUE(WIFEXITED(o.status));
    EXPECT_EQ(WEXITSTATUS(o.status), 1);
  }
}

// A file cut inside an early frame plays what it has and stops, as before;
// one line says where the file ended, /S still gives the summary, and the
// exit status says the movie was not played to its end.
TEST(PlayerMessages, MovieCutEarlySaysWhereItEnded) {
  std::vector<uint8_t> movie = NoisyMovieBytes(10);
  const size_t firstFrame = FrameStart(movie, 10, 0);
  ASSERT_GT((movie.size() - firstFrame) * 4 / 5, 8192u);  // too big to be loaded whole with /E0
  movie.resize(firstFrame + FrameSize(movie, 0) + FrameSize(movie, 1) / 2);  // inside frame 1
  const std::string path = Dir() + "/cut.vxl";
  WriteBytes(path, movie);

  Output o = RunHeadless({path, "/S", "/E0"});
  ASSERT_TRUE(WIFEXITED(o.status));
  EXPECT_EQ(WEXITSTATUS(o.status), 1);
  EXPECT_EQ(o.err, "The Vexilo file ended at frame 2 of 10: " + path + "\n");
  EXPECT_NE(o.out.find("Total frames played: 1\r\n"), std::string::npos) << o.out;
}

}  // namespace

#endif  // VEXPLY_PATH
