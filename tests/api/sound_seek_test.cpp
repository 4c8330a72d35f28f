// Sound pulled per track, and exact seeking of pictures and sound, held
// against `vex audio` and the tool's pictures.
#include <algorithm>
#include <random>

#include "api_movies.h"

namespace {

using apitest::DecoderPtr;
using apitest::MovieRecipe;

MovieRecipe AllTracks(uint32_t frames) {
  MovieRecipe s;
  s.frames = frames;
  s.raw8 = s.delta16 = s.transform = s.delta8 = true;
  return s;
}

struct TrackCase {
  int track;
  int channels;
};
const TrackCase kTracks[] = {{0, 1}, {2, 2}, {5, 1}, {6, 2}};

#ifdef VEX_TEST_HAVE_TOOL
TEST(Sound, EveryCodecEqualsTheToolsExportInAnyChunkSize) {
  const auto movie = apitest::MakeMovie(AllTracks(15));
  for (const TrackCase& t : kTracks) {
    const auto expected = apitest::ToolSound(movie, t.track);
    ASSERT_GT(expected.size(), 1000u);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}, size_t{1} << 20}) {
      DecoderPtr d = apitest::OpenMemory(movie);
      auto got = apitest::PullSound(d.get(), t.track, chunk, t.channels);
      EXPECT_TRUE(got == expected) << "track " << t.track << " chunk " << chunk << ": " << got.size() << " vs "
                                   << expected.size();
      size_t n = 5;
      int16_t x[4];
      EXPECT_EQ(vex_decoder_read_audio(d.get(), t.track, x, 2, &n), VEX_END);
      EXPECT_EQ(n, 0u);
    }
  }
}
#endif  // VEX_TEST_HAVE_TOOL

TEST(Sound, EightBitSamplesAreWidenedByHand) {
  // Track 0 is raw: its body bytes are the samples, so the first chunk's bytes
  // give the expected values directly: (x - 128) << 8.
  MovieRecipe s;
  s.frames = 3;
  s.raw8 = true;
  const auto movie = apitest::MakeMovie(s);
  const auto pcm = apitest::Tone(11025 * 6667 / 100000 * 3 + 37, false, s.seed);
  DecoderPtr d = apitest::OpenMemory(movie);
  int16_t got[8];
  size_t n;
  ASSERT_EQ(vex_decoder_read_audio(d.get(), 0, got, 8, &n), VEX_OK);
  ASSERT_EQ(n, 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], (pcm[i] - 128) * 256) << i;
}

