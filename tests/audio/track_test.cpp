// The track layer inside real movies made by the writer: set-up, the per-frame
// sound step with its room, starvation and clock rules, the two clock tests,
// sound off and on, rewinds and close. A scripted driver stands in for the
// device: its service hears everything queued, its position is set by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <numeric>
#include <vector>

#include <vex/chunk_sound.h>
#include <vex/vex.h>

#include "audio/audio_api.h"
#include "audio/audio_track.h"
#include "sound_drivers.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

namespace {

// ---- the scripted driver ----
struct Script {
  // The script is reset in SetUp, so each test starts with a draining service and resumes that
  // succeed.
  bool drain = true;     // the service takes everything queued
  bool failResume = false;
  // heard collects, per track, every byte the service took, in the order it was taken. position is
  // what SPosition reports, set by the tests.
  std::map<AudioTrack*, std::vector<uint8_t>> heard;
  std::map<AudioTrack*, uint32_t> position;
  int services = 0, stops = 0, suspends = 0, opens = 0;
  std::vector<AudioTrack*> open;
} g_script;

// Registers the track for the service and starts its reported position at 0.
bool SOpen(AudioTrack* t) {
  ++g_script.opens;
  g_script.open.push_back(t);
  g_script.heard[t].clear();  // a record may reuse a closed track's address
  g_script.position[t] = 0;
  return true;
}
void SSuspend(AudioTrack*) { ++g_script.suspends; }
bool SResume(AudioTrack*) { return !g_script.failResume; }
uint32_t SPosition(AudioTrack* t) { return g_script.position[t]; }
// Stopping zeroes the position, as a device restarted from its beginning would.
void SStop(AudioTrack* t) {
  ++g_script.stops;
  g_script.position[t] = 0;
}
// After close, the service no longer drains the track. Its heard bytes are kept until the next
// SOpen at the same address.
void SClose(AudioTrack* t) {
  auto& v = g_script.open;
  v.erase(std::remove(v.begin(), v.end(), t), v.end());
}
// When drain is set, moves each open track's queued bytes out of its ring through TakeRingBytes
// and appends them to heard. Tracks are visited in the order they were opened.
void SService() {
  ++g_script.services;
  if (!g_script.drain) return;
  for (AudioTrack* t : g_script.open) {
    uint32_t q = t->QueuedBytes.load();
    if (!q) continue;
    std::vector<uint8_t>& h = g_script.heard[t];
    size_t at = h.size();
    h.resize(at + q);
    TakeRingBytes(t, h.data() + at, q);
  }
}
// Aggregate initialisation, so the functions must appear in the order of the SoundDriver fields.
const SoundDriver kScripted = {SOpen, SSuspend, SResume, SPosition, SStop, SClose, SService};

// ---- movies ----
struct TrackRecipe {
  int track;
  uint32_t format;
  uint32_t lead;
  std::vector<std::optional<std::vector<uint8_t>>> bodies;
};

// Builds all-black 4x4 frames and one audio track per recipe. frameRate is passed through
// unchanged; the tests also use 0 and negative values.
std::vector<uint8_t> Movie(size_t frames, int32_t frameRate, const std::vector<TrackRecipe>& tracks) {
  vexw::Picture pic;
  pic.width = 4;
  pic.height = 4;
  pic.pixels.assign(16, 0);
  pic.palette.fill(0);
  std::vector<vexw::Picture> pictures(frames, pic);
  vexw::EncodeOptions opt;
  opt.frame_rate = frameRate;
  for (const TrackRecipe& t : tracks) {
    opt.tracks[t.track].format = t.format;
    opt.tracks[t.track].lead = t.lead;
    opt.tracks[t.track].chunks = t.bodies;
  }
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, opt, &movie, &error)) << error;
  return movie;
}

// Raw chunk bodies: frame i gets sizes[i] bytes of value (i + 1) (0 = no chunk).
std::vector<std::optional<std::vector<uint8_t>>> RawBodies(const std::vector<uint32_t>& sizes) {
  std::vector<std::optional<std::vector<uint8_t>>> b;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i]) b.push_back(std::vector<uint8_t>(sizes[i], uint8_t(i + 1)));
    else b.push_back(std::nullopt);
  }
  return b;
}

uint32_t Fmt(uint32_t rate, bool stereo, bool wide, bool packed = false, bool transform = false) {
  return vexw::AudioFormatWord(rate, stereo, wide, packed, transform);
}

