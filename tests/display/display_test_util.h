// Shared pieces of the display tests (on the dummy backend): a visible window that has the focus,
// and switching the screen depth the display rules see.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "display/display_buffer.h"
#include "platform/dummy/control.h"
#include "platform/window.h"

// Runs a test on a screen of the given depth (8, 15, 16 or 32 bits).
class ScreenDepth {
 public:
  explicit ScreenDepth(int bits) {
    setenv("VEX_SCREEN_BITS", std::to_string(bits).c_str(), 1);
    dummyplatform::ForgetScreen();
    DisplayForgetScreenFactsForTesting();
  }
  ~ScreenDepth() {
    unsetenv("VEX_SCREEN_BITS");
    dummyplatform::ForgetScreen();
    DisplayForgetScreenFactsForTesting();
  }
};

struct TestWindow {
  PlatformWindow* window = nullptr;
  TestWindow(int32_t x, int32_t y, int32_t w, int32_t h) {
    window = PlatformWindowCreate("test", x, y, w, h, WINDOW_CAPTION);
    if (window) {
      PlatformWindowShow(window);
      dummyplatform::SetFocus(window);
    }
  }
  ~TestWindow() {
    dummyplatform::SetFocus(nullptr);
    PlatformWindowDestroy(window);
  }
  // The client surface as 8-bit red, green, blue.
  std::vector<uint8_t> Rgb() const {
    int32_t w = 0, h = 0;
    PlatformWindowClientSize(window, &w, &h);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    PlatformSurfaceReadRgb(window, rgb.data(), w, h);
    return rgb;
  }
};

// A palette of 256 distinct colours (red, green, blue).
inline std::vector<uint8_t> TestPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) {
    p[i * 3] = static_cast<uint8_t>(i);
    p[i * 3 + 1] = static_cast<uint8_t>(255 - i);
    p[i * 3 + 2] = static_cast<uint8_t>((i * 37) & 0xFF);
  }
  return p;
}

// Fills the buffer with a pattern of indices.
inline void FillPattern(DisplayBuffer* b) {
  for (uint32_t y = 0; y < b->height; ++y)
    for (uint32_t x = 0; x < b->width; ++x) b->bits[y * b->pitch + x] = static_cast<uint8_t>(x * 7 + y * 13);
}