#ifdef VEX_TEST_HAVE_TOOL
TEST(Sound, TracksAndPicturesStepIndependently) {
  const auto movie = apitest::MakeMovie(AllTracks(20));
  const auto pictures = apitest::ToolPictures(movie);
  std::vector<std::vector<int16_t>> expected;
  for (const TrackCase& t : kTracks) expected.push_back(apitest::ToolSound(movie, t.track));
  DecoderPtr d = apitest::OpenMemory(movie);
  std::vector<std::vector<int16_t>> got(4);
  std::mt19937 rng(3);
  size_t frame = 0;
  bool more = true;
  while (more) {
    more = false;
    if (frame < pictures.size()) {
      ASSERT_TRUE(apitest::NextRgb(d.get()) == pictures[frame].rgb) << frame;
      ++frame;
      more = true;
    }
    for (int k = 0; k < 4; ++k) {
      std::vector<int16_t> buf(600 * 2);
      size_t n = 0;
      const size_t ask = 1 + rng() % 600;
      int st = vex_decoder_read_audio(d.get(), kTracks[k].track, buf.data(), ask, &n);
      if (st == VEX_OK) {
        got[k].insert(got[k].end(), buf.begin(), buf.begin() + n * kTracks[k].channels);
        more = true;
      } else {
        ASSERT_EQ(st, VEX_END);
      }
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(got[k] == expected[k]) << "track " << kTracks[k].track;
}
#endif  // VEX_TEST_HAVE_TOOL

// ---- length and read position ------------------------------------------------------------

uint64_t Total(vex_decoder* d, int track) {
  uint64_t n = ~uint64_t{0};
  EXPECT_EQ(vex_decoder_sound_total(d, track, &n), VEX_OK) << "track " << track;
  return n;
}
uint64_t Tell(vex_decoder* d, int track) {
  uint64_t n = ~uint64_t{0};
  EXPECT_EQ(vex_decoder_sound_tell(d, track, &n), VEX_OK) << "track " << track;
  return n;
}

TEST(SoundPosition, TotalAndTellAreExactForEveryCodec) {
  // 12 frames of 100 ms. The writer splits each track's sound by frame, so the
  // totals are the sound put in: raw 11025 Hz mono, 1102 bytes a period x 12
  // + 37 left over; delta 22050 Hz 16-bit stereo, 2205 x 12 sample frames;
  // delta 8000 Hz stereo, 800 x 12; transform 22050 Hz mono, 2205 x 12 = 26460
  // samples in blocks of 1024 - 64 = 960, decoded whole: 28 blocks.
  MovieRecipe s = AllTracks(12);
  s.frame_rate = 100;
  const auto movie = apitest::MakeMovie(s);
  struct Want {
    int track, channels;
    uint64_t total, atFrame7;  // floor(7 x 0.1 s x rate)
  };
  const Want wants[] = {{0, 1, 13261, 7717}, {2, 2, 26460, 15435}, {5, 1, 26880, 15435}, {6, 2, 9600, 5600}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.track);
    DecoderPtr d = apitest::OpenMemory(movie);
    EXPECT_EQ(Tell(d.get(), w.track), 0u);
    EXPECT_EQ(Total(d.get(), w.track), w.total);
    EXPECT_EQ(Tell(d.get(), w.track), 0u);  // the total moves nothing
    EXPECT_EQ(apitest::PullSound(d.get(), w.track, 1000, w.channels).size(), w.total * w.channels);
    EXPECT_EQ(Tell(d.get(), w.track), w.total);

    ASSERT_EQ(vex_decoder_seek(d.get(), 7), VEX_OK);
    EXPECT_EQ(Tell(d.get(), w.track), w.atFrame7);  // before the seek is carried out
    std::vector<int16_t> buf(333 * 2);
    size_t got = 0;
    ASSERT_EQ(vex_decoder_read_audio(d.get(), w.track, buf.data(), 333, &got), VEX_OK);
    EXPECT_EQ(Tell(d.get(), w.track), w.atFrame7 + got);
    EXPECT_EQ(Total(d.get(), w.track), w.total);
    const size_t rest = apitest::PullSound(d.get(), w.track, 4096, w.channels).size() / w.channels;
    EXPECT_EQ(w.atFrame7 + got + rest, w.total);
    EXPECT_EQ(Tell(d.get(), w.track), w.total);
    ASSERT_EQ(vex_decoder_seek(d.get(), 0), VEX_OK);
    EXPECT_EQ(Tell(d.get(), w.track), 0u);
  }
}

TEST(SoundPosition, AShortTrackEndsOnAWholeSampleFrame) {
  // Raw 16-bit stereo (4 bytes a sample frame) in the first three frames only,
  // 1001 bytes each: 3003 bytes hold 750 whole sample frames. Frame 5 plays at
  // sample 4000, past the end.
  MovieRecipe s;
  s.frames = 8;
  vexw::EncodeOptions o;
  o.frame_rate = 100;
  auto& t = o.tracks[1];
  t.format = vexw::AudioFormatWord(8000, true, true, false);
  for (uint32_t f = 0; f < 3; ++f) t.chunks.push_back(vexw::RawAudioBody(apitest::Tone(1001, true, f)));
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(apitest::MakePictures(s), o, &movie, &error)) << error;
  DecoderPtr d = apitest::OpenMemory(movie);
  EXPECT_EQ(Total(d.get(), 1), 750u);
  ASSERT_EQ(vex_decoder_seek(d.get(), 5), VEX_OK);
  EXPECT_EQ(Tell(d.get(), 1), 750u);
  int16_t pcm[8];
  size_t got = 9;
  EXPECT_EQ(vex_decoder_read_audio(d.get(), 1, pcm, 2, &got), VEX_END);
  EXPECT_EQ(Tell(d.get(), 1), 750u);
  ASSERT_EQ(vex_decoder_seek(d.get(), 1), VEX_OK);  // sample 800: also past the end
  EXPECT_EQ(Tell(d.get(), 1), 750u);

  uint64_t n = 0;
  EXPECT_EQ(vex_decoder_sound_total(d.get(), 0, &n), VEX_ERR_NO_TRACK);
  EXPECT_EQ(vex_decoder_sound_tell(d.get(), 7, &n), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_sound_tell(d.get(), 1, nullptr), VEX_ERR_ARGUMENT);
  EXPECT_EQ(vex_decoder_sound_total(nullptr, 1, &n), VEX_ERR_ARGUMENT);
}

