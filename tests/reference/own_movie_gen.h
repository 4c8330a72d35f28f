// Random movies from our own movie maker: trees of random shape (escape
// leaves, missing byte trees, single leaves, deep codes), random video bits,
// random palette and sound chunks, flag bits in frame sizes, padding after
// the trees. Shared by the picture and the tool cross-checks.
#pragma once

#include <cstdint>
#include <vector>

#include "ref_encoder.h"

namespace refenc {

std::vector<uint8_t> RandomOwnMovie(uint32_t seed);

}  // namespace refenc
