// The eight copy routines behind BlitterBlit. Each takes the first destination byte, a
// destination row value, the first source byte, a source row value, the width and the
// height (both at least 1) and, where it needs one, a table. The row values are what the
// blit engine passes per mode: a skip (bytes from the end of the area written on one row
// to the start of the next) or a pitch (bytes between rows).
//
// Modes 1, 2, 7 and 8 have a plain and a fast (SIMD) path writing exactly the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

// Mode 0: w x h bytes.
void Blit8Copy(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
               uint32_t w, uint32_t h);
// Mode 1: 2w x 2h bytes.
void Blit8DoublePlain(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h);
void Blit8DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                     uint32_t w, uint32_t h);
// Mode 2: 2w bytes on each even line of 2h lines; odd lines untouched.
void Blit8InterlacePlain(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h);
void Blit8InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                        uint32_t w, uint32_t h);
// Mode 3: 2w x 2h bytes through the 8-bit smoothing table.
void Blit8Smooth(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                 uint32_t w, uint32_t h, const uint8_t* smoothTable);

// Mode 6: w x h words.
void Blit16Copy(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                uint32_t w, uint32_t h, const uint16_t* colourTable);
// Mode 7: 2w x 2h words.
void Blit16DoublePlain(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                       uint32_t w, uint32_t h, const uint16_t* colourTable);
void Blit16DoubleFast(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* colourTable);
// Mode 8: 2w words on each even line of 2h lines; odd lines untouched.
void Blit16InterlacePlain(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                          uint32_t w, uint32_t h, const uint16_t* colourTable);
void Blit16InterlaceFast(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h, const uint16_t* colourTable);
// Mode 9: 2w x 2h words through the 16-bit smoothing table.
void Blit16Smooth(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcPitch,
                  uint32_t w, uint32_t h, const uint16_t* smoothTable);

// Whether this build carries SIMD fast paths (otherwise the Fast routines are the plain ones).
bool BlitFastPathsCompiled();

// The wide paths of modes 7 and 8: x86 processors with 512-bit byte permutes. The routine
// table takes them in place of the 16-bit Fast routines when the processor and the system
// run them, unless forbidden; same pixels as the plain paths. In a build without them they
// run the Fast routines.
bool ProcessorRunsWideBlit();
void Blit16DoubleWide(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t srcSkip,
                      uint32_t w, uint32_t h, const uint16_t* colourTable);
void Blit16InterlaceWide(uint8_t* dst, ptrdiff_t dstSkip, const uint8_t* src, ptrdiff_t srcSkip,
                         uint32_t w, uint32_t h, const uint16_t* colourTable);
// 0 forbids the wide paths, 1 allows them again, anything larger only asks; the routine
// table is picked again. Returns whether the table in use has them afterwards (never at
// level 1). For measuring and testing each path.
bool SetWideBlitUse(uint32_t choice);
