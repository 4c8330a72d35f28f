// `vex selfplay` end to end: a copy of the player carrying a 10-frame movie
// plays it with its built-in line (":OFFSET /l /f12 /q"); the user's /L2
// overrides the endless loop so that the run ends.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "player/selfplay_layout.h"
#include "player_test_util.h"
#include "run_program.h"

namespace {

#if defined(VEX_TOOL_PATH) && defined(VEXPLY_PATH)
std::string Shell(const std::string& cmd) {
  vextest::ProgramResult r = vextest::RunShell(cmd);
  if (r.status != 0) r.out += "\n[exit status " + std::to_string(r.status) + "]";
  return r.out;
}

TEST(SelfPlay, BuiltInLinePlaysTheAppendedMovie) {
  std::string movie = MakeSolidMovie("carried.vxl", 32, 16, 10, 100);
  std::string out = movie + ".player";
  std::remove(out.c_str());
  std::string made = Shell(std::string(VEX_TOOL_PATH) + " selfplay " + VEXPLY_PATH + " " + movie + " -o " + out + " 2>&1");
  ASSERT_EQ(made, "");

  // The slot names the movie by the player's size.
  struct stat player{}, copy{}, m{};
  ASSERT_EQ(stat(VEXPLY_PATH, &player), 0);
  ASSERT_EQ(stat(out.c_str(), &copy), 0);
  ASSERT_EQ(stat(movie.c_str(), &m), 0);
  EXPECT_EQ(copy.st_size, player.st_size + m.st_size);
  EXPECT_TRUE(copy.st_mode & S_IXUSR);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t slot = FindBuiltInSlot(image.data(), image.size());
  ASSERT_NE(slot, SIZE_MAX);
  std::string line = ":" + std::to_string(player.st_size) + " /l /f12 /q";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[slot]), line.size()), line);
  EXPECT_EQ(image[slot + line.size()], '~');

  std::string played = Shell("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " + out + " /L2 /S 2>&1");
  EXPECT_NE(played.find("Frame rate: 12.0\r\n"), std::string::npos) << played;
  EXPECT_NE(played.find("Total frames played: 20\r\n"), std::string::npos) << played;
  EXPECT_EQ(played.find("Error"), std::string::npos) << played;
  std::remove(out.c_str());

  // Inputs are never overwritten, and a non-movie is refused.
  EXPECT_NE(Shell(std::string(VEX_TOOL_PATH) + " selfplay " + VEXPLY_PATH + " " + movie + " -o " + movie + " 2>&1"), "");
  EXPECT_NE(Shell(std::string(VEX_TOOL_PATH) + " selfplay " + VEXPLY_PATH + " " + VEXPLY_PATH + " -o " + out + " 2>&1"), "");
  struct stat gone{};
  EXPECT_NE(stat(out.c_str(), &gone), 0);
}
#endif

}  // namespace
