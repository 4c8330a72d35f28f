// Opening display buffers: the choice of kind, the geometry, the palette rules
// of each screen depth, and the small services.
#include <cstring>

#include "display_test_util.h"

namespace {

// Made before the ASSERT that checks the pointer, so the buffer is closed on every exit path;
// DisplayBufferClose takes null, as the services case checks.
struct Closer {
  DisplayBuffer* b;
  ~Closer() { DisplayBufferClose(b); }
};

TEST(DisplayOpen, AutomaticGivesDibSectionWithDirectCopies) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 160, 120);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_AUTOMATIC, 160, 120, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  // At 16 bits, Automatic picks a DIB section, 256 free palette entries and a 1x 5-6-5 blitter.
  EXPECT_EQ(b->kind, SURFACE_DIB_SECTION);
  EXPECT_EQ(b->screenColours, 65536u);
  EXPECT_EQ(b->paletteEntries, 256u);
  EXPECT_EQ(b->firstFree, 0u);
  EXPECT_EQ(b->freeEnd, 256u);
  EXPECT_EQ(b->freeCount, 256u);
  EXPECT_EQ(b->colourTableLayout, 6u);
  EXPECT_EQ(b->bottomUp, 0u);
  ASSERT_NE(b->blitter, nullptr);
  EXPECT_EQ(b->blitFlags, BLIT_1X | BLIT_FORMAT_565);
  char text[128];
  DisplayBufferDescribe(b, text);
  // The description changes only once a direct copy has been made, so right after open it is the
  // bare kind name.
  EXPECT_STREQ(text, "DIBSection");  // no direct copy made yet
}

TEST(DisplayOpen, KindNames) {
  const char* names[] = {"Automatic", "Full screen 320x240", "Full screen 320x200",
                         "Full screen 320x200 direct", "Standard Windows DIBs", "DIBSection"};
  // Names are indexed by kind 0 to 5; any index past them gives null.
  for (uint32_t k = 0; k < 6; ++k) EXPECT_STREQ(SurfaceKindName(k), names[k]);
  EXPECT_EQ(SurfaceKindName(6), nullptr);
}

TEST(DisplayOpen, GeometryPitchAndBatchMax) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  struct Case { uint32_t width, height, pitch, batchMax; };
  // The pitch is the width rounded up to a multiple of 8 (100 gives 104, 1 gives 8); batchMax is
  // half the block count when that count is at least 32, otherwise 16.
  const Case cases[] = {
      {100, 20, 104, 16},    // (1 x 5) blocks < 32: 16
      {160, 120, 160, 30},   // 2 x 30 = 60: 30
      {320, 240, 320, 150},  // 5 x 60 = 300: 150
      {64, 124, 64, 16},     // 1 x 31 < 32
      {64, 128, 64, 16},     // 1 x 32 = 32: 16
      {1, 1, 8, 16},
  };
  for (const Case& k : cases) {
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, k.width, k.height, 0, 0);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->pitch, k.pitch) << k.width;
    EXPECT_EQ(b->batchMax, k.batchMax) << k.width << "x" << k.height;
    // Unstretched standard DIBs always use rect mode 1.
    EXPECT_EQ(b->rectMode, 1u);
    EXPECT_EQ(b->stretched, 0u);
    // Filled with index 0 at open.
    for (uint32_t y = 0; y < b->height; ++y)
      for (uint32_t x = 0; x < b->width; ++x) ASSERT_EQ(b->bits[y * b->pitch + x], 0);
  }
}

