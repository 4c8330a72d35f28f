// The player with the default (queued-buffer) sound driver on SDL's "disk"
// audio driver, which writes what would be heard to a file at a pace set by
// SDL_DISKAUDIODELAY: a device a few per cent slower or faster than its
// nominal rate. The picture follows what the device has played, so the movie
// ends when its sound has been heard: the capture holds every sample of the
// track, in order, up to the last.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player_test_util.h"
#include "test_files.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

namespace {

#ifdef VEXPLY_PATH
// 16-bit mono samples that are never 0, so the device's silence is told apart.
std::vector<uint8_t> TrackSound(size_t samples) {
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v = int16_t(300 + (i * 53) % 7000);
    if (i & 1) v = int16_t(-v);
    pcm.push_back(uint8_t(v));
    pcm.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return pcm;
}

std::string SoundMovie(const std::string& path, const std::vector<uint8_t>& pcm, size_t frames) {
  auto pieces = vexw::SplitPcmByFrame(pcm, 22050, 10000, frames, 2);  // 11025 Hz, 16-bit mono, 10 frames/s
  vexw::EncodeOptions opt;
  opt.frame_rate = 100;
  opt.tracks[0].format = vexw::AudioFormatWord(11025, false, true, true);
  opt.tracks[0].lead = 4410;  // a fifth of a second
  for (auto& p : pieces) {
    std::vector<uint8_t> body;
    EXPECT_TRUE(vexw::DeltaAudioBody(p, false, true, &body));
    opt.tracks[0].chunks.push_back(body);
  }
  vexw::Picture pic;
  pic.width = 32;
  pic.height = 16;
  pic.pixels.assign(32 * 16, 1);
  pic.palette.fill(90);
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(std::vector<vexw::Picture>(frames, pic), opt, &movie, &error)) << error;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), movie.size());
  return path;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return s;
}

TEST(SoundEnd, DefaultDriverPlaysEverySampleOnASlowOrFastDevice) {
  vextest::TempDir temp("vex_soundend");
  const std::string& dir = temp.path();
  const size_t frames = 30;  // three seconds
  const std::vector<uint8_t> pcm = TrackSound(11025 * frames / 10);
  std::string movie = SoundMovie(dir + "/tone.vxl", pcm, frames);
  // The device takes 256 samples (23.2 ms at 11025 Hz) per pass and then
  // waits this many milliseconds: 25 is 7.7% slow, 22 is 5.5% fast.
  for (const char* delay : {"25", "22"}) {
    SCOPED_TRACE(std::string("SDL_DISKAUDIODELAY=") + delay);
    std::string capture = dir + "/heard.raw";
    std::remove(capture.c_str());
    std::string cmd = std::string("env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=") + capture +
                      " SDL_DISKAUDIODELAY=" + delay + " " + VEXPLY_PATH + " '" + CommandName(movie) + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(capture, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    ASSERT_FALSE(bytes.empty()) << "the disk audio driver wrote nothing";
    std::vector<int16_t> want = Samples(pcm);
    std::vector<int16_t> sound;
    for (int16_t v : Samples(bytes))
      if (v != 0) sound.push_back(v);
    size_t same = 0;
    while (same < sound.size() && same < want.size() && sound[same] == want[same]) ++same;
    EXPECT_EQ(same, want.size()) << "heard " << sound.size() << " of " << want.size()
                                 << " samples; the first " << same << " in order";
    EXPECT_EQ(sound.size(), want.size());
  }
}
#endif

}  // namespace