// ---- seeking ---------------------------------------------------------------------------

#ifdef VEX_TEST_HAVE_TOOL
uint64_t SampleAt(uint32_t frame, uint32_t period, uint32_t rate) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(frame) * period * rate / 100000u);
}

struct SeekFixture : ::testing::Test {
  static void SetUpTestSuite() {
    MovieRecipe s = AllTracks(400);
    s.width = 32;
    s.height = 16;
    s.ring = true;
    s.version = 4;
    movie_ = new std::vector<uint8_t>(apitest::MakeMovie(s));
    pictures_ = new std::vector<apitest::ShownPicture>(apitest::ToolPictures(*movie_, 2));
    sound_ = new std::vector<std::vector<int16_t>>();
    for (const TrackCase& t : kTracks) sound_->push_back(apitest::ToolSound(*movie_, t.track));
    period_ = apitest::PeriodOf(s.frame_rate);
  }
  static void TearDownTestSuite() {
    delete movie_;
    delete pictures_;
    delete sound_;
  }
  static std::vector<uint8_t>* movie_;
  static std::vector<apitest::ShownPicture>* pictures_;
  static std::vector<std::vector<int16_t>>* sound_;
  static uint32_t period_;

  // After a seek to `frame`: the next pictures and every track's next samples
  // are plain playback's from there on.
  void ExpectPlaybackFrom(vex_decoder* d, uint32_t frame, int pictures, size_t samples) {
    for (int i = 0; i < pictures && frame + i < pictures_->size(); ++i) {
      vex_frame f;
      auto rgb = apitest::NextRgb(d, &f);
      ASSERT_EQ(f.number, (*pictures_)[frame + i].number);
      ASSERT_EQ(f.pts_us, static_cast<int64_t>(uint64_t{frame + i} * period_ * 10));
      ASSERT_TRUE(rgb == (*pictures_)[frame + i].rgb) << "seek " << frame << " + " << i;
      if (i == 0) {
        EXPECT_EQ(f.changed_w * f.changed_h, 32u * 16u);
      }
    }
    const uint32_t rates[] = {11025, 22050, 22050, 8000};
    for (int k = 0; k < 4; ++k) {
      const auto& all = (*sound_)[k];
      const size_t ch = kTracks[k].channels;
      const size_t start = SampleAt(frame, period_, rates[k]) * ch;
      std::vector<int16_t> buf(samples * ch);
      size_t n = 0;
      int st = vex_decoder_read_audio(d, kTracks[k].track, buf.data(), samples, &n);
      if (start >= all.size()) {
        EXPECT_EQ(st, VEX_END);
        continue;
      }
      ASSERT_EQ(st, VEX_OK);
      const size_t want = std::min(samples, (all.size() - start) / ch);
      ASSERT_EQ(n, want) << "track " << kTracks[k].track << " seek " << frame;
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n * ch, all.begin() + start))
          << "track " << kTracks[k].track << " seek " << frame;
    }
  }
};
std::vector<uint8_t>* SeekFixture::movie_;
std::vector<apitest::ShownPicture>* SeekFixture::pictures_;
std::vector<std::vector<int16_t>>* SeekFixture::sound_;
uint32_t SeekFixture::period_;