TEST(DisplayOpen, StretchDecidesRectModeAndDirectCopies) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  struct Case { uint32_t sw, sh, rectMode; bool blitter; uint32_t flags; };
  // outWidth and outHeight keep the requested output size in every case; a direct copy is made
  // only at exactly 1x or 2x.
  const Case cases[] = {
      {480, 240, 0, false, 0},                     // 4 x 480 is a multiple of 320
      {500, 240, 1, false, 0},
      {640, 480, 0, true, BLIT_DOUBLE | BLIT_FORMAT_565},  // exactly twice: direct copies at 2x
      {320, 240, 0, true, BLIT_1X | BLIT_FORMAT_565},
  };
  for (const Case& k : cases) {
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION, 320, 240, k.sw, k.sh);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rectMode, k.rectMode) << k.sw;
    EXPECT_EQ(b->blitter != nullptr, k.blitter) << k.sw;
    EXPECT_EQ(b->blitFlags, k.flags) << k.sw;
    EXPECT_EQ(b->outWidth, k.sw);
    EXPECT_EQ(b->outHeight, k.sh);
  }
  // Smoothing and interlacing pick the 2x mode; never-direct-draw forbids it.
  DisplayBuffer* s = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION | KIND_SMOOTHING, 160, 120, 320, 240);
  DisplayBuffer* i = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION | KIND_INTERLACED, 160, 120, 320, 240);
  DisplayBuffer* n = DisplayBufferOpen(w.window, SURFACE_DIB_SECTION | KIND_NO_DIRECT_DRAW, 160, 120, 0, 0);
  Closer cs{s}, ci{i}, cn{n};
  ASSERT_TRUE(s && i && n);
  EXPECT_EQ(s->blitFlags, BLIT_SMOOTH | BLIT_FORMAT_565);
  EXPECT_EQ(i->blitFlags, BLIT_INTERLACE | BLIT_FORMAT_565);
  EXPECT_EQ(n->blitter, nullptr);
}

TEST(DisplayOpen, FullScreenKindsQualifyBySize) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  // Each full-screen kind refuses a movie larger than its mode; 320x240 is too tall for the
  // 320x200 direct kind, and any stretch is refused.
  EXPECT_EQ(DisplayBufferOpen(w.window, SURFACE_FULL_320X240, 400, 300, 0, 0), nullptr);
  EXPECT_EQ(DisplayBufferOpen(w.window, SURFACE_FULL_320X200, 400, 300, 0, 0), nullptr);
  EXPECT_EQ(DisplayBufferOpen(w.window, SURFACE_FULL_320X200_DIRECT, 320, 240, 0, 0), nullptr);
  EXPECT_EQ(DisplayBufferOpen(w.window, SURFACE_FULL_320X240, 160, 120, 320, 240), nullptr);  // stretched

  DisplayBuffer* k1 = DisplayBufferOpen(w.window, SURFACE_FULL_320X240, 320, 200, 0, 0);
  Closer c1{k1};
  ASSERT_NE(k1, nullptr);
  EXPECT_EQ(k1->height, 204u);  // a 320x200 movie is centred in 204 rows
  EXPECT_EQ(k1->fullScreen, 1u);
  EXPECT_EQ(k1->bottomUp, 1u);
  EXPECT_EQ(k1->rectMode, 1u);
  EXPECT_EQ(k1->freeCount, 256u);
  EXPECT_TRUE(DisplayBufferHasFocus(k1));
}

// The direct kind always uses the whole 320x200 mode with pitch 320, whatever the movie's size, so
// the buffer covers 320 × 200 = 64000 bytes.
TEST(DisplayOpen, DirectFullScreenDecodesIntoScreenMemory) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_FULL_320X200_DIRECT, 200, 100, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->rectMode, 2u);
  EXPECT_EQ(b->width, 320u);
  EXPECT_EQ(b->height, 200u);
  EXPECT_EQ(b->pitch, 320u);
  ASSERT_NE(b->screenCopy, nullptr);
  ASSERT_NE(b->fullScreenWindow, nullptr);
  SurfaceLock lock{};
  ASSERT_TRUE(PlatformSurfaceLock(b->fullScreenWindow, &lock));
  // bits is the locked surface's own memory, not a separate copy.
  EXPECT_EQ(lock.pixels, b->bits);
  // Its blits do nothing: the screen shows the memory by itself.
  EXPECT_EQ(DisplayBufferBlit(b, nullptr, 0, 0, 0, 0, 10, 10), 0u);
  // Losing and regaining the screen keeps the picture.
  std::memset(b->bits, 5, 64000);
  WindowEvent e{};
  e.type = WINDOW_EVENT_FOCUS;
  e.window = b->fullScreenWindow;
  e.gained = false;
  EXPECT_TRUE(DisplayBufferHandleEvent(b, e));
  EXPECT_FALSE(DisplayBufferHasFocus(b));
  std::memset(b->bits, 0, 64000);  // another program drew on the screen
  e.gained = true;
  EXPECT_TRUE(DisplayBufferHandleEvent(b, e));
  EXPECT_TRUE(DisplayBufferHasFocus(b));
  // The bytes written before focus was lost come back after focus returns, replacing what was
  // written while it was away.
  EXPECT_EQ(b->bits[0], 5);
  EXPECT_EQ(b->bits[63999], 5);
}