// SetUp installs the scripted driver on a clean slate. TearDown closes any movie still open and
// then checks that no track is left open, so a test that leaks a track fails.
class TrackTest : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetSoundDrivers();
    g_script = Script();
    ASSERT_TRUE(InstallSoundDriver(&kScripted));
  }
  void TearDown() override {
    for (Vex* v : open_) VexClose(v);
    EXPECT_EQ(OpenTrackCount(), 0u);
    testsupport::ResetSoundDrivers();
    VexSetFrameRateOverride(0);
  }
  // Movies are kept in a deque because push_back on a deque does not move earlier elements. Each
  // opened movie's memory therefore stays where VexOpenMemory saw it.
  Vex* Open(const std::vector<uint8_t>& movie, uint32_t flags) {
    movies_.push_back(movie);
    Vex* v = VexOpenMemory(movies_.back().data(), movies_.back().size(), flags, -1);
    EXPECT_NE(v, nullptr);
    if (v) open_.push_back(v);
    return v;
  }
  void Close(Vex* v) {
    open_.erase(std::remove(open_.begin(), open_.end(), v), open_.end());
    VexClose(v);
  }
  std::vector<uint8_t>& Heard(Vex* v, int t) { return g_script.heard[v->Track[t]]; }

  std::deque<std::vector<uint8_t>> movies_;
  std::vector<Vex*> open_;
};

// Row one: 22050 Hz stereo 16-bit is 88200 bytes per second, and 88200 × 1024 × 10000 / 100000 =
// 9031680. LateOffset is BytesPerSecond × 512, half a second in 1/1024-byte units. A lead of 4003
// gives 4000 lead bytes. Row three's 8192 = 8000 × 1024 × 100 / 100000, so its FramePeriod is 100.
TEST_F(TrackTest, SetUpSizesTheRingAndTheClock) {
  struct Case {
    uint32_t format;
    int32_t frameRate;
    uint32_t lead;
    uint32_t bytesPerFrame, lateOffset, ringSize, leadBytes;
  } cases[] = {
      {Fmt(22050, true, true), 100, 4003, 9031680, 45158400, 106496, 4000},
      {Fmt(11025, false, false), 0, 0, 0, 11025 * 512, 12288, 0},
      {Fmt(8000, false, false), -100, 0, 8192, 8000 * 512, 8192, 0},
  };
  for (const Case& c : cases) {
    Vex* v = Open(Movie(2, c.frameRate, {{0, c.format, c.lead, RawBodies({8, 8})}}), OPEN_TRACK_0);
    ASSERT_TRUE(v);
    AudioTrack* t = v->Track[0];
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(v->MasterTrack, 0);
    EXPECT_TRUE(v->HandleFlags & OPEN_TRACK_0);
    EXPECT_EQ(t->BytesPerFrame, uint32_t(uint64_t(t->BytesPerSecond) * 1024 * v->FramePeriod / 100000));
    EXPECT_EQ(t->BytesPerFrame, c.bytesPerFrame);
    EXPECT_EQ(t->LateOffset, c.lateOffset);
    EXPECT_EQ(t->RingSize, c.ringSize);
    EXPECT_EQ(t->LeadBytes, c.leadBytes);
    EXPECT_EQ(OpenTrackCount(), 1u);
    Close(v);
  }
}

TEST_F(TrackTest, AbsentTracksAndTheMasterTrack) {
  std::vector<uint8_t> m = Movie(2, 100, {{1, Fmt(11025, false, false), 0, RawBodies({8, 8})},
                                          {3, Fmt(11025, false, false), 0, RawBodies({8, 8})},
                                          {4, Fmt(11025, false, false) & ~kAudioPresent, 0, {}}});
  // Track 5's format word is 0 (rate 0, not present) and track 4 lacks the present bit.
  Vex* v = Open(m, OPEN_TRACK_0 << 1 | OPEN_TRACK_0 << 3 | OPEN_TRACK_0 << 4 | OPEN_TRACK_0 << 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->MasterTrack, 1);
  EXPECT_TRUE(v->HandleFlags & OPEN_TRACK_0 << 1);
  EXPECT_TRUE(v->HandleFlags & OPEN_TRACK_0 << 3);
  EXPECT_FALSE(v->HandleFlags & OPEN_TRACK_0 << 4);
  EXPECT_FALSE(v->HandleFlags & OPEN_TRACK_0 << 5);
  EXPECT_EQ(v->Track[4], nullptr);
  EXPECT_EQ(OpenTrackCount(), 2u);
}

