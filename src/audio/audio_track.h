// One open sound track: its ring buffer, its audio clock and the sound
// driver's per-track state; and the process-wide sound driver table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class QueuedAudioOutput;
class LoopingAudioOutput;
struct WaveHeader;
struct TransformState;
struct Vex;

// Fields of the queued-buffer (wave-output) driver.
struct WaveTrackState {
  QueuedAudioOutput* Device;
  uint32_t BufferSize;  // D: a quarter second, a multiple of 4096
  uint32_t PlayedBase;  // bytes of completed batches
  WaveHeader* FirstHeader;
  WaveHeader* SecondHeader;
  uint8_t* HeaderBlock;  // 2 x D + 64 bytes holding both headers and their data
  uint32_t BatchStart;   // ms; 0 = no batch yet
  uint32_t BatchDuration;
  uint32_t BatchBytes;
  uint32_t HighestPosition;  // positions are never reported going back
  uint32_t DeviceBase;       // bytes played on devices since closed (suspend, resume)
  uint32_t DeviceCounts;     // the device reports what it has played
};

// Fields of the looping-buffer (direct-sound) driver.
struct LoopTrackState {
  uint32_t BufferSize;  // B: half a second, a multiple of 4096
  LoopingAudioOutput* Buffer;
  uint32_t WriteOffset;
  uint32_t Stopped;
  uint32_t TotalWritten;
  uint32_t FreeBytes;
  uint32_t LastPlayCursor;
  uint32_t SilencePending;  // a SilenceRegion is pending
  uint32_t SilenceStart;
  uint32_t SilenceEnd;
  uint32_t LastRawPosition;
  uint32_t LastRawTime;
  uint32_t HighestPosition;
  uint32_t CapabilityFlags;
};

struct AudioTrack {
  uint8_t* RingStart;
  uint8_t* RingEnd;
  uint8_t* ReadPtr;   // the driver's side
  uint8_t* WritePtr;  // the decoding side
  // Changed by both sides, and by the looping driver from its own thread: every
  // change is one atomic read-modify-write.
  std::atomic<uint32_t> QueuedBytes;
  uint32_t BytesPerSecond;
  uint32_t RingSize;
  uint32_t BytesPerFrame;  // 1/1024 byte
  uint32_t DueOffset;      // 1/1024 byte
  uint32_t ClockBase;      // bytes
  uint32_t LateOffset;     // 1/1024 byte
  uint32_t DeliveredBytes;
  uint32_t OverflowCount;
  uint32_t SilenceCount;
  uint32_t LeadBytes;
  AudioTrack* DriverLink;
  struct TransformState* TransformState;  // transform-coded tracks only
  WaveTrackState Wave;
  uint32_t PlayRate;
  uint32_t NoChunk;
  uint32_t Is16Bit;
  uint32_t IsStereo;
  std::atomic<uint32_t> Starved;
  uint32_t StarvedHandled;
  LoopTrackState Loop;
  Vex* Movie;  // the movie that owns the track (for its memory count)
  uint32_t ChunkLimit;  // most bytes one packed chunk may unpack to (ChunkSoundLimit)
};

// The most sound one packed chunk may unpack to: what the track plays in two
// frame periods and a second more (the ring's own size), plus the lead it keeps
// queued (counted up to another second); never more than 16 MiB. A chunk is
// one frame's sound, so a size word beyond this is damage; the excess is cut
// rather than decoded into memory and time nobody can play. An untimed movie
// (period 0) still gets the second and the lead.
uint32_t ChunkSoundLimit(uint32_t bytesPerSecond, uint32_t framePeriod, uint32_t lead);

inline uint8_t SilenceByte(const AudioTrack* track) { return track->Is16Bit ? 0x00 : 0x80; }

// The process-wide table of sound-output routines; empty until a driver is
// selected, then fixed for the life of the process.
struct SoundDriver {
  bool (*DriverOpen)(AudioTrack* track);
  void (*DriverSuspend)(AudioTrack* track);
  bool (*DriverResume)(AudioTrack* track);
  uint32_t (*DriverPosition)(AudioTrack* track);
  void (*DriverStop)(AudioTrack* track);
  void (*DriverClose)(AudioTrack* track);
  void (*DriverService)();
};

// The selected driver, or null.
const SoundDriver* SelectedSoundDriver();
// Installs the driver when none is selected yet; false when one already was.
bool InstallSoundDriver(const SoundDriver* driver);
const SoundDriver* WaveOutDriverTable();
const SoundDriver* DirectSoundDriverTable();

// One lock for everything that touches the rings and the devices from the
// driver side: the looping driver's service holds it for its whole run, and
// the player-thread routines that move ReadPtr or release buffers hold it too.
std::recursive_mutex& SoundLock();

// Open tracks of all movies together.
uint32_t OpenTrackCount();

// Selection entry points (the player's command line and display set-up).
void SelectWaveOut();
bool SelectDirectSound();
void SetDirectSoundWindow(uintptr_t window);

// Copies n ring bytes from ReadPtr into dest, wrapping, and takes them off
// QueuedBytes. The driver side of the ring.
void TakeRingBytes(AudioTrack* track, uint8_t* dest, uint32_t n);
