// The player's seeking keys: after a seek the player's own handle decodes
// exactly the frames plain playback shows, into its display buffer, in every
// row mode, at an offset and bottom-up.
#include <vex/vex.h>

#include "api_movies.h"
#include "display/display_buffer.h"
#include "player/player_window.h"
#include "player/seek.h"
#include "player_test_util.h"

namespace {

struct SeekCase {
  uint32_t rows;
  uint32_t bottomUp;
};

class PlayerSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(PlayerSeek, TheNextFramesAreThoseOfPlainPlayback) {
  apitest::MovieRecipe s;
  s.frames = 90;
  s.row_mode = GetParam().rows;
  s.delta16 = true;
  const auto movie = apitest::MakeMovie(s);
  const auto expected = apitest::ToolPictures(movie);
  apitest::TempFile file(movie);
  Vex* v = VexOpen(file.path().c_str(), OPEN_NO_LATE_SKIP | OPEN_QUIET, -1);
  ASSERT_NE(v, nullptr);
  const uint32_t w = v->Width, h = v->Height;
  DisplayBuffer b{};
  b.width = w + 8;
  b.pitch = w + 8;
  b.height = h + 6;
  b.bottomUp = GetParam().bottomUp;
  std::vector<uint8_t> bits(size_t{b.pitch} * b.height, 0);
  b.bits = bits.data();
  ASSERT_EQ(VexSetDecodeTarget(v, 4, 3, static_cast<int32_t>(b.pitch), static_cast<int32_t>(b.height), b.bits,
                               b.bottomUp),
            1);
  auto shown = [&] {
    std::vector<uint8_t> rgb(size_t{w} * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t row = b.bottomUp ? b.height - 1 - (3 + y) : 3 + y;
      for (uint32_t x = 0; x < w; ++x)
        std::memcpy(&rgb[(size_t{y} * w + x) * 3], v->Palette + 3 * bits[size_t{row} * b.pitch + 4 + x], 3);
    }
    return rgb;
  };
  // Some frames played first, as the player would before a key comes.
  for (int i = 0; i < 4; ++i) {
    VexDecodeFrame(v);
    VexAdvanceFrame(v);
  }
  PlayerSeeker seeker(file.path());
  for (uint32_t target : {37u, 5u, 0u, 89u, 20u, 21u}) {
    ASSERT_TRUE(seeker.SeekTo(v, &b, target));
    for (uint32_t k = 0; k < 3 && target + k < s.frames; ++k) {
      ASSERT_EQ(v->FrameNumber, target + k);
      VexDecodeFrame(v);
      while (VexNextChangedRect(v, 0)) {
      }
      ASSERT_TRUE(shown() == expected[target + k].rgb) << "seek " << target << " + " << k;
      if (target + k + 1 < s.frames) VexAdvanceFrame(v);
    }
  }
  EXPECT_FALSE(seeker.SeekTo(v, &b, 90));
  VexClose(v);
}

INSTANTIATE_TEST_SUITE_P(RowModes, PlayerSeek,
                         ::testing::Values(SeekCase{0, 0}, SeekCase{0, 1}, SeekCase{vexw::kFlagYInterlaced, 1},
                                           SeekCase{vexw::kFlagYDoubled, 0}));

TEST(PlayerSeekDamage, AFrameAfterADamagedOneIsReached) {
  // The seek builds on the picture of the frame before, which is damaged here.
  apitest::MovieRecipe s;
  auto movie = apitest::MakeMovie(s);
  apitest::CutFrameInHalf(movie, 4);
  const auto expected = apitest::ToolPictures(movie);
  apitest::TempFile file(movie);
  Vex* v = VexOpen(file.path().c_str(), OPEN_NO_LATE_SKIP | OPEN_QUIET, -1);
  ASSERT_NE(v, nullptr);
  std::vector<uint8_t> bits(size_t{v->Width} * v->Height, 0);
  DisplayBuffer b{};
  b.width = b.pitch = v->Width;
  b.height = v->Height;
  b.bits = bits.data();
  ASSERT_EQ(VexSetDecodeTarget(v, 0, 0, static_cast<int32_t>(b.pitch), static_cast<int32_t>(b.height), b.bits, 0), 1);
  PlayerSeeker seeker(file.path());
  ASSERT_TRUE(seeker.SeekTo(v, &b, 5));
  VexDecodeFrame(v);
  std::vector<uint8_t> rgb;
  for (uint8_t index : bits) rgb.insert(rgb.end(), v->Palette + 3 * index, v->Palette + 3 * index + 3);
  EXPECT_TRUE(rgb == expected[5].rgb);
  VexClose(v);
}

TEST(PlayerSeekKeys, FiveSecondsOfFramesAndHome) {
  Vex movie{};
  movie.FrameCount = 1000;
  movie.FramePeriod = 6667;  // 5 s = 74.99 periods: 75 frames
  movie.FrameNumber = 500;
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_LEFT), 425u);
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_RIGHT), 575u);
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_HOME), 0u);
  movie.FrameNumber = 30;
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_LEFT), 0u);
  movie.FrameNumber = 990;
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_RIGHT), 999u);
  movie.FrameNumber = 1000;  // the ring frame: the start of the next pass
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_RIGHT), 75u);
  movie.FramePeriod = 0;  // untimed: no seconds to count
  movie.FrameNumber = 10;
  EXPECT_EQ(PlayerSeeker::TargetFrame(&movie, KEY_RIGHT), 10u);
}

// Through the playback loop: the keys come while the player waits for the
// next frame, so they count from the frame that comes next.
using PlayerSeekKeysInPlayback = PlayerRun;

TEST_F(PlayerSeekKeysInPlayback, LeftRightAndHomeJumpAndPlayOn) {
  // 100 ms a frame: 5 seconds are 50 frames.
  const std::string movie = MakeSolidMovie("seekkeys.vxl", 32, 16, 120, 100);
  // (frame shown, key) in order, each pressed once.
  const std::pair<uint32_t, uint8_t> presses[] = {{60, KEY_LEFT}, {20, KEY_RIGHT}, {75, KEY_HOME}};
  size_t next = 0;
  onFrame = [&](const Vex* m) {
    if (next < 3 && m->FrameNumber == presses[next].first) KeyQueuePush(presses[next++].second);
  };
  Play(CommandName(movie));
  std::vector<uint32_t> frames;
  for (const Shown& s : shown) frames.push_back(s.frame);
  std::vector<uint32_t> want;
  for (uint32_t f = 0; f <= 60; ++f) want.push_back(f);
  for (uint32_t f = 11; f <= 20; ++f) want.push_back(f);
  for (uint32_t f = 71; f <= 75; ++f) want.push_back(f);
  for (uint32_t f = 0; f < 120; ++f) want.push_back(f);
  EXPECT_EQ(frames, want);
  EXPECT_TRUE(messages.empty());
}

}  // namespace
