// A long run: 100,000 frames of a looping movie with a sound track, played the
// way the player's loop plays it (decode, rectangles, advance, wait in 1 ms
// sleeps until the frame is due) on the dummy backend's driven clock, whose
// looping sound device moves its play cursor as that clock moves. Memory in use must
// stay flat, and the sound clock and the frame clock must not drift apart.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "audio/audio_track.h"
#include "platform/audio_device.h"
#include "platform/dummy/control.h"
#include "platform/platform.h"
#include "sound_drivers.h"
#include "writer/audio_encoder.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kRate = 8000;           // 8-bit mono: bytes per second
constexpr int32_t kFrameMs = 40;           // 25 frames per second
constexpr uint32_t kBytesPerFrame = kRate * kFrameMs / 1000;  // 320
constexpr uint32_t kPictures = 10;
constexpr uint32_t kLead = kRate / 2;

// Bytes the looping device has played: its cursor's whole way round.
uint64_t Played() { return dummyplatform::LoopState(0).played; }

// Ten pictures and a ring frame. Frame 0 carries the lead (half a second of
// sound ahead of the picture, enough to keep the looping buffer from running
// dry) and one frame's sound; every later frame, the ring frame included,
// carries exactly one frame's sound, so the lead is kept however long it loops.
std::vector<uint8_t> LoopingMovie() {
  std::vector<vexw::Picture> pictures(kPictures);
  for (uint32_t f = 0; f < kPictures; ++f) {
    vexw::Picture& p = pictures[f];
    p.width = p.height = 16;
    p.pixels.assign(256, 3);
    for (uint32_t y = 0; y < 16; ++y) p.pixels[y * 16 + (f + y) % 16] = uint8_t(10 + f);
    for (int i = 0; i < 768; ++i) p.palette[i] = uint8_t(i * 7 + f * (i < 30));
  }
  std::vector<vexw::FrameRuns> runs;
  for (uint32_t f = 0; f < kPictures; ++f) runs.push_back(vexw::PictureRuns(2, pictures[f], f ? &pictures[f - 1] : nullptr));
  runs.push_back(vexw::PictureRuns(2, pictures[0], &pictures.back()));
  vexw::EncodedVideo video;
  std::string error;
  EXPECT_TRUE(vexw::EncodeVideo(2, runs, &video, &error)) << error;

  vexw::MovieDesc d;
  d.width = d.height = 16;
  d.frame_count = kPictures;
  d.frame_rate = kFrameMs;
  d.header_flags = vexw::kFlagRingFrame;
  d.audio_format[0] = vexw::AudioFormatWord(kRate, false, false, true);
  d.audio_lead[0] = kLead;
  std::vector<vexw::FrameParts> frames(runs.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i == 0 || i == 3) {
      frames[i].palette_chunk = vexw::MakePaletteChunk(
          vexw::PaletteCodes(i ? pictures[2].palette : vexw::Palette{}, pictures[i].palette));
    }
    std::vector<uint8_t> pcm(kBytesPerFrame + (i == 0 ? kLead : 0));
    for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t(128 + ((k / 20 + i) % 2 ? 30 : -30));
    std::vector<uint8_t> body;
    EXPECT_TRUE(vexw::DeltaAudioBody(pcm, false, false, &body));
    frames[i].audio[0] = body;
    frames[i].video = video.frames[i];
  }
  return vexw::AssembleMovie(d, video.MakeTreeBlock(), frames);
}

TEST(LongRun, HundredThousandFramesKeepMemoryFlatAndSoundInStep) {
  testsupport::ResetSoundDrivers();
  dummyplatform::Reset();
  SetAudioDeviceSystem(PlatformAudioDeviceSystem());
  dummyplatform::UseDrivenClock(5000);
  ASSERT_TRUE(SelectDirectSound());

  std::vector<uint8_t> movie = LoopingMovie();
  Vex* v = VexOpenMemory(movie.data(), movie.size(), OPEN_TRACK_0, -1);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->MasterTrack, 0);
  std::vector<uint8_t> pixels(16 * 16);
  VexSetDecodeTarget(v, 0, 0, 16, 16, pixels.data(), TARGET_8BIT);
  const SoundDriver* driver = SelectedSoundDriver();

  constexpr uint32_t kFrames = 100000;
  constexpr uint32_t kWarmUp = 1000;
  uint32_t memory = 0, peak = 0;
  int64_t firstGap = 0;
  uint32_t startMs = 0;
  int64_t widestDrift = 0;
  uint32_t skipped = 0;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    skipped += VexDecodeFrame(v) ? 1 : 0;
    while (VexNextChangedRect(v, 0)) {
    }
    if (frame == kWarmUp) {
      memory = v->MemoryInUse;
      peak = v->PeakMemory;
      firstGap = int64_t(Played()) - int64_t(uint64_t(frame) * kBytesPerFrame);
      startMs = ClockMs();
    }
    if (frame > kWarmUp && frame % 5000 == 0) {
      ASSERT_EQ(v->MemoryInUse, memory) << "frame " << frame;
      ASSERT_EQ(v->PeakMemory, peak) << "frame " << frame;
      // Sound played against pictures shown: the gap between them is the
      // lead the track keeps queued, and it must not grow or shrink.
      const int64_t gap = int64_t(Played()) - int64_t(uint64_t(frame) * kBytesPerFrame);
      const int64_t drift = gap - firstGap;
      widestDrift = std::max(widestDrift, drift < 0 ? -drift : drift);
      ASSERT_LE(drift < 0 ? -drift : drift, int64_t(2 * kBytesPerFrame)) << "frame " << frame;
      // The driver's own position agrees with what the device played.
      const uint32_t position = driver->DriverPosition(v->Track[0]);
      ASSERT_LE(uint32_t(Played()) - position + kBytesPerFrame, 3 * kBytesPerFrame) << "frame " << frame;
      // And the frame clock keeps to the movie's rate in fake wall time.
      const int64_t ms = int64_t(ClockMs() - startMs);
      const int64_t due = int64_t(frame - kWarmUp) * kFrameMs;
      ASSERT_LE(std::abs(ms - due), 3 * kFrameMs) << "frame " << frame;
    }
    VexAdvanceFrame(v);
    for (int guard = 0; VexShouldWait(v); ++guard) {
      ASSERT_LT(guard, 10000) << "frame " << frame << " never became due";
      SleepMs(1);
    }
  }
  VexSummary summary;
  VexGetSummary(v, &summary);
  EXPECT_EQ(summary.FramesDecoded, kFrames);
  EXPECT_EQ(summary.SoundLate, 0u);  // the sound never ran dry
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(v->Track[0]->OverflowCount, 0u);
  RecordProperty("widest_drift_bytes", std::to_string(widestDrift));
  VexClose(v);
  EXPECT_EQ(OpenTrackCount(), 0u);
  dummyplatform::UseRealClock();
  SetAudioDeviceSystem(nullptr);
  testsupport::ResetSoundDrivers();
  dummyplatform::Reset();
}

}  // namespace
