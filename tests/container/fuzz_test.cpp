// A thousand randomly damaged movies, opened from memory images of exactly their
// size (and some from files through the read-ahead ring), every frame decoded.
// Nothing may read outside its buffer (run under the sanitizer build too), crash or hang.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "test_util.h"
#include "writer_movies.h"

namespace {

void PlayAll(Vex* v, uint32_t format, int rectMode) {
  uint64_t pixels = static_cast<uint64_t>(v->Width) * v->Height;
  if (pixels > 1024u * 1024u) return;  // a damaged header may ask for large pictures: open only
  int bpp = format == TARGET_8BIT ? 1 : 2;
  int32_t pitch = static_cast<int32_t>(v->Width) * bpp;
  std::vector<uint8_t> picture(static_cast<size_t>(pitch) * v->Height);
  VexSetDecodeTarget(v, 0, 0, pitch, static_cast<int32_t>(v->Height), picture.data(), format);
  uint32_t frames = v->FrameCount + 3;
  if (frames > 40) frames = 40;
  for (uint32_t i = 0; i < frames; ++i) {
    VexDecodeFrame(v);
    int rects = 0;
    while (VexNextChangedRect(v, rectMode) && rects < 100000) ++rects;
    VexShouldWait(v);
    VexAdvanceFrame(v);
  }
  VexSummary s;
  VexGetSummary(v, &s);
}

std::vector<uint8_t> BaseMovie(bool ring, int version) {
  vexw::EncodeOptions options;
  options.version = version;
  options.ring_frame = ring;
  options.frame_rate = 100;
  options.tracks[1] = wmovie::RawTrack(6, 10000);
  return wmovie::Encode(wmovie::MakePictures(6, 32, 16), options);
}

TEST(Fuzz, DamagedMoviesNeverReadOutside) {
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> bases = {BaseMovie(false, 2), BaseMovie(true, 4)};
  int opened = 0;
  for (int iteration = 0; iteration < 1000; ++iteration) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " iteration " + std::to_string(iteration));
    std::vector<uint8_t> movie = bases[iteration % 2];
    switch (rng() % 5) {
      case 0: {  // a few flipped bytes anywhere
        int flips = 1 + rng() % 8;
        for (int k = 0; k < flips; ++k) movie[rng() % movie.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        break;
      }
      case 1: {  // a header or table word replaced by a boundary value
        const uint32_t values[] = {0, 1, 3, 4, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFCu, 0x10000, 12};
        size_t words = std::min<size_t>(movie.size(), 104 + 5 * 8 + 64) / 4;
        uint32_t v = values[rng() % 10];
        std::memcpy(movie.data() + 4 * (rng() % words), &v, 4);
        break;
      }
      case 2:  // cut short
        movie.resize(rng() % movie.size());
        break;
      case 3: {  // damage in the frames only
        size_t start = movie.size() / 3;
        for (int k = 0; k < 16; ++k) movie[start + rng() % (movie.size() - start)] = static_cast<uint8_t>(rng());
        break;
      }
      default: {  // both
        movie[rng() % movie.size()] = static_cast<uint8_t>(rng());
        movie.resize(movie.size() - rng() % (movie.size() / 4 + 1));
        break;
      }
    }
    static const uint32_t kRowModes[] = {0, OPEN_FORCE_INTERLACED, OPEN_FORCE_DOUBLED, OPEN_FORCE_PLAIN_ROWS};
    static const uint32_t kFormats[] = {TARGET_8BIT, TARGET_565, TARGET_555 | TARGET_BOTTOM_UP};
    uint32_t flags = OPEN_NO_LATE_SKIP | kRowModes[rng() % 4];
    uint32_t format = kFormats[rng() % 3];
    int rectMode = static_cast<int>(rng() % 3);
    // An exact-size copy, so that any read past the end is a heap overflow.
    std::vector<uint8_t> image(movie);
    if (Vex* v = VexOpenMemory(image.data(), image.size(), flags, -1)) {
      ++opened;
      PlayAll(v, format, rectMode);
      VexClose(v);
    }
    if (iteration % 10 == 0) {
      ctest::TempFile file(movie);
      if (Vex* v = VexOpen(file.path(), flags | OPEN_FILL_READAHEAD, 0)) {
        PlayAll(v, format, rectMode);
        VexClose(v);
      }
    }
  }
  // The damage must leave a fair share of movies that still open and play.
  EXPECT_GT(opened, 100);
}

}  // namespace
