// What the movie layer calls in the video decoder. All of it works on the movie
// handle's fields (trees, palette, current frame's parts, decode target).
#pragma once

#include <cstdint>

struct Vex;

// Builds the four word trees from the tree block (block: TreeBlockSize bytes
// followed by at least 4 readable spare bytes) into vex->Trees, allocated with
// VexAllocate. False when a tree does not fit its area, never ends, runs past
// the block, or no branch marker is free; nothing is left allocated then.
bool BuildAllWordTrees(Vex* vex, const uint8_t* block, uint32_t blockBytes);
void FreeWordTrees(Vex* vex);

// Applies the current frame's palette chunk (vex->PaletteChunk, or none) to
// vex->Palette and sets PaletteChanged / PaletteSeen.
void DecodePaletteChunk(Vex* vex);

// Decodes the current frame's VideoData into the attached decode target and
// fills its change map. Prepares the 16-bit colour table first when needed.
// False when the data ended or broke before every block of the picture was
// written (nothing attached counts as done).
bool DecodeFrameVideo(Vex* vex);

