// Every allocation made for a movie goes through these, so that the handle's
// memory in use and peak memory count all of it; and the debug channel every
// layer above writes to.
#pragma once

#include <cstddef>

struct Vex;

// Returns zeroed memory, or null. The size is added to vex->MemoryInUse.
void* VexAllocate(Vex* vex, size_t bytes);
// Frees a block from VexAllocate of the given size (null is ignored).
void VexRelease(Vex* vex, void* block, size_t bytes);
// Debug text, written only when the profile's "Debug" switch is on.
void VexDebug(const char* text);
// Whether debug text is written now on this thread.
bool DebugOn();
// Reads the profile's "Debug" switch, once per process.
void ReadDebugSwitch();
// Set while a quiet open (OPEN_QUIET) runs on this thread: no debug text.
extern thread_local bool t_quietOpen;
