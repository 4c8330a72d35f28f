#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>

void* AlignedAlloc(size_t size) {
  if (size == 0 || size == ~static_cast<size_t>(0) || size > ~static_cast<size_t>(0) - 32) {
    return nullptr;
  }
  auto* raw = static_cast<unsigned char*>(std::malloc(size + 32));
  if (!raw) return nullptr;
  // Always advance by 1..32 so the byte before the block is ours to keep the step in.
  size_t advance = 32 - (reinterpret_cast<uintptr_t>(raw) & 31);
  unsigned char* block = raw + advance;
  block[-1] = static_cast<unsigned char>(advance);
  return block;
}

void AlignedFree(void* block) {
  if (!block) return;
  auto* p = static_cast<unsigned char*>(block);
  std::free(p - p[-1]);
}
