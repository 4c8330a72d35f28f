// Copying display buffers to the screen: bitmap copies plain and stretched,
// direct copies through the Blitter (pixel for pixel), the switches between
// them, palette-dirty full copies, batches, clipping and full-screen frames.
#include <cstring>

#include "display/full_screen.h"
#include "display_test_util.h"

namespace {

struct Closer {
  DisplayBuffer* b;
  ~Closer() { DisplayBufferClose(b); }
};

// What the surface must show for buffer pixel (x, y) in 5-6-5.
uint16_t Expected565(const DisplayBuffer* b, uint8_t index) {
  const uint8_t* c = b->colourTable + index * 4;
  return ConvertColour565(c[2], c[1], c[0]);
}

uint16_t SurfacePixel(PlatformWindow* w, int32_t x, int32_t y) {
  SurfaceLock s{};
  EXPECT_TRUE(PlatformSurfaceLock(w, &s));
  const uint8_t* p = s.pixels + static_cast<size_t>(y) * s.pitch + x * 2;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void ClearSurface(PlatformWindow* w) {
  SurfaceLock s{};
  ASSERT_TRUE(PlatformSurfaceLock(w, &s));
  std::memset(s.pixels, 0, static_cast<size_t>(s.pitch) * s.height);
}

bool SurfaceIsBlack(PlatformWindow* w) {
  SurfaceLock s{};
  PlatformSurfaceLock(w, &s);
  for (int32_t i = 0; i < s.pitch * s.height; ++i)
    if (s.pixels[i]) return false;
  return true;
}

TEST(ScreenOutput, BitmapCopyOfStandardDibsPlainAndStretched) {
  ScreenDepth depth(16);
  for (uint32_t scale : {1u, 2u, 3u}) {
    TestWindow w(0, 0, 40 * scale, 30 * scale);
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 40, 30, 40 * scale, 30 * scale);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    std::vector<uint8_t> pal = TestPalette();
    DisplayBufferSetPalette(b, pal.data(), 0);
    FillPattern(b);
    EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 8, 4, 12, 8), BLIT_WHOLE_BUFFER);  // palette was dirty
    for (uint32_t y = 0; y < 30 * scale; ++y)
      for (uint32_t x = 0; x < 40 * scale; ++x)
        ASSERT_EQ(SurfacePixel(w.window, x, y), Expected565(b, b->bits[(y / scale) * b->pitch + x / scale]))
            << scale << " " << x << "," << y;
    // A rectangle lands where it lies, scaled; nothing else is touched.
    ClearSurface(w.window);
    EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 8, 4, 12, 8), 0u);
    for (uint32_t y = 0; y < 30 * scale; ++y) {
      for (uint32_t x = 0; x < 40 * scale; ++x) {
        bool inside = x >= 8 * scale && x < 20 * scale && y >= 4 * scale && y < 12 * scale;
        uint16_t want = inside ? Expected565(b, b->bits[(y / scale) * b->pitch + x / scale]) : 0;
        ASSERT_EQ(SurfacePixel(w.window, x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(ScreenOutput, ZeroSizedRectangleCopiesNothing) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 40, 30);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 40, 30, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  std::memset(b->colourTable, 0xFF, sizeof b->colourTable);
  std::memset(b->bits, 1, b->pitch * b->height);
  ClearSurface(w.window);
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 5, 5, 0, 10), 0u);
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 5, 5, 10, 0), 0u);
  EXPECT_TRUE(SurfaceIsBlack(w.window));
  // Rectangles reaching outside the buffer are refused, not read past its end.
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 35, 0, 10, 10), 0u);
  EXPECT_TRUE(SurfaceIsBlack(w.window));
}

