// The decoder writes nothing to stderr and reads no profile, even in a
// process whose profile turns the container's debug channel on. Its own
// binary: the debug switch is read once per process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <vex/vex.h>

#include "api_movies.h"

namespace {

// Before any open of the process: a profile with the debug channel on.
const std::string& DebugProfile() {
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "/vexapi_debug_" + std::to_string(::getpid()) + ".ini";
    std::ofstream(p) << "[Vexilo]\nDebug=1\n";
    ::setenv("VEX_PROFILE", p.c_str(), 1);
    return p;
  }();
  return path;
}
const bool kProfileSet = !DebugProfile().empty();

// Runs `body` with stderr going to a file; returns what was written.
template <typename F>
std::string CaptureStderr(F body) {
  std::fflush(stderr);
  const std::string path = ::testing::TempDir() + "/vexapi_stderr_" + std::to_string(::getpid());
  int saved = ::dup(2);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  return text.str();
}

TEST(Quiet, TheDecoderWritesNothingWhereTheContainerWouldDebug) {
  ASSERT_TRUE(kProfileSet);
  apitest::MovieRecipe s;
  s.frames = 6;
  s.delta16 = true;
  const auto movie = apitest::MakeMovie(s);
  const std::vector<uint8_t> junk(200, 'j');
  apitest::TempFile file(movie);
  const std::string out = CaptureStderr([&] {
    vex_decoder* d = nullptr;
    EXPECT_EQ(vex_decoder_open_memory(&d, junk.data(), junk.size(), nullptr, nullptr, 0), VEX_ERR_FORMAT);
    EXPECT_EQ(vex_decoder_open_file(&d, "/no/such/file.vxl", nullptr, nullptr, 0), VEX_ERR_OPEN);
    ASSERT_EQ(vex_decoder_open_file(&d, file.path().c_str(), nullptr, nullptr, 0), VEX_OK);
    std::vector<uint8_t> px(64 * 32 * 4);
    while (vex_decoder_next_frame(d, px.data(), 64 * 4, VEX_PIXEL_RGBA8888, nullptr) == VEX_OK) {
    }
    int16_t pcm[256];
    size_t got;
    while (vex_decoder_read_audio(d, 2, pcm, 128, &got) == VEX_OK) {
    }
    EXPECT_EQ(vex_decoder_seek(d, 3), VEX_OK);
    EXPECT_EQ(vex_decoder_prepare_seek(d), VEX_OK);
    vex_decoder_close(d);
  });
  EXPECT_EQ(out, "");
  // The channel is live for the container's own callers: the same failure
  // through VexOpenMemory is written out.
  const std::string recipe = CaptureStderr([&] { EXPECT_EQ(VexOpenMemory(junk.data(), junk.size(), 0, -1), nullptr); });
  EXPECT_NE(recipe.find("Wasn't a Vexilo file"), std::string::npos) << recipe;
  std::remove(DebugProfile().c_str());
}

}  // namespace
