// The movie's four word trees: built once at open from the tree block.
#include <vex/vex.h>

#include "bitstream/huffman.h"
#include "container/vex_alloc.h"
#include "video/video_decode.h"

bool BuildAllWordTrees(Vex* vex, const uint8_t* block, uint32_t blockBytes) {
  if (!vex) return false;
  FreeWordTrees(vex);
  // A tree cannot have more entries than the block has bits (every node costs
  // at least one), so a header asking for more is not taken at its word.
  uint32_t capacity[4];
  uint64_t most = uint64_t{blockBytes} * 8 + 3;
  for (int k = 0; k < 4; ++k) {
    uint64_t c = vex->TreeTableSize[k] / 4;
    if (c > kMaxTreeEntries) c = kMaxTreeEntries;
    capacity[k] = static_cast<uint32_t>(c < most ? c : most);
  }
  uint64_t bytes = VexTreesBytes(capacity);
  if (bytes > 0x7FFFFFFFu) return false;
  auto* trees = static_cast<VexTrees*>(VexAllocate(vex, static_cast<size_t>(bytes)));
  if (!trees) return false;
  trees->Bytes = static_cast<uint32_t>(bytes);
  VexTreesLayout(trees, capacity);
  BitReader reader;
  reader.Start(block, blockBytes);
  if (!BuildWordTrees(reader, capacity, trees)) {
    VexRelease(vex, trees, static_cast<size_t>(bytes));
    return false;
  }
  // Codes longer than the lookup tables get second-level tables. They only
  // make decoding faster: without the memory for them it walks on bit by bit.
  uint32_t entries = LongCodeTableEntries(trees);
  if (entries) {
    auto* area = static_cast<uint32_t*>(VexAllocate(vex, size_t{entries} * 4));
    if (area) {
      BuildLongCodeTables(trees, area);
      trees->LongBytes = entries * 4;
    }
  }
  vex->Trees = trees;
  return true;
}

void FreeWordTrees(Vex* vex) {
  if (!vex || !vex->Trees) return;
  VexRelease(vex, vex->Trees->Long, vex->Trees->LongBytes);
  VexRelease(vex, vex->Trees, vex->Trees->Bytes);
  vex->Trees = nullptr;
}