// The direct path writes what the Blitter writes: same pixels as a blit into
// a separate surface of the same size.
TEST(ScreenOutput, DirectCopiesMatchTheBlitterPixelForPixel) {
  ScreenDepth depth(16);
  struct Case { uint32_t kindFlags, scale, blitFlags; };
  const Case cases[] = {{0, 1, BLIT_1X}, {0, 2, BLIT_DOUBLE}, {KIND_SMOOTHING, 2, BLIT_SMOOTH},
                        {KIND_INTERLACED, 2, BLIT_INTERLACE}};
  for (const Case& k : cases) {
    TestWindow w(0, 0, 48 * k.scale, 32 * k.scale);
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION | k.kindFlags, 48, 32, 48 * k.scale, 32 * k.scale);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->blitter, nullptr);
    ASSERT_EQ(b->blitFlags, k.blitFlags | BLIT_FORMAT_565);
    std::vector<uint8_t> pal = TestPalette();
    DisplayBufferSetPalette(b, pal.data(), 0);
    FillPattern(b);
    // The first direct copy covers the whole buffer (and interlaced starts from black).
    EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 4, 4, 4, 4), BLIT_WHOLE_BUFFER);
    EXPECT_EQ(b->directActive, 1u);
    EXPECT_EQ(b->clipKnown, 1u);
    // The reference: the same Blitter into plain memory that starts black.
    std::vector<uint8_t> ref(48 * k.scale * 2 * 32 * k.scale, 0);
    BlitterBlit(b->blitter, ref.data(), 48 * k.scale * 2, 0, 0, b->bits, b->pitch, 0, 0, 48, 32);
    SurfaceLock s{};
    ASSERT_TRUE(PlatformSurfaceLock(w.window, &s));
    for (uint32_t y = 0; y < 32 * k.scale; ++y)
      ASSERT_EQ(std::memcmp(s.pixels + y * s.pitch, ref.data() + y * 48 * k.scale * 2, 48 * k.scale * 2), 0)
          << "flags " << k.blitFlags << " row " << y;
    char text[128];
    DisplayBufferDescribe(b, text);
    char mode[BLIT_MODE_NAME_SIZE];
    EXPECT_EQ(std::string(text), std::string("DIBSection with accelerated blitting (") +
                                     BlitterModeName(b->blitter, mode) + ")");
    // Later rectangles are copied as asked.
    EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 4, 4, 4, 4), 0u);
  }
}

TEST(ScreenOutput, LeavingTheForegroundSwitchesToBitmapCopiesWithOneFullCopy) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 96, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION | KIND_INTERLACED, 48, 32, 96, 64);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> pal = TestPalette();
  DisplayBufferSetPalette(b, pal.data(), 0);
  FillPattern(b);
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), BLIT_WHOLE_BUFFER);
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), 0u);
  // Interlaced direct copies leave the odd lines black.
  EXPECT_EQ(SurfacePixel(w.window, 10, 1), 0);

  dummyplatform::SetFocus(nullptr);  // another program in front
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), BLIT_WHOLE_BUFFER);
  EXPECT_EQ(b->directActive, 0u);
  // The bitmap copy stretches by repeating pixels: odd lines are filled.
  EXPECT_EQ(SurfacePixel(w.window, 10, 1), Expected565(b, b->bits[0 * b->pitch + 5]));
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), 0u);

  dummyplatform::SetFocus(w.window);  // back in front: black first, then direct
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), BLIT_WHOLE_BUFFER);
  EXPECT_EQ(SurfacePixel(w.window, 10, 1), 0);
  EXPECT_EQ(b->directActive, 1u);

  // An invisible window draws nothing.
  PlatformWindowHide(w.window);
  dummyplatform::SetFocus(w.window);
  ClearSurface(w.window);
  DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 48, 32);
  EXPECT_TRUE(SurfaceIsBlack(w.window));
}

TEST(ScreenOutput, WindowPartlyOffTheWorkAreaIsClipped) {
  ScreenDepth depth(16);
  ScreenInfo screen{};
  ASSERT_TRUE(PlatformScreenInfo(&screen));
  for (uint32_t scale : {1u, 2u}) {
    // 13 columns (an odd number, so doubled copies must round) hang off the left.
    TestWindow w(screen.workLeft - 13, screen.workTop, 40 * scale, 20 * scale);
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION, 40, 20, 40 * scale, 20 * scale);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->blitter, nullptr);
    std::vector<uint8_t> pal = TestPalette();
    DisplayBufferSetPalette(b, pal.data(), 0);
    std::memset(b->bits, 200, b->pitch * b->height);
    ClearSurface(w.window);
    DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 40, 20);
    EXPECT_EQ(b->clipRect[0], screen.workLeft);
    uint16_t colour = Expected565(b, 200);
    for (int32_t x = 0; x < static_cast<int32_t>(40 * scale); ++x) {
      uint16_t want = x < 13 ? 0 : colour;
      if (scale == 2 && x == 13) want = 0;  // half a doubled pixel is not written
      ASSERT_EQ(SurfacePixel(w.window, x, 5), want) << scale << " " << x;
    }
  }
}

