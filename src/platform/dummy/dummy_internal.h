// What the dummy backend's files share. Only the files of this folder include it.
#pragma once

#include <cstdint>

namespace dummyplatform {
void ResetMessages();
void ResetSound();
void ResetClock();
// The milliseconds, up to ms, until the sound timer next runs.
uint32_t SoundStepMs(uint32_t ms);
// The sound devices play for ms milliseconds; the timer runs if its period ended.
void SoundPass(uint32_t ms);
}  // namespace dummyplatform