TEST_F(TrackTest, RateOverrideScalesThePlayRate) {
  // The halved period doubles the play rate, so a 22050 Hz track plays at 44100.
  VexSetFrameRateOverride(20);  // period 5000 against the file's 10000
  Vex* v = Open(Movie(2, 100, {{0, Fmt(22050, false, true), 0, RawBodies({8, 8})}}),
                OPEN_TRACK_0 | OPEN_RATE_OVERRIDE);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Track[0]->PlayRate, 44100u);
}

TEST_F(TrackTest, MasterWithoutChunkHandlesNoSound) {
  // Frame 1: no chunk for track 1 (the master), one for track 3.
  Vex* v = Open(Movie(3, 100, {{1, Fmt(11025, false, false), 0, RawBodies({100, 0, 100})},
                               {3, Fmt(11025, false, false), 0, RawBodies({200, 200, 200})}}),
                OPEN_TRACK_0 << 1 | OPEN_TRACK_0 << 3);
  ASSERT_TRUE(v);
  // Without draining, QueuedBytes shows exactly what each frame put in the ring.
  g_script.drain = false;
  DecodeFrameAudio(v);
  EXPECT_EQ(v->Track[3]->QueuedBytes.load(), 200u);
  VexAdvanceFrame(v);
  DecodeFrameAudio(v);
  // When the master has no chunk, NoChunk is set and no track's chunk is handled on that frame, so
  // track 3 still holds only frame 0's 200 bytes.
  EXPECT_EQ(v->Track[1]->NoChunk, 1u);
  EXPECT_EQ(v->Track[3]->QueuedBytes.load(), 200u);  // track 3's chunk not handled
  // A position far past any threshold still gives no late verdict on the frame where the master
  // had no chunk.
  g_script.position[v->Track[1]] = 0xFFFFFFF0u;
  EXPECT_FALSE(AudioLate(v));
}

TEST_F(TrackTest, RawSoundWrapsInOrderAndOverflowIsCut) {
  // 12288-byte ring; the device takes nothing, so frame 2 finds 2288 bytes free.
  Vex* v = Open(Movie(3, 0, {{0, Fmt(11025, false, false), 0, RawBodies({5000, 5000, 5000})}}),
                OPEN_TRACK_0);
  ASSERT_TRUE(v);
  g_script.drain = false;
  AudioTrack* t = v->Track[0];
  for (int f = 0; f < 3; ++f) {
    if (f) VexAdvanceFrame(v);
    DecodeFrameAudio(v);
  }
  // 5000 + 5000 + 2288 = 12288 exactly fills the ring, so WritePtr wraps to RingStart. Only the
  // bytes that fit are counted as delivered, and the cut-off chunk counts as one overflow.
  EXPECT_EQ(t->QueuedBytes.load(), 12288u);
  EXPECT_EQ(t->OverflowCount, 1u);
  EXPECT_EQ(t->DeliveredBytes, 12288u);
  EXPECT_EQ(t->WritePtr, t->RingStart);
  // Now with a device that drains: the chunk that passes the ring's end
  // continues at its start, byte for byte.
  g_script.drain = true;
  Vex* w = Open(Movie(4, 0, {{0, Fmt(11025, false, false), 0, RawBodies({5000, 5000, 5000, 5000})}}),
                OPEN_TRACK_0);
  // Draining after every frame keeps room in the ring. Frame 2's chunk starts at offset 10000,
  // writes 2288 bytes to the end, then 2712 at the start.
  for (int f = 0; f < 4; ++f) {
    if (f) VexAdvanceFrame(w);
    DecodeFrameAudio(w);
    SService();
  }
  std::vector<uint8_t> expect;
  for (int f = 0; f < 4; ++f) expect.insert(expect.end(), 5000, uint8_t(f + 1));
  EXPECT_EQ(Heard(w, 0), expect);
  EXPECT_EQ(w->Track[0]->OverflowCount, 0u);
}

