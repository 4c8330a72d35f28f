// End to end through SDL's "disk" audio driver, which writes what would be
// heard to a file: a writer-made movie with a delta track is played the way
// the player plays it, with each driver, and the capture must hold every
// sample of the track in order, with silence only where the device ran dry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <vex/vex.h>

#include "audio/audio_track.h"
#include "platform/audio_device.h"
#include "platform/platform.h"
#include "sound_drivers.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

namespace {

// 16-bit mono samples that are never 0, so silence (0) is told apart.
std::vector<uint8_t> TrackSound(size_t samples) {
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < samples; ++i) {
    int16_t v = int16_t(500 + (i * 37) % 6000);
    if (i & 1) v = int16_t(-v);
    pcm.push_back(uint8_t(v));
    pcm.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return pcm;
}

std::vector<uint8_t> DeltaMovie(const std::vector<uint8_t>& pcm, size_t frames) {
  auto pieces = vexw::SplitPcmByFrame(pcm, 22050, 10000, frames, 2);  // 11025 Hz, 16-bit mono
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
  pic.width = pic.height = 4;
  pic.pixels.assign(16, 0);
  pic.palette.fill(0);
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(std::vector<vexw::Picture>(frames, pic), opt, &movie, &error)) << error;
  return movie;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return s;
}

class SdlPlayback : public testing::TestWithParam<bool> {};

TEST_P(SdlPlayback, CaptureHoldsEveryTrackSampleInOrder) {
  const bool looping = GetParam();
  const std::string capture = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                              "/vex_capture_" + std::to_string(getpid()) + (looping ? "_loop" : "_wave");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  AudioDeviceSystem* system = PlatformAudioDeviceSystem();
  if (!system) GTEST_SKIP() << "SDL has no disk audio driver here";
  SetAudioDeviceSystem(system);
  testsupport::ResetSoundDrivers();
  if (looping) {
    ASSERT_TRUE(SelectDirectSound());
  }

  const size_t frames = 12;  // 1.2 seconds
  const std::vector<uint8_t> pcm = TrackSound(11025 * frames / 10);
  std::vector<uint8_t> movie = DeltaMovie(pcm, frames);
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_TRACK_0, -1);
  ASSERT_NE(vex, nullptr);
  ASSERT_EQ(vex->MasterTrack, 0) << "the track did not open on the disk device";
  const uint32_t start = ClockMs();
  for (uint32_t f = 0; f < vex->FrameCount; ++f) {
    VexDecodeFrame(vex);
    // Advancing past the last frame would rewind, and a rewind drops what is queued.
    if (f + 1 < vex->FrameCount) VexAdvanceFrame(vex);
    while (VexShouldWait(vex) && ClockMs() - start < 10000) SleepMs(1);
  }
  // Let the device play out what is queued.
  AudioTrack* t = vex->Track[0];
  const SoundDriver* d = SelectedSoundDriver();
  while (d->DriverPosition(t) < t->DeliveredBytes && ClockMs() - start < 10000) SleepMs(5);
  SleepMs(300);
  VexClose(vex);
  SetAudioDeviceSystem(nullptr);
  testsupport::ResetSoundDrivers();

  std::ifstream f(capture, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  std::remove(capture.c_str());
  std::vector<int16_t> heard = Samples(bytes);
  std::vector<int16_t> want = Samples(pcm);
  std::vector<int16_t> sound;
  for (int16_t v : heard)
    if (v != 0) sound.push_back(v);
  size_t same = 0;
  while (same < sound.size() && same < want.size() && sound[same] == want[same]) ++same;
  ASSERT_EQ(sound.size(), want.size()) << "captured " << heard.size() << " samples, first "
                                       << same << " in order";
  EXPECT_EQ(sound, want);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SdlPlayback, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("LoopingBuffer") : std::string("QueuedBuffers");
                         });

}  // namespace
