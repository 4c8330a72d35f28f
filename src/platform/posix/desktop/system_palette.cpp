// The system palette of an emulated 256-colour screen (VEX_SCREEN_BITS=8):
// twenty static colours, the rest the player's to set. Every backend keeps
// the same one, so the display's choices do not depend on where it draws.
#include "platform/posix/desktop/system_palette.h"

#include <algorithm>
#include <cstring>

#include "platform/window.h"

namespace {

uint8_t g_systemPalette[768];
bool g_systemPaletteReady = false;

// The static colours of a 256-colour screen: ten at each end.
const uint8_t kStaticLow[10][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},
                                   {128, 128, 0},   {0, 0, 128},     {128, 0, 128},
                                   {0, 128, 128},   {192, 192, 192}, {192, 220, 192},
                                   {166, 202, 240}};
const uint8_t kStaticHigh[10][3] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128},
                                    {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                    {0, 0, 255},     {255, 0, 255},   {0, 255, 255},
                                    {255, 255, 255}};

void InitSystemPalette() {
  if (g_systemPaletteReady) return;
  std::memset(g_systemPalette, 0, sizeof g_systemPalette);
  for (int i = 0; i < 10; ++i) {
    std::memcpy(g_systemPalette + i * 3, kStaticLow[i], 3);
    std::memcpy(g_systemPalette + (246 + i) * 3, kStaticHigh[i], 3);
  }
  g_systemPaletteReady = true;
}

}  // namespace

void SystemPaletteQuads(uint8_t quads[1024]) {
  InitSystemPalette();
  for (int i = 0; i < 256; ++i) {
    quads[i * 4 + 0] = g_systemPalette[i * 3 + 2];
    quads[i * 4 + 1] = g_systemPalette[i * 3 + 1];
    quads[i * 4 + 2] = g_systemPalette[i * 3 + 0];
    quads[i * 4 + 3] = 0;
  }
}

void ForgetSystemPalette() { g_systemPaletteReady = false; }

void PlatformGetSystemPalette(uint8_t rgb[768]) {
  InitSystemPalette();
  std::memcpy(rgb, g_systemPalette, 768);
}

uint32_t PlatformSetSystemPalette(const uint8_t* rgb, uint32_t first, uint32_t count) {
  InitSystemPalette();
  if (first >= 256) return 0;
  count = std::min(count, 256 - first);
  uint32_t changed = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* d = g_systemPalette + (first + i) * 3;
    if (std::memcmp(d, rgb + i * 3, 3) != 0) {
      std::memcpy(d, rgb + i * 3, 3);
      ++changed;
    }
  }
  return changed;
}

bool PlatformSystemPaletteNoStatic() { return false; }