TEST(DisplayPalette, TwoHundredFiftySixColourScreenKeepsStaticColours) {
  ScreenDepth depth(8);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 64, 64, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->screenColours, 256u);
  // An 8-bit screen reserves 10 static entries at each end: free entries run from 10 up to but not
  // including 246, 236 in all.
  EXPECT_EQ(b->firstFree, 10u);
  EXPECT_EQ(b->freeEnd, 246u);
  EXPECT_EQ(b->freeCount, 236u);
  // The static colours came from the system palette: white at 255.
  EXPECT_EQ(b->colourTable[255 * 4 + 0], 255);
  EXPECT_EQ(b->colourTable[255 * 4 + 2], 255);

  std::vector<uint8_t> pal = TestPalette();
  // Entry 20 is exactly the static white; entry 30 the static red of 249.
  pal[20 * 3] = 255; pal[20 * 3 + 1] = 255; pal[20 * 3 + 2] = 255;
  pal[30 * 3] = 255; pal[30 * 3 + 1] = 0; pal[30 * 3 + 2] = 0;
  pal[40 * 3] = 2; pal[40 * 3 + 1] = 0; pal[40 * 3 + 2] = 0;  // no static colour: unchanged
  DisplayBufferSetPalette(b, pal.data(), 0);
  // Entry index times 4 plus 2 is red; a movie colour equal to a static one has its red moved, so
  // 255 becomes 254.
  EXPECT_EQ(b->colourTable[20 * 4 + 2], 254);  // 255 has both low bits set: one down
  EXPECT_EQ(b->colourTable[20 * 4 + 1], 255);
  EXPECT_EQ(b->colourTable[30 * 4 + 2], 254);
  EXPECT_EQ(b->colourTable[40 * 4 + 2], 2);
  // The movie's entries outside 10..245 are not taken.
  EXPECT_EQ(b->colourTable[5 * 4 + 2], 128);   // static 5 is (128, 0, 128), the movie's (5, 250, 185)
  EXPECT_EQ(b->colourTable[5 * 4 + 1], 0);
  EXPECT_EQ(b->colourTable[250 * 4 + 1], 255);  // static green
  // Only true-colour screens set paletteDirty, as the next case shows.
  EXPECT_EQ(b->paletteDirty, 0u);               // a palette screen needs no full copy
  // Realising puts the movie's colours into the system palette.
  EXPECT_GT(DisplayBufferRealizePalette(b), 0u);
  uint8_t sys[768];
  PlatformGetSystemPalette(sys);
  EXPECT_EQ(sys[100 * 3], pal[100 * 3]);
  EXPECT_EQ(sys[20 * 3], 254);
  // A second realize returns 0 because the system palette already holds the movie's colours.
  EXPECT_EQ(DisplayBufferRealizePalette(b), 0u);  // nothing changes the second time
}

TEST(DisplayPalette, NudgedRedAvoidsEveryLaterStaticColour) {
  ScreenDepth depth(8);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 64, 64, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  // Two statics that differ by one in red: 247 (160,160,164) and a made-up one.
  b->colourTable[248 * 4 + 0] = 164; b->colourTable[248 * 4 + 1] = 160; b->colourTable[248 * 4 + 2] = 161;
  std::vector<uint8_t> pal = TestPalette();
  pal[50 * 3] = 160; pal[50 * 3 + 1] = 160; pal[50 * 3 + 2] = 164;
  DisplayBufferSetPalette(b, pal.data(), 0);
  // 160 -> 161 (equal to 247), then 161 equals 248's red: 161 -> 162.
  EXPECT_EQ(b->colourTable[50 * 4 + 2], 162);
}

