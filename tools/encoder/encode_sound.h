// Sound files for `vex encode` and `vex edit`: WAV, FLAC, Ogg, MP3 through
// libsndfile, anything else FFmpeg decodes, turned into a track's sample layout.
#pragma once

#include <string>

#include "encoder/encode_movie.h"

namespace vexenc {

// The rate a sound of `rate` Hz is stored at: its own when sound devices
// commonly play it (8000 to 48000 Hz), else 22050.
uint32_t PlayableRate(uint32_t rate);

// Reads a mono or stereo sound file into `track` (rate, channels, samples),
// resampled to `rate`, or to its PlayableRate when that is 0. 8-bit sources
// stay 8-bit unless `force_16_bit`; everything else becomes 16-bit. The codec
// is left as it is. False with a reason on failure.
bool ReadSound(const std::string& path, bool force_16_bit, SoundTrack* track, std::string* why, uint32_t rate = 0);

// Writes 16-bit PCM WAV (used by the tests and the demo build).
bool WriteWav16(const std::string& path, uint32_t rate, int channels, const std::vector<int16_t>& samples,
                std::string* why);

}  // namespace vexenc
