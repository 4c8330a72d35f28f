#include "container/vex_alloc.h"

#include <cstdlib>

#include <vex/vex.h>

void* VexAllocate(Vex* vex, size_t bytes) {
  if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
  void* p = std::calloc(1, bytes);
  if (p && vex) {
    vex->MemoryInUse += static_cast<uint32_t>(bytes);
    if (vex->MemoryInUse > vex->PeakMemory) vex->PeakMemory = vex->MemoryInUse;
  }
  return p;
}

void VexRelease(Vex* vex, void* block, size_t bytes) {
  if (!block) return;
  std::free(block);
  if (vex) vex->MemoryInUse -= static_cast<uint32_t>(bytes);
}
