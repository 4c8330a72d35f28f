// The full-screen display window of kinds 1-3: a borderless window covering the
// screen whose 8-bit surface is shown scaled from a 320x240 or 320x200 mode.
// It is driven by the steps of a small protocol (begin with the mode and the
// picture header, new palette, new frame, end), each carrying the 1064-byte
// header that describes the frames.
#pragma once

#include <cstdint>

struct DisplayBuffer;

// Data tags of the protocol's steps.
constexpr uint32_t FULL_SCREEN_BEGIN_240 = 0x8AD50400;
constexpr uint32_t FULL_SCREEN_BEGIN_200 = 0x8AD10400;
constexpr uint32_t FULL_SCREEN_PALETTE_240 = 0x8AC50400;
constexpr uint32_t FULL_SCREEN_PALETTE_200 = 0x8AC10400;
constexpr uint32_t FULL_SCREEN_FRAME = 0x0A500401;
constexpr uint32_t FULL_SCREEN_HEADER_BYTES = 1064;

// Makes the display window (hidden) for the buffer's kind.
bool FullScreenCreate(DisplayBuffer* buffer);
// Sends the begin step, hides the player window away and shows the display
// window over the whole screen.
bool FullScreenStart(DisplayBuffer* buffer);
void FullScreenSendPalette(DisplayBuffer* buffer);
// Sends the whole frame from the buffer's bits (kinds 1 and 2).
void FullScreenSendFrame(DisplayBuffer* buffer);
// Activation (true) or deactivation of the display window.
void FullScreenActivate(DisplayBuffer* buffer, bool active);
// Hides the display window and sends the end step.
void FullScreenEnd(DisplayBuffer* buffer);

// The header as last sent (for tests).
const uint8_t* FullScreenHeader();
