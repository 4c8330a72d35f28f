// Where the player (vexply) keeps the two command lines that a self-playing
// copy carries, so that `vex selfplay` (and anyone else) can find and patch
// them in the built executable without any of the player's code. Both live
// in the program's initialised data, so their bytes are in the file as laid
// out here.
//
// Embedded area (found by its marker "SELFPLAY"):
//   8 bytes  "SELFPLAY" (no terminator)
//   208 bytes  a zero-terminated command line, at most 207 characters; the rest
//              zero. Empty (all zero) in the program as built.
//
// Built-in command line (found by its marker "VEXPLY_BUILTIN_1"):
//   16 bytes  "VEXPLY_BUILTIN_1" (no terminator)
//   256 bytes  the slot: the command line ends at the first "~" (or a zero
//              byte); the unused rest is filled with "~". All "~" as built.
//   1 byte    zero
//
// At run time the player reads the embedded text, then appends the built-in
// text to it. The player never looks at the markers themselves; only patching
// tools do. The marker texts are macros so that including this header puts no
// second copy of a marker into the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define VEX_SELFPLAY_MARKER "SELFPLAY"
#define VEX_BUILTIN_MARKER "VEXPLY_BUILTIN_1"

constexpr size_t kSelfPlayMarkerSize = 8;
constexpr size_t kEmbeddedAreaSize = 208;
constexpr size_t kBuiltInMarkerSize = 16;
constexpr size_t kBuiltInSlotSize = 256;
constexpr char kBuiltInFill = '~';

static_assert(sizeof(VEX_SELFPLAY_MARKER) - 1 == kSelfPlayMarkerSize, "marker size");
static_assert(sizeof(VEX_BUILTIN_MARKER) - 1 == kBuiltInMarkerSize, "marker size");

// The offset of the first byte after the marker (the area or the slot) in an
// image of the player, or SIZE_MAX when there is none. Only occurrences whose
// area fits inside the image and looks like the layout above count: the
// embedded area holds a zero, the built-in slot is followed by a zero byte.
inline size_t FindSelfPlayArea(const uint8_t* image, size_t size) {
  const size_t need = kSelfPlayMarkerSize + kEmbeddedAreaSize;
  for (size_t i = 0; size >= need && i <= size - need; ++i) {
    if (std::memcmp(image + i, VEX_SELFPLAY_MARKER, kSelfPlayMarkerSize) != 0) continue;
    const uint8_t* area = image + i + kSelfPlayMarkerSize;
    if (std::memchr(area, 0, kEmbeddedAreaSize) != nullptr) return i + kSelfPlayMarkerSize;
  }
  return SIZE_MAX;
}

inline size_t FindBuiltInSlot(const uint8_t* image, size_t size) {
  const size_t need = kBuiltInMarkerSize + kBuiltInSlotSize + 1;
  for (size_t i = 0; size >= need && i <= size - need; ++i) {
    if (std::memcmp(image + i, VEX_BUILTIN_MARKER, kBuiltInMarkerSize) != 0) continue;
    if (image[i + kBuiltInMarkerSize + kBuiltInSlotSize] == 0) return i + kBuiltInMarkerSize;
  }
  return SIZE_MAX;
}

// Writes line into the built-in slot of an image, filling the rest with "~".
// False when the image has no slot, or the line is longer than the slot or
// holds a "~" (which would end it early).
inline bool WriteBuiltInLine(uint8_t* image, size_t size, const char* line) {
  size_t at = FindBuiltInSlot(image, size);
  size_t n = std::strlen(line);
  if (at == SIZE_MAX || n > kBuiltInSlotSize || std::memchr(line, kBuiltInFill, n) != nullptr) return false;
  std::memcpy(image + at, line, n);
  std::memset(image + at + n, kBuiltInFill, kBuiltInSlotSize - n);
  return true;
}

// Writes a zero-terminated line into the embedded area (at most 207
// characters), zero-filling the rest.
inline bool WriteEmbeddedLine(uint8_t* image, size_t size, const char* line) {
  size_t at = FindSelfPlayArea(image, size);
  size_t n = std::strlen(line);
  if (at == SIZE_MAX || n >= kEmbeddedAreaSize) return false;
  std::memcpy(image + at, line, n);
  std::memset(image + at + n, 0, kEmbeddedAreaSize - n);
  return true;
}
