// An RGB24 picture as a PNG file, written through the output helper, for every
// command that makes pictures.
#pragma once

#include <cstdint>
#include <string>

#include "vex/output_file.h"

// libpng where the build has it; on Windows the system's imaging service.
#if defined(_WIN32) || __has_include(<png.h>)
#define VEX_HAVE_PNG 1

// Writes width x height pixels (R, G, B, rows top-down) to `path` under `rules`.
// False after one line on stderr; a file left half-written is removed.
bool WritePngFile(const std::string& path, const OutputRules& rules, uint32_t width, uint32_t height,
                  const uint8_t* rgb);
#endif