TEST(DisplayPalette, TrueColourScreensHaveNoStaticColoursAndGoDirty) {
  // 15, 16 and 32-bit screens all leave the full 256 entries free.
  for (int bits : {16, 15, 32}) {
    ScreenDepth depth(bits);
    TestWindow w(0, 0, 64, 64);
    DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_AUTOMATIC, 64, 64, 0, 0);
    Closer c{b};
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->screenColours, bits == 32 ? (1u << 24) : 65536u);
    EXPECT_EQ(b->freeCount, 256u);
    EXPECT_EQ(b->blitter != nullptr, bits != 32) << bits;  // 2^24 colours: no direct copies
    std::vector<uint8_t> pal = TestPalette();
    // Entry 3 is set to white, which on an 8-bit screen would be nudged; here it must be copied
    // unchanged.
    pal[9] = 255; pal[10] = 255; pal[11] = 255;
    DisplayBufferSetPalette(b, pal.data(), 0);
    EXPECT_EQ(b->paletteDirty, 1u);
    EXPECT_EQ(b->shown, 1u);
    for (int i = 0; i < 256; ++i) {
      // The table stores each entry as blue, green, red, so the movie's RGB bytes land reversed.
      ASSERT_EQ(b->colourTable[i * 4 + 2], pal[i * 3]);
      ASSERT_EQ(b->colourTable[i * 4 + 1], pal[i * 3 + 1]);
      ASSERT_EQ(b->colourTable[i * 4 + 0], pal[i * 3 + 2]);
    }
  }
}

TEST(DisplayPalette, LayoutsAreRead) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 64, 64, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> quad(1024);
  for (int i = 0; i < 256; ++i) {
    quad[i * 4 + 0] = static_cast<uint8_t>(i);      // blue
    quad[i * 4 + 1] = 7;                            // green
    quad[i * 4 + 2] = static_cast<uint8_t>(255 - i);  // red
  }
  // PAL_BGR with PAL_QUAD reads four bytes per entry, blue first; entry 10 has blue 10 and red 255
  // - 10 = 245.
  DisplayBufferSetPalette(b, quad.data(), PAL_BGR | PAL_QUAD);
  EXPECT_EQ(b->colourTable[10 * 4 + 0], 10);
  EXPECT_EQ(b->colourTable[10 * 4 + 2], 245);
}

TEST(DisplayServices, FillFocusAndNullBuffers) {
  ScreenDepth depth(16);
  TestWindow w(0, 0, 64, 64);
  DisplayBuffer* b = DisplayBufferOpen(w.window, SURFACE_STANDARD_DIBS, 20, 10, 0, 0);
  Closer c{b};
  ASSERT_NE(b, nullptr);
  // Width 20 gives a pitch of 24, so each row has 4 padding bytes.
  std::memset(b->bits, 0xEE, b->pitch * b->height);
  DisplayBufferFill(b, 3);
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(b->bits[y * 24 + x], 3);
    for (uint32_t x = 20; x < 24; ++x) ASSERT_EQ(b->bits[y * 24 + x], 0xEE);  // the pitch padding stays
  }
  EXPECT_TRUE(DisplayBufferHasFocus(b));
  // With the dummy platform's focus cleared, the buffer reports that it doesn't have focus.
  dummyplatform::SetFocus(nullptr);
  EXPECT_FALSE(DisplayBufferHasFocus(b));
  EXPECT_FALSE(DisplayBufferHasFocus(nullptr));
  // Null buffers are accepted: close does nothing, focus is false and a blit copies nothing.
  DisplayBufferClose(nullptr);
  EXPECT_EQ(DisplayBufferBlit(nullptr, nullptr, 0, 0, 0, 0, 1, 1), 0u);
  // Kind 9 is refused, as is a width of 0.
  EXPECT_EQ(DisplayBufferOpen(w.window, 9, 10, 10, 0, 0), nullptr);  // no such kind
  EXPECT_EQ(DisplayBufferOpen(w.window, SURFACE_AUTOMATIC, 0, 10, 0, 0), nullptr);
}

}  // namespace
