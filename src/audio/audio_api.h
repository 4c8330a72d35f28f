// What the movie layer calls in the sound subsystem.
#pragma once

#include <cstdint>

struct Vex;

// Opens sound track t of the movie into vex->Track[t] (record already
// allocated and zeroed by the caller). filePeriod and effectivePeriod are the
// movie's frame periods (10 us units) before and after a rate override.
bool OpenAudioTrack(Vex* vex, int t, uint32_t filePeriod, uint32_t effectivePeriod);
// Hands the current frame's sound chunks to the open tracks; returns the
// VEX_DAMAGE_* bits of what was wrong with them (0 when nothing was).
uint32_t DecodeFrameAudio(Vex* vex);
// True when the sound has already played past the current frame.
bool AudioLate(Vex* vex);
// True when the sound has reached the next frame.
bool AudioDue(Vex* vex);
// Whole milliseconds, at the master track's rate, before AudioDue can become
// true; 0 when it may be true now.
uint32_t AudioDueInMs(Vex* vex);
// Restarts the tracks when the movie rewinds to frame 0.
void ResetAudioTracks(Vex* vex);
// Closes and frees every track of the movie (VexClose).
void CloseAudioTracks(Vex* vex);
// Runs the sound driver's service routine when any track is open in the
// process (the stream reader calls this between long reads).
void ServiceSoundIfOpen();
// While one lives on a thread, ServiceSoundIfOpen does nothing there: code
// that opens no track of its own (the embedder's decoder) must not run the
// sound driver of another movie from its thread.
class SoundServiceOff {
 public:
  SoundServiceOff();
  ~SoundServiceOff();
  SoundServiceOff(const SoundServiceOff&) = delete;
  SoundServiceOff& operator=(const SoundServiceOff&) = delete;

 private:
  bool saved_;
};
// Size of the AudioTrack record the movie layer allocates per track.
uint32_t AudioTrackRecordSize();
