#include "blit/remap.h"

#include <vex/blit.h>
#include <vex/vex.h>

#include <initializer_list>

#include "bitstream/huffman.h"

namespace {

constexpr uint32_t kSolidBlock = 3;

bool IsSolidBlockLeaf(uint32_t entry) { return (entry & 3) == kSolidBlock; }

// Marks every index the colour-bearing trees can produce, from the coded halves.
void CollectUsedColours(Vex* vex) {
  VexTrees* trees = vex->Trees;
  if (!trees) return;
  const uint32_t marker = trees->Marker;
  for (int t : {kColourTree, kFullTree}) {
    const WordTree& tree = trees->Tree[t];
    if (!tree.Present || !tree.Nodes) continue;
    // Every frame starts with the reset entry in the recent-value slots, and an escape
    // decoded before any other value hands it on: its pair (0, 0) can come out too, even
    // when the slot leaves currently hold other recent values.
    vex->UsedColours[tree.Reset & 0xFF] = 1;
    vex->UsedColours[(tree.Reset >> 8) & 0xFF] = 1;
    for (uint32_t i = 0; i < tree.NodeCount; ++i) {
      const uint32_t coded = tree.Nodes[i] & 0xFFFF;
      if (coded == marker) continue;
      vex->UsedColours[coded & 0xFF] = 1;
      vex->UsedColours[coded >> 8] = 1;
    }
  }
  const WordTree& types = trees->Tree[kTypeTree];
  if (types.Present && types.Nodes) {
    for (uint32_t i = 0; i < types.NodeCount; ++i) {
      const uint32_t coded = types.Nodes[i] & 0xFFFF;
      if (coded == marker || !IsSolidBlockLeaf(coded)) continue;
      vex->UsedColours[coded >> 8] = 1;
    }
  }
}

uint32_t RemapPair(uint32_t coded, const uint8_t remap[256]) {
  return uint32_t{remap[coded & 0xFF]} | uint32_t{remap[(coded >> 8) & 0xFF]} << 8;
}

// Output halves from the coded halves through `remap`; coded halves, distances and the
// marker stay as built, so the next remap starts again from the file's own colours.
void RewriteTables(VexTrees* trees, const uint8_t remap[256]) {
  const uint32_t marker = trees->Marker;
  for (int t : {kColourTree, kFullTree}) {
    WordTree& tree = trees->Tree[t];
    tree.Reset = (tree.Reset & 0xFFFF) | RemapPair(0, remap) << 16;
    if (!tree.Present || !tree.Nodes) continue;
    for (uint32_t i = 0; i < tree.NodeCount; ++i) {
      const uint32_t coded = tree.Nodes[i] & 0xFFFF;
      if (coded == marker) continue;
      tree.Nodes[i] = RemapPair(coded, remap) << 16 | coded;
    }
  }
  WordTree& types = trees->Tree[kTypeTree];
  if (types.Present && types.Nodes) {
    for (uint32_t i = 0; i < types.NodeCount; ++i) {
      const uint32_t entry = types.Nodes[i];
      const uint32_t coded = entry & 0xFFFF;
      if (coded == marker || !IsSolidBlockLeaf(coded)) continue;
      types.Nodes[i] = (entry & 0x00FFFFFFu) | uint32_t{remap[coded >> 8]} << 24;
    }
  }
}

}  // namespace

void ComputeRemap(const uint8_t* movieRgb, const uint8_t* palette, uint32_t count,
                  uint32_t layout, int32_t reservedIndex, uint8_t remap[256]) {
  const PaletteOffsets o = PaletteLayoutOffsets(layout);
  auto entry = [&](uint32_t n) { return palette + n * o.length; };
  const auto reserved = [&](uint32_t n) { return static_cast<int64_t>(n) == reservedIndex; };
  for (uint32_t i = 0; i < 256; ++i) {
    if (reserved(i)) {
      remap[i] = static_cast<uint8_t>(i);
      continue;
    }
    const int32_t R = movieRgb[3 * i], G = movieRgb[3 * i + 1], B = movieRgb[3 * i + 2];
    const uint32_t first = i < count ? i : 0;
    const uint8_t* e = entry(first);
    if (!reserved(first) && (R >> 2) == (e[o.red] >> 2) && (G >> 2) == (e[o.green] >> 2) &&
        (B >> 2) == (e[o.blue] >> 2)) {
      remap[i] = static_cast<uint8_t>(first);
      continue;
    }
    // When every candidate is the reserved entry the display palette offers nothing else:
    // the first candidate stands.
    int32_t best = 0x7FFFFFFF;
    uint32_t chosen = first;
    uint32_t n = first;
    for (uint32_t visited = 0; visited < count; ++visited) {
      e = entry(n);
      const int32_t dr = R - e[o.red], dg = G - e[o.green], db = B - e[o.blue];
      const int32_t d = dr * dr + dg * dg + db * db;
      if (d < best && !reserved(n)) {
        best = d;
        chosen = n;
        if (d == 0) break;
      }
      n = n + 1 == count ? 0 : n + 1;
    }
    remap[i] = static_cast<uint8_t>(chosen);
  }
}

void VexApplyRemap(Vex* vex, const uint8_t remap[256]) {
  if (!vex || !vex->Trees) return;
  VexServiceSound();
  if (!vex->UsedColoursKnown) {
    CollectUsedColours(vex);
    vex->UsedColoursKnown = 1;
  }
  VexServiceSound();
  bool changes = false;
  for (uint32_t i = 0; i < 256 && !changes; ++i) changes = vex->UsedColours[i] && remap[i] != i;
  if (changes) {
    RewriteTables(vex->Trees, remap);
    vex->RemapActive = 1;
  } else if (vex->RemapActive) {
    RewriteTables(vex->Trees, remap);
    vex->RemapActive = 0;
  } else {
    return;
  }
  VexServiceSound();
}

void VexRemapColors(Vex* vex, const uint8_t* palette, uint32_t count, uint32_t layout,
                    int32_t reservedIndex) {
  if (!vex) return;
  VexServiceSound();
  // Without a palette or an entry to map onto there is nothing to choose from.
  if (!palette || count == 0) return;
  if (count > 256) count = 256;
  uint8_t remap[256];
  ComputeRemap(vex->Palette, palette, count, layout, reservedIndex, remap);
  VexApplyRemap(vex, remap);
}
