// Shared by the two drivers and the driver table.
#pragma once

#include <cstdint>
#include <cstdio>

#include "container/vex_alloc.h"

void ResetWaveOutForTesting();
void ResetDirectSoundForTesting();

// Writes before, the number in signed decimal, after, as one debug text.
void DebugNumberText(const char* before, int64_t number, const char* after);

inline uint32_t RoundUp4096(uint32_t bytes) { return (bytes + 4095u) & ~4095u; }
