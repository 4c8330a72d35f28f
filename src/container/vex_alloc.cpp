/*
 * Counts a movie's memory and gates its debug text. VexAllocate and VexRelease keep
 * vex->MemoryInUse and PeakMemory in step, so every release must pass the size its block was
 * allocated with. ReadDebugSwitch reads the debug switch once per process; until it runs, DebugOn
 * stays false.
 */
#include "container/vex_alloc.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <vex/vex.h>

#include "platform/platform.h"

namespace {

std::atomic<bool> g_debug{false};
std::once_flag g_debugRead;

}  // namespace

thread_local bool t_quietOpen = false;

bool DebugOn() { return g_debug && !t_quietOpen; }

void ReadDebugSwitch() {
  std::call_once(g_debugRead, [] { g_debug = ProfileReadInt("Vexilo", "Debug", 0) == 1; });
}

void VexDebug(const char* text) {
  if (DebugOn() && text) DebugWrite(text);
}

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
