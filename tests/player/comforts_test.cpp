// What the player offers beside its keys of old, on the dummy backend: movies
// dropped on the window.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <vex/vex.h>

#include "platform/dummy/control.h"
#include "platform/window.h"
#include "player/player_window.h"
#include "player_test_util.h"

namespace {

using ComfortsTest = PlayerRun;

std::vector<uint32_t> Widths(const std::vector<Shown>& shown) {
  std::vector<uint32_t> w;
  for (const Shown& s : shown) w.push_back(s.width);
  return w;
}

void Drop(const std::string& path) {
  WindowEvent e{};
  e.type = WINDOW_EVENT_DROP;
  e.window = PlayerWindow();
  e.text = path;
  dummyplatform::QueueEvent(e);
}

// A folder dropped during the first movie queues its movies sorted by name
// (anything that is not a movie, or could not be named, left out), a file
// dropped after it follows; each plays once when the movie playing ends its
// pass, even an endlessly looping one, and the run then ends.
TEST_F(ComfortsTest, DroppedFilesAndFoldersPlayNextInOrder) {
  const std::string dir = PlayerTestDir() + "/dropped";
  mkdir(dir.c_str(), 0755);
  MakeSolidMovie("dropped/b2.vxl", 48, 16, 2);
  MakeSolidMovie("dropped/b1.vxl", 40, 16, 2);
  MakeSolidMovie("dropped/noextension", 64, 16, 2);
  FILE* notes = std::fopen((dir + "/a0.vxl").c_str(), "wb");
  ASSERT_NE(notes, nullptr);
  std::fputs("not a movie", notes);
  std::fclose(notes);
  const std::string c = MakeSolidMovie("c.vxl", 56, 16, 2);
  const std::string a = MakeSolidMovie("first_of_drop.vxl", 32, 16, 3);

  for (const char* loops : {"", " /L"}) {
    shown.clear();
    bool dropped = false;
    onFrame = [&](const Vex* m) {
      if (m->Width == 32 && m->FrameNumber == 1 && !dropped) {
        dropped = true;
        Drop(dir);
        Drop(c);
        Drop(dir + "/missing.vxl");
      }
    };
    Play(CommandName(a) + loops);
    EXPECT_EQ(Widths(shown), (std::vector<uint32_t>{32, 32, 32, 40, 40, 48, 48, 56, 56})) << loops;
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(played);
  }
}

}  // namespace