TEST_F(SeekFixture, RandomFramesGiveExactlyPlainPlayback) {
  // A budget of a few checkpoints forces thinning as the seeks go on.
  for (uint64_t budget : {uint64_t{0}, uint64_t{4000}, uint64_t{1}}) {
    SCOPED_TRACE(budget);
    DecoderPtr d = apitest::OpenMemory(*movie_, 1, budget);
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
      const uint32_t frame = rng() % 400;
      ASSERT_EQ(vex_decoder_seek(d.get(), frame), VEX_OK);
      ExpectPlaybackFrom(d.get(), frame, 1 + static_cast<int>(rng() % 4), 1 + rng() % 3000);
    }
    uint64_t bytes = 0;
    uint32_t count = 0;
    ASSERT_EQ(vex_decoder_checkpoint_memory(d.get(), &bytes, &count), VEX_OK);
    if (budget == 1) {
      EXPECT_EQ(count, 0u);
    }
    if (budget == 4000) {
      EXPECT_LE(count, 4000u / (32 * 16));
    }
  }
}

TEST_F(SeekFixture, SeekingWhilePlayingAndIntoTheLoop) {
  DecoderPtr d = apitest::OpenMemory(*movie_, 1);
  ExpectPlaybackFrom(d.get(), 0, 30, 100);
  ASSERT_EQ(vex_decoder_seek(d.get(), 399), VEX_OK);
  // The last frame, then the ring frame and the second pass, seamlessly.
  ExpectPlaybackFrom(d.get(), 399, 5, 10);
  ASSERT_EQ(vex_decoder_seek(d.get(), 10), VEX_OK);
  ExpectPlaybackFrom(d.get(), 10, 3, 10);
  ASSERT_EQ(vex_decoder_seek(d.get(), 12), VEX_OK);  // forward from where playback stands
  ExpectPlaybackFrom(d.get(), 12, 3, 10);
  ASSERT_EQ(vex_decoder_seek_us(d.get(), int64_t{period_} * 10 * 250 + 5), VEX_OK);
  ExpectPlaybackFrom(d.get(), 250, 2, 10);
  ASSERT_EQ(vex_decoder_seek_us(d.get(), -5), VEX_OK);
  ExpectPlaybackFrom(d.get(), 0, 2, 10);
}

TEST_F(SeekFixture, PreparedSeeksKeepPlaybackAndStayInBudget) {
  const uint64_t budget = 20 * (32 * 16 + 200);
  DecoderPtr d = apitest::OpenMemory(*movie_, 0, budget);
  ExpectPlaybackFrom(d.get(), 0, 7, 500);
  ASSERT_EQ(vex_decoder_prepare_seek(d.get()), VEX_OK);
  uint64_t bytes = 0;
  uint32_t count = 0;
  ASSERT_EQ(vex_decoder_checkpoint_memory(d.get(), &bytes, &count), VEX_OK);
  EXPECT_GT(count, 5u);
  EXPECT_LE(count * (32u * 16u), budget);
  // Playback goes on from frame 7 as if nothing happened (sound from sample
  // 500 on, which is where the reads left it).
  for (int i = 7; i < 12; ++i) ASSERT_TRUE(apitest::NextRgb(d.get()) == (*pictures_)[i].rgb);
  std::vector<int16_t> buf(10);
  size_t n;
  ASSERT_EQ(vex_decoder_read_audio(d.get(), 0, buf.data(), 10, &n), VEX_OK);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), (*sound_)[0].begin() + 500));
  ASSERT_EQ(vex_decoder_seek(d.get(), 333), VEX_OK);
  ExpectPlaybackFrom(d.get(), 333, 3, 50);
  // Without loop the movie ends after its last frame, also after a seek.
  ASSERT_EQ(vex_decoder_seek(d.get(), 399), VEX_OK);
  ExpectPlaybackFrom(d.get(), 399, 1, 1);
  int st;
  apitest::NextRgb(d.get(), nullptr, &st);
  EXPECT_EQ(st, VEX_END);
}
#endif  // VEX_TEST_HAVE_TOOL

}  // namespace

