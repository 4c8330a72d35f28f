// The decode target: where and how the block decoder writes a movie's
// pictures, the change map it fills, and the strip walk over that map that
// VexNextChangedRect turns into rectangles.
#pragma once

#include <cstdint>

#include "video/target_rows.h"

struct Vex;

struct Strip {
  int32_t X, Y, W, H;
};

// The next strip of changed groups, or false when the map is exhausted.
bool NextStrip(DecodeTarget* t, Strip* strip);

// Frees the decode target record (VexClose).
void FreeDecodeTarget(Vex* vex);
