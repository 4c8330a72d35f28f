// Every allocation made for a movie goes through these, so that the handle's
// memory in use and peak memory count all of it.
#pragma once

#include <cstddef>

struct Vex;

// Returns zeroed memory, or null. The size is added to vex->MemoryInUse.
void* VexAllocate(Vex* vex, size_t bytes);
// Frees a block from VexAllocate of the given size (null is ignored).
void VexRelease(Vex* vex, void* block, size_t bytes);
// Debug text, written only when the profile's "Debug" switch is on.
void VexDebug(const char* text);