TEST(ScreenOutput, BatchesCollectThenCopyOnce) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 16);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 64, 16, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->batchMax, 16u);
  std::memset(b->colourTable, 0xFF, sizeof b->colourTable);
  std::memset(b->bits, 1, b->pitch * b->height);
  ClearSurface(w.window);
  DisplayBufferBeginBatch(b);
  EXPECT_EQ(b->batchMode, 2u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(DisplayBufferBlit(b, w.window, 0, 0, i * 4, 0, 4, 4), 0u);
  EXPECT_EQ(b->batchCount, 16u);
  EXPECT_TRUE(SurfaceIsBlack(w.window));  // collected, not copied
  // A full list copies further rectangles at once.
  EXPECT_EQ(DisplayBufferBlit(b, w.window, 0, 0, 0, 8, 4, 4), 0u);
  EXPECT_EQ(SurfacePixel(w.window, 1, 9), 0xFFFF);
  EXPECT_EQ(SurfacePixel(w.window, 1, 1), 0);
  EXPECT_EQ(DisplayBufferEndBatch(b), 0u);
  EXPECT_EQ(b->batchMode, 0u);
  for (int x = 0; x < 64; ++x) ASSERT_EQ(SurfacePixel(w.window, x, 3), 0xFFFF) << x;
  EXPECT_EQ(SurfacePixel(w.window, 5, 5), 0);  // row 4 onwards was never asked for
  // An empty batch copies nothing.
  ClearSurface(w.window);
  DisplayBufferBeginBatch(b);
  EXPECT_EQ(DisplayBufferEndBatch(b), 0u);
  EXPECT_TRUE(SurfaceIsBlack(w.window));
  // A dirty palette turns the batch into one whole copy.
  std::vector<uint8_t> pal = TestPalette();
  DisplayBufferSetPalette(b, pal.data(), 0);
  DisplayBufferBeginBatch(b);
  DisplayBufferBlit(b, w.window, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(DisplayBufferEndBatch(b), BLIT_WHOLE_BUFFER);
  EXPECT_EQ(SurfacePixel(w.window, 60, 14), Expected565(b, 1));
}

TEST(ScreenOutput, FullScreenKindsSendWholeFrames) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_FULL_320X200, 100, 50, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> pal = TestPalette();
  DisplayBufferSetPalette(b, pal.data(), 0);
  EXPECT_EQ(b->paletteDirty, 1u);
  // Row 0 of the memory is the picture's bottom row (bottom-up).
  std::memset(b->bits, 0, b->pitch * b->height);
  std::memset(b->bits, 7, b->width);  // bottom row
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 4, 4), BLIT_WHOLE_BUFFER);
  const uint8_t* h = FullScreenHeader();
  uint32_t size, rowBytes, rows;
  std::memcpy(&size, h, 4);
  std::memcpy(&rowBytes, h + 4, 4);
  std::memcpy(&rows, h + 8, 4);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(rowBytes, 104u);
  EXPECT_EQ(rows, 50u);
  EXPECT_EQ(h[12], 1);
  EXPECT_EQ(h[14], 8);
  EXPECT_EQ(h[40 + 2 * 200], 200);  // the colour part holds the indices again
  std::vector<uint8_t> rgb(320 * 200 * 3);
  ASSERT_TRUE(PlatformSurfaceReadRgb(b->fullScreenWindow, rgb.data(), 320, 200));
  // Centred: the picture's bottom row is screen row 75 + 49 = 124, from column 108.
  size_t at = (124 * 320 + 108) * 3;
  EXPECT_EQ(rgb[at], pal[7 * 3]);
  EXPECT_EQ(rgb[at + 1], pal[7 * 3 + 1]);
  EXPECT_EQ(rgb[at + 2], pal[7 * 3 + 2]);
  size_t above = (123 * 320 + 108) * 3;
  EXPECT_EQ(rgb[above + 1], pal[0 * 3 + 1]);
  EXPECT_EQ(DisplayBufferRealizePalette(b), 0u);
}

}  // namespace