TEST_F(TrackTest, StarvationIsPaddedWithSilenceAtMostEverySecondFrame) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    Vex* v = Open(Movie(4, 0, {{0, Fmt(11025, false, wide), 4000, RawBodies({4000, 1000, 1000, 1000})}}),
                  OPEN_TRACK_0);
    ASSERT_TRUE(v);
    AudioTrack* t = v->Track[0];
    DecodeFrameAudio(v);
    // Starved is set by hand, as the driver would when the device runs out of data.
    t->Starved = 1;  // the device ran dry
    VexAdvanceFrame(v);
    DecodeFrameAudio(v);
    EXPECT_EQ(t->SilenceCount, 1u);
    // 3000 bytes of silence go before frame 1's 1000 bytes, so 4000 + 3000 + 1000 = 8000 are
    // delivered and the clock base moves to 3000.
    EXPECT_EQ(t->ClockBase, 3000u);
    EXPECT_EQ(t->DeliveredBytes, 8000u);
    // Silence is the PCM midpoint: 0x80 for unsigned 8-bit, 0 for signed 16-bit.
    const uint8_t silence = wide ? 0 : 0x80;
    std::vector<uint8_t> expect(4000, 1);
    expect.insert(expect.end(), 3000, silence);
    expect.insert(expect.end(), 1000, 2);
    SService();
    EXPECT_EQ(Heard(v, 0), expect);
    // Dry again at once: this starvation is not answered.
    t->Starved = 1;
    VexAdvanceFrame(v);
    DecodeFrameAudio(v);
    EXPECT_EQ(t->SilenceCount, 1u);
    // The unanswered starvation flag is still cleared, so it does not carry over to the next
    // frame.
    EXPECT_EQ(t->Starved.load(), 0u);
    // The frame after that answers again.
    t->Starved = 1;
    VexAdvanceFrame(v);
    DecodeFrameAudio(v);
    EXPECT_EQ(t->SilenceCount, 2u);
    Close(v);
  }
}

TEST_F(TrackTest, DueWithEightBytesOfSlackAndLateAfterHalfASecond) {
  // 11025 bytes per second, period 10000: 1102.5 bytes per frame.
  Vex* v = Open(Movie(3, 100, {{0, Fmt(11025, false, false), 0, RawBodies({1103, 1103, 1103})}}),
                OPEN_TRACK_0);
  ASSERT_TRUE(v);
  AudioTrack* t = v->Track[0];
  DecodeFrameAudio(v);
  EXPECT_EQ(v->AudioWait, 1u);
  // DueOffset holds one frame in 1/1024-byte units: 1102.5 × 1024 = 1128960, a threshold of 1102
  // whole bytes.
  EXPECT_EQ(t->DueOffset, 1128960u);
  g_script.position[t] = 1093;  // 1093 + 8 < 1102
  EXPECT_FALSE(AudioDue(v));
  g_script.position[t] = 1094;
  // 1094 + 8 = 1102 reaches the threshold. A true result also clears AudioWait.
  EXPECT_TRUE(AudioDue(v));
  EXPECT_EQ(v->AudioWait, 0u);
  // Late at ClockBase + LateOffset / 1024 = (5644800 + 1128960) / 1024 = 6615.
  g_script.position[t] = 6614;
  EXPECT_FALSE(AudioLate(v));
  g_script.position[t] = 6615;
  // AudioWait is set again to show that a late verdict clears it too.
  v->AudioWait = 1;
  EXPECT_TRUE(AudioLate(v));
  EXPECT_EQ(v->AudioWait, 0u);
}

