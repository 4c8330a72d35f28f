// Delta-coded sound: per-lane Huffman-coded differences from the previous
// sample, written straight into a track's ring buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Four byte-tree node arrays of 512 entries, one per byte lane.
constexpr uint32_t kDeltaTreeAreaBytes = 8192;

// Decodes one chunk's packed data (packedBytes bytes, never read past) into n
// bytes starting at writePos, continuing at ringStart whenever ringEnd is
// reached. treeArea is kDeltaTreeAreaBytes, 4-byte aligned. Returns the bytes
// written: n for a sound chunk, 0 when its first bit says it holds none, less
// when the chunk breaks off (a tree that does not fit its area, data that run
// out); the caller decides what the rest of the n bytes hold.
uint32_t DeltaDecode(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                     uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos);

// The same decode walking each tree a bit at a time instead of through lookup
// tables: the reference the fast path is tested against.
uint32_t DeltaDecodePlain(const uint8_t* packed, size_t packedBytes, uint32_t n, uint8_t* treeArea,
                          uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos);
