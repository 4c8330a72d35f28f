// Makes the demo movie that the self-playing demo carries: 24 frames of
// colourful bands sweeping under a bouncing ball, 160x120 at 12 frames per
// second, with a delta-coded 16-bit tune of matching length.
//
//   make_demo_movie OUT.vxl
//   make_demo_movie --sources DIR   the same pictures (frame_NN.png) and tune
//                                   (tune.wav) as files, for `vex encode`
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/encode_png.h"
#include "encoder/encode_sound.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kWidth = 160, kHeight = 120, kFrames = 24;
constexpr int32_t kFrameRate = -8333;  // 83.33 ms per frame: 12 frames per second
constexpr uint32_t kPeriod = 8333;     // the same in 10-microsecond units
constexpr uint32_t kSampleRate = 22050;
constexpr uint8_t kBall = 255, kShadow = 254;

vexw::Palette RainbowPalette() {
  vexw::Palette p{};
  for (int i = 0; i < 240; ++i) {
    double h = i / 240.0 * 6.283185307179586;
    p[i * 3 + 0] = static_cast<uint8_t>(127.5 + 127.5 * std::cos(h));
    p[i * 3 + 1] = static_cast<uint8_t>(127.5 + 127.5 * std::cos(h - 2.0943951));
    p[i * 3 + 2] = static_cast<uint8_t>(127.5 + 127.5 * std::cos(h + 2.0943951));
  }
  p[kShadow * 3 + 0] = p[kShadow * 3 + 1] = p[kShadow * 3 + 2] = 24;
  p[kBall * 3 + 0] = p[kBall * 3 + 1] = p[kBall * 3 + 2] = 255;
  return p;
}

vexw::Picture MakePicture(uint32_t t, const vexw::Palette& palette) {
  vexw::Picture pic;
  pic.width = kWidth;
  pic.height = kHeight;
  pic.palette = palette;
  pic.pixels.resize(kWidth * kHeight);
  // The ball bounces across once per loop and twice up and down.
  double phase = static_cast<double>(t) / kFrames;
  double bx = 24 + (kWidth - 48) * (0.5 - 0.5 * std::cos(phase * 6.283185307179586));
  double by = 28 + (kHeight - 56) * std::fabs(std::cos(phase * 6.283185307179586 * 2));
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t c = static_cast<uint8_t>((x + 2 * y + t * 10) % 240);
      double dx = x - bx, dy = y - by;
      if (dx * dx + dy * dy < 14 * 14) c = kBall;
      else if ((dx - 4) * (dx - 4) + (dy - 5) * (dy - 5) < 14 * 14) c = kShadow;
      pic.pixels[y * kWidth + x] = c;
    }
  }
  return pic;
}

// A small arpeggio, one note every three frames, each with a quick decay.
std::vector<uint8_t> MakeTune(uint32_t samples) {
  static const double kNotes[8] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63, 293.66, 349.23};
  uint32_t noteSamples = kSampleRate / 4;
  std::vector<uint8_t> pcm(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    uint32_t note = (i / noteSamples) % 8;
    double local = static_cast<double>(i % noteSamples) / kSampleRate;
    double env = std::exp(-local * 9.0);
    double v = std::sin(6.283185307179586 * kNotes[note] * i / kSampleRate) * env * 9000.0;
    int16_t s = static_cast<int16_t>(v);
    pcm[i * 2] = static_cast<uint8_t>(s & 0xFF);
    pcm[i * 2 + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return pcm;
}

// The pictures as palettised PNG files and the tune (the movie's length and
// a quarter second more, for the sound kept ahead) as a WAV file.
#ifndef VEX_DEMO_MOVIE_ONLY
int WriteSources(const std::string& dir) {
  const vexw::Palette palette = RainbowPalette();
  std::string why;
  for (uint32_t t = 0; t < kFrames; ++t) {
    const vexw::Picture pic = MakePicture(t, palette);
    vexenc::PngPicture png;
    png.width = pic.width;
    png.height = pic.height;
    png.indexed = true;
    png.indices = pic.pixels;
    std::copy(palette.begin(), palette.end(), png.palette.begin());
    png.palette_size = 256;
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%02u.png", t);
    if (!vexenc::WritePng(dir + name, png, &why)) {
      std::fprintf(stderr, "make_demo_movie: %s%s: %s\n", dir.c_str(), name, why.c_str());
      return 1;
    }
  }
  const uint32_t samples = static_cast<uint32_t>(uint64_t{kSampleRate} * kPeriod * kFrames / 100000) + kSampleRate / 4;
  const std::vector<uint8_t> pcm = MakeTune(samples);
  std::vector<int16_t> tune(samples);
  for (uint32_t i = 0; i < samples; ++i) tune[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  if (!vexenc::WriteWav16(dir + "/tune.wav", kSampleRate, 1, tune, &why)) {
    std::fprintf(stderr, "make_demo_movie: %s/tune.wav: %s\n", dir.c_str(), why.c_str());
    return 1;
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef VEX_DEMO_MOVIE_ONLY
  if (argc == 3 && std::string(argv[1]) == "--sources") return WriteSources(argv[2]);
#endif
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_movie OUT.vxl | make_demo_movie --sources DIR\n");
    return 2;
  }
  vexw::Palette palette = RainbowPalette();
  std::vector<vexw::Picture> pictures;
  for (uint32_t t = 0; t < kFrames; ++t) pictures.push_back(MakePicture(t, palette));

  // The sound kept ahead of the picture (the lead) travels with frame 0.
  const uint32_t bytesPerSecond = kSampleRate * 2;
  const uint32_t lead = (bytesPerSecond / 4) & ~3u;
  const uint32_t movieBytes = static_cast<uint32_t>(static_cast<uint64_t>(bytesPerSecond) * kPeriod * kFrames / 100000) & ~1u;
  std::vector<uint8_t> tune = MakeTune((lead + movieBytes) / 2);
  std::vector<uint8_t> leadPart(tune.begin(), tune.begin() + lead);
  std::vector<uint8_t> rest(tune.begin() + lead, tune.end());
  auto pieces = vexw::SplitPcmByFrame(rest, bytesPerSecond, kPeriod, kFrames, 2);
  pieces[0].insert(pieces[0].begin(), leadPart.begin(), leadPart.end());

  vexw::EncodeOptions options;
  options.version = 4;
  options.frame_rate = kFrameRate;
  vexw::AudioTrackInput& track = options.tracks[0];
  track.format = vexw::AudioFormatWord(kSampleRate, false, true, true);
  track.lead = lead;
  for (const auto& piece : pieces) {
    std::vector<uint8_t> body;
    if (!vexw::DeltaAudioBody(piece, false, true, &body)) {
      std::fprintf(stderr, "make_demo_movie: cannot code the sound\n");
      return 1;
    }
    track.chunks.emplace_back(std::move(body));
  }

  std::vector<uint8_t> movie;
  std::string error;
  if (!vexw::EncodePictures(pictures, options, &movie, &error)) {
    std::fprintf(stderr, "make_demo_movie: %s\n", error.c_str());
    return 1;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(movie.data(), 1, movie.size(), f) != movie.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_demo_movie: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