TEST_F(TrackTest, ClockRebasesWithoutMovingThresholdsAndResynchronises) {
  // 44100 Hz 16-bit stereo at period 10000: 17640 bytes per frame.
  std::vector<uint32_t> sizes(20, 17640);
  Vex* v = Open(Movie(20, 100, {{0, Fmt(44100, true, true), 0, RawBodies(sizes)}}), OPEN_TRACK_0);
  ASSERT_TRUE(v);
  AudioTrack* t = v->Track[0];
  uint64_t dueBefore = 0;
  for (int f = 0; f < 16; ++f) {
    if (f) VexAdvanceFrame(v);
    // Records the due position before the frame is decoded. After the last frame it is compared
    // with the position one frame on.
    dueBefore = uint64_t(t->ClockBase) + t->DueOffset / 1024;
    DecodeFrameAudio(v);
    SService();
  }
  // 16 frames: 282240 bytes due; one re-basing of 256000 bytes happened.
  EXPECT_EQ(t->ClockBase, 256000u);
  EXPECT_EQ(uint64_t(t->ClockBase) + t->DueOffset / 1024, dueBefore + 17640);
  // The late point is everything delivered plus half a second: 176400 / 2 = 88200.
  EXPECT_EQ(uint64_t(t->ClockBase) + t->LateOffset / 1024, 282240u + 88200u);
  // A frame that brings less sound than is due moves the clock to what was delivered.
  Vex* w = Open(Movie(2, 100, {{0, Fmt(44100, true, true), 0, RawBodies({1000, 1000})}}), OPEN_TRACK_0);
  DecodeFrameAudio(w);
  // Delivering 1000 bytes against 17640 due leaves DueOffset at 0 and moves ClockBase to the 1000
  // delivered.
  EXPECT_EQ(w->Track[0]->DueOffset, 0u);
  EXPECT_EQ(w->Track[0]->ClockBase, 1000u);
}

