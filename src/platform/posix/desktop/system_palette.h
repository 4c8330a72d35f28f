// The system palette of an emulated 256-colour screen, shared by the window
// backends. Only backend files include this.
#pragma once

#include <cstdint>

// The palette as the screen's colour table: B, G, R, 0 per entry.
void SystemPaletteQuads(uint8_t quads[1024]);
// The next use starts again from the static colours alone.
void ForgetSystemPalette();
