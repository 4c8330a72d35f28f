// The process-wide sound driver table: chosen once, never changed.
#include <cstring>

#include "audio/audio_track.h"
#include "audio/sound_driver_internal.h"

SoundDriverState g_soundDrivers;

namespace {
// Refers to the field in the shared record rather than keeping a copy.
std::atomic<const SoundDriver*>& g_driver = g_soundDrivers.Driver;
}  // namespace

const SoundDriver* SelectedSoundDriver() { return g_driver.load(std::memory_order_acquire); }

// The compare-exchange succeeds only from null, so the first install wins. Every later call
// returns false and leaves the table as it was.
bool InstallSoundDriver(const SoundDriver* driver) {
  const SoundDriver* none = nullptr;
  return g_driver.compare_exchange_strong(none, driver, std::memory_order_acq_rel);
}

std::recursive_mutex& SoundLock() {
  static std::recursive_mutex lock;
  return lock;
}

void SelectWaveOut() { InstallSoundDriver(WaveOutDriverTable()); }

bool SelectDirectSound() {
  // The looping-buffer device layer is part of the program, so it is always
  // there to be chosen.
  InstallSoundDriver(DirectSoundDriverTable());
  // This is false when another table, such as the wave-out one, was installed first.
  return SelectedSoundDriver() == DirectSoundDriverTable();
}

// Copies in spans that wrap at RingEnd. With a 100-byte ring, ReadPtr at offset 90 and n = 20, it
// copies 10 bytes, wraps, then copies 10 more, leaving ReadPtr at offset 10. QueuedBytes drops
// only after ReadPtr has moved.
void TakeRingBytes(AudioTrack* track, uint8_t* dest, uint32_t n) {
  uint8_t* r = track->ReadPtr;
  uint32_t left = n;
  while (left) {
    uint32_t span = uint32_t(track->RingEnd - r);
    if (span > left) span = left;
    std::memcpy(dest, r, span);
    dest += span;
    r += span;
    left -= span;
    if (r == track->RingEnd) r = track->RingStart;
  }
  track->ReadPtr = r;
  track->QueuedBytes.fetch_sub(n, std::memory_order_acq_rel);
}

void DebugNumberText(const char* before, int64_t number, const char* after) {
  char line[160];
  // snprintf cuts the line at 159 characters.
  std::snprintf(line, sizeof line, "%s%lld%s", before, static_cast<long long>(number), after);
  VexDebug(line);
}
