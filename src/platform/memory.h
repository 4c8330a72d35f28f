// Allocator for large records (the movie handle, the Blitter): 32-byte aligned,
// with the step back to the real block kept in the byte before the block.
#pragma once

#include <cstddef>

// A size of 0 or of all ones gives null.
void* AlignedAlloc(size_t size);
// Null is ignored.
void AlignedFree(void* block);
