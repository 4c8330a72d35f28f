// The two halves of VexRemapColors, apart so that each can be used and checked alone.
#pragma once

#include <cstdint>

struct Vex;

// Maps each of the 256 colours of `movieRgb` (768 bytes red, green, blue) to the nearest
// of the first `count` (1-256) entries of `palette` in `layout`, never to `reservedIndex`.
void ComputeRemap(const uint8_t* movieRgb, const uint8_t* palette, uint32_t count,
                  uint32_t layout, int32_t reservedIndex, uint8_t remap[256]);

// Applies a remap to the movie's decoding tables: collects UsedColours on first use,
// rewrites the output halves when the remap changes a used colour (or restores the coded
// colours when it changes none but a remap is active), and keeps RemapActive in step.
void VexApplyRemap(Vex* vex, const uint8_t remap[256]);