TEST_F(TrackTest, SoundOffAndOnReplaysTheLeadOrQueuesSilence) {
  std::vector<uint32_t> sizes(16, 1000);
  std::vector<uint8_t> m = Movie(16, 0, {{0, Fmt(11025, false, false), 4000, RawBodies(sizes)}});
  struct Case {
    const char* name;
    int offAt, onAt, on;
    uint8_t fill;  // 0 = replay of frames offAt-4 .. offAt-1
    bool requeued;
  } cases[] = {{"same frame", 10, 10, 1, 0, true},
               {"later frame", 10, 12, 1, 0x80, true},
               {"negative on", 10, 10, -1, 0x80, true},
               {"frame 0", 0, 0, 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vex* v = Open(m, OPEN_TRACK_0);
    ASSERT_TRUE(v);
    AudioTrack* t = v->Track[0];
    for (int f = 0; f < c.offAt; ++f) {
      VexDecodeFrame(v);
      VexAdvanceFrame(v);
    }
    // Turning sound off suspends the driver once and empties the queue. Turning it off again
    // succeeds without suspending a second time.
    EXPECT_EQ(VexSoundEnable(v, 0), 1);
    EXPECT_EQ(t->QueuedBytes.load(), 0u);
    EXPECT_EQ(VexSoundEnable(v, 0), 1);  // already off: nothing more
    EXPECT_EQ(g_script.suspends, 1);
    for (int f = c.offAt; f < c.onAt; ++f) {
      VexDecodeFrame(v);  // no sound handled while off
      VexAdvanceFrame(v);
    }
    size_t before = Heard(v, 0).size();
    const uint32_t delivered = t->DeliveredBytes;
    // The device position at resume becomes the new ClockBase.
    g_script.position[t] = 777;
    EXPECT_EQ(VexSoundEnable(v, c.on), 1);
    EXPECT_EQ(v->SoundOff, 0u);
    std::vector<uint8_t> requeued(Heard(v, 0).begin() + before, Heard(v, 0).end());
    if (!c.requeued) {
      EXPECT_TRUE(requeued.empty());
    } else {
      ASSERT_EQ(requeued.size(), 4000u);
      EXPECT_EQ(t->ClockBase, 777u);
      EXPECT_EQ(t->DeliveredBytes, delivered + 4000);
      for (size_t i = 0; i < 4000; ++i) {
        // For offAt 10 the replay is 1000 bytes each of values 7, 8, 9, 10, since frame k's bytes
        // have value k + 1.
        uint8_t want = c.fill ? c.fill : uint8_t(c.offAt - 4 + i / 1000 + 1);
        ASSERT_EQ(requeued[i], want) << i;
      }
    }
    Close(v);
    // g_script persists across cases, so the suspend count is reset for the next case's check.
    g_script.suspends = 0;
  }
}

TEST_F(TrackTest, FailedResumeLeavesSoundOffForALaterTry) {
  Vex* v = Open(Movie(3, 0, {{0, Fmt(11025, false, false), 0, RawBodies({10, 10, 10})}}), OPEN_TRACK_0);
  ASSERT_TRUE(v);
  EXPECT_EQ(VexSoundEnable(v, 0), 1);
  g_script.failResume = true;
  // A failed resume returns 0 and leaves SoundOff set, so a later call can try again.
  EXPECT_EQ(VexSoundEnable(v, 1), 0);
  EXPECT_EQ(v->SoundOff, 1u);
  g_script.failResume = false;
  EXPECT_EQ(VexSoundEnable(v, 1), 1);
  EXPECT_EQ(v->SoundOff, 0u);
  // A null movie returns 0.
  EXPECT_EQ(VexSoundEnable(nullptr, 1), 0);
}

TEST_F(TrackTest, RewindResetsOnlyWhenTheMovieOwnsEveryOpenTrack) {
  std::vector<uint8_t> m = Movie(2, 0, {{0, Fmt(11025, false, false), 0, RawBodies({100, 100})}});
  Vex* a = Open(m, OPEN_TRACK_0);
  Vex* b = Open(m, OPEN_TRACK_0);
  ASSERT_TRUE(a && b);
  for (int pass = 0; pass < 2; ++pass) {
    VexDecodeFrame(a);
    VexAdvanceFrame(a);
    VexDecodeFrame(a);
    VexAdvanceFrame(a);  // past the last frame: rewind to frame 0
    EXPECT_EQ(a->FrameNumber, 0u);
    if (pass == 0) {
      // While b still has a track open, a's rewind neither stops the driver nor resets its
      // counters.
      EXPECT_EQ(a->Track[0]->DeliveredBytes, 200u) << "another movie has tracks open";
      EXPECT_EQ(g_script.stops, 0);
      Close(b);
    } else {
      EXPECT_EQ(a->Track[0]->DeliveredBytes, 0u);
      EXPECT_EQ(a->Track[0]->ClockBase, 0u);
      EXPECT_EQ(a->Track[0]->QueuedBytes.load(), 0u);
      // With every open track owned by a, the rewind stops the driver once and zeroes the
      // delivered, queued and clock counts.
      EXPECT_EQ(g_script.stops, 1);
    }
  }
}

TEST_F(TrackTest, PackedTracksDecodeIntoTheRing) {
  // A delta track and a transform track in one movie; what the device hears
  // is what the export decoder makes of the same chunks.
  std::vector<uint8_t> pcm16;
  std::vector<int16_t> samples;
  for (int i = 0; i < 22050; ++i) {
    int16_t s = int16_t(8000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
    samples.push_back(s);
    pcm16.push_back(uint8_t(s));
    pcm16.push_back(uint8_t(uint16_t(s) >> 8));
  }
  auto pieces = vexw::SplitPcmByFrame(pcm16, 44100, 10000, 10, 2);
  std::vector<std::optional<std::vector<uint8_t>>> delta;
  for (const auto& p : pieces) {
    std::vector<uint8_t> body;
    ASSERT_TRUE(vexw::DeltaAudioBody(p, false, true, &body));
    delta.push_back(body);
  }
  auto transform = vexw::TransformAudioBodies(samples, 22050, 1, 10000, 10);
  const uint32_t fd = Fmt(22050, false, true, true), ft = Fmt(22050, false, true, true, true);
  std::vector<uint8_t> m = Movie(10, 100, {{0, fd, 0, delta}, {2, ft, 0, transform}});
  Vex* v = Open(m, OPEN_TRACK_0 | OPEN_TRACK_0 << 2);
  ASSERT_TRUE(v);
  for (int f = 0; f < 10; ++f) {
    if (f) VexAdvanceFrame(v);
    DecodeFrameAudio(v);
    SService();
  }
  // The delta track must reach the device byte for byte as the source samples.
  EXPECT_EQ(Heard(v, 0), pcm16);
  std::vector<uint8_t> expect;
  // Opened with no tracks, so the chunks are read only through AudioChunk and decoded by the
  // public chunk decoder for comparison.
  Vex* r = Open(m, 0);
  VexChunkSound* ref = VexChunkSoundOpen(r, 2);
  ASSERT_TRUE(ref);
  EXPECT_EQ(VexChunkSoundBits(ref), 16u);
  for (int f = 0; f < 10; ++f) {
    if (f) VexAdvanceFrame(r);
    const uint8_t* pcm = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(VexChunkSoundDecode(ref, r->AudioChunk[2], r->AudioChunkBytes[2], &pcm, &bytes), 0u) << f;
    expect.insert(expect.end(), pcm, pcm + bytes);
  }
  VexChunkSoundClose(ref);
  EXPECT_EQ(Heard(v, 2), expect);
  EXPECT_GE(expect.size(), pcm16.size());
}

// The public chunk decoder outside playback: each chunk's sound in the
// track's format, and the damage of each chunk reported on its own.
TEST_F(TrackTest, ChunkSoundReportsEachChunksDamage) {
  std::vector<uint8_t> pcm16;
  for (int i = 0; i < 4410; ++i) {
    const int16_t s = int16_t(9000 * std::sin(i * 0.07));
    pcm16.push_back(uint8_t(s));
    pcm16.push_back(uint8_t(uint16_t(s) >> 8));
  }
  std::vector<uint8_t> good;
  ASSERT_TRUE(vexw::DeltaAudioBody(pcm16, false, true, &good));
  // Keeps two thirds of the body, so the decoder runs out of input partway.
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
  std::vector<uint8_t> huge = good;  // claims far more than a frame can play
  huge[0] = huge[1] = huge[2] = 0xFF;
  huge[3] = 0x00;
  const std::vector<uint8_t> raw = {0x10, 0x80, 0xF0};
  const uint32_t fd = Fmt(22050, false, true, true), fr = Fmt(11025, false, false);
  std::vector<uint8_t> m = Movie(4, 100, {{0, fd, 0, {good, cut, huge, std::nullopt}}, {1, fr, 0, {raw, raw, raw, raw}}});
  Vex* v = Open(m, 0);
  ASSERT_TRUE(v);
  VexChunkSound* delta = VexChunkSoundOpen(v, 0);
  VexChunkSound* plain = VexChunkSoundOpen(v, 1);
  ASSERT_TRUE(delta && plain);
  EXPECT_EQ(VexChunkSoundOpen(v, 2), nullptr) << "an absent track";
  EXPECT_EQ(VexChunkSoundOpen(v, 7), nullptr);
  // Format word 0 has no present bit, so no decoder is made.
  EXPECT_EQ(VexChunkSoundOpenFormat(0), nullptr);
  EXPECT_EQ(VexChunkSoundRate(plain), 11025u);
  EXPECT_EQ(VexChunkSoundChannels(plain), 1u);
  EXPECT_EQ(VexChunkSoundBits(plain), 8u);

  struct Want {
    uint32_t damage;
    size_t bytes;
  } const want[4] = {{0, pcm16.size()}, {VEX_DAMAGE_SOUND_DATA, pcm16.size()}, {VEX_DAMAGE_SOUND_CUT, 0}, {0, 0}};
  for (int f = 0; f < 4; ++f) {
    if (f) VexAdvanceFrame(v);
    const uint8_t* pcm = nullptr;
    size_t bytes = 0;
    const uint32_t damage = VexChunkSoundDecode(delta, v->AudioChunk[0], v->AudioChunkBytes[0], &pcm, &bytes);
    // Where damage is expected, only that flag is required and other flags are tolerated. Where
    // none is expected, the result must be exactly 0.
    EXPECT_EQ(damage & want[f].damage, want[f].damage) << "frame " << f;
    if (want[f].damage == 0) EXPECT_EQ(damage, 0u) << "frame " << f;
    if (f == 2) {
      EXPECT_GT(bytes, 0u);
      EXPECT_LT(bytes, 16u << 20) << "the claim is cut to what the track can play";
    } else {
      EXPECT_EQ(bytes, want[f].bytes) << "frame " << f;
    }
    if (f == 0) EXPECT_TRUE(std::equal(pcm16.begin(), pcm16.end(), pcm));
    // The raw 8-bit track passes its three bytes through unchanged on every frame.
    EXPECT_EQ(VexChunkSoundDecode(plain, v->AudioChunk[1], v->AudioChunkBytes[1], &pcm, &bytes), 0u);
    EXPECT_EQ(std::vector<uint8_t>(pcm, pcm + bytes), raw);
  }
  VexChunkSoundClose(delta);
  VexChunkSoundClose(plain);
  const uint8_t* pcm = &raw[0];
  size_t bytes = 5;
  // A null decoder returns 0 and clears both outputs, even though they were preset to non-empty
  // values.
  EXPECT_EQ(VexChunkSoundDecode(nullptr, raw.data(), 3, &pcm, &bytes), 0u);
  EXPECT_EQ(pcm, nullptr);
  EXPECT_EQ(bytes, 0u);
  VexChunkSoundClose(nullptr);
}

}  // namespace
