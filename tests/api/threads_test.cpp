// Two decoders on two threads give what each gives alone: no state is shared
// between handles. Run under ThreadSanitizer in CI.
#include <thread>

#include "api_movies.h"

namespace {

struct Result {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<int16_t> sound;
};

// Pictures are read until NextRgb reports a status other than VEX_OK. Then the track's sound is
// pulled, the decoder seeks to 5, and one more picture is added.
Result Play(const std::vector<uint8_t>& movie, int track, int channels) {
  Result r;
  apitest::DecoderPtr d = apitest::OpenMemory(movie);
  for (;;) {
    int st;
    auto rgb = apitest::NextRgb(d.get(), nullptr, &st);
    if (st != VEX_OK) break;
    r.pictures.push_back(std::move(rgb));
  }
  r.sound = apitest::PullSound(d.get(), track, 777, channels);
  EXPECT_EQ(vex_decoder_seek(d.get(), 5), VEX_OK);
  r.pictures.push_back(apitest::NextRgb(d.get()));
  return r;
}

TEST(Threads, TwoHandlesOnTwoThreadsMatchOneAtATime) {
  apitest::MovieRecipe a;
  a.frames = 24;
  a.delta16 = true;
  // b copies a and then changes version, row mode, delta and transform, so the two handles decode
  // differently built movies at the same time.
  apitest::MovieRecipe b = a;
  b.version = 4;
  b.row_mode = vexw::kFlagYInterlaced;
  b.delta16 = false;
  b.transform = true;
  b.seed = 9;
  const auto movieA = apitest::MakeMovie(a);
  const auto movieB = apitest::MakeMovie(b);
  // The reference results are computed one at a time, before any thread starts.
  const Result aloneA = Play(movieA, 2, 2);
  const Result aloneB = Play(movieB, 5, 1);
  // The 24 frames, plus the one picture read after the seek, give 25.
  ASSERT_EQ(aloneA.pictures.size(), 25u);
  Result togetherA, togetherB, sameA;
  // Each thread writes only its own Result. The joins below come before any of them is read.
  std::thread t1([&] { togetherA = Play(movieA, 2, 2); });
  std::thread t2([&] { togetherB = Play(movieB, 5, 1); });
  std::thread t3([&] { sameA = Play(movieA, 2, 2); });  // the same bytes, another handle
  t1.join();
  t2.join();
  t3.join();
  EXPECT_TRUE(togetherA.pictures == aloneA.pictures);
  EXPECT_TRUE(togetherA.sound == aloneA.sound);
  EXPECT_TRUE(togetherB.pictures == aloneB.pictures);
  EXPECT_TRUE(togetherB.sound == aloneB.sound);
  EXPECT_TRUE(sameA.pictures == aloneA.pictures);
}

}  // namespace
