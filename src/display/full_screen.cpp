// The full-screen display window over the platform's windows.
#include "display/full_screen.h"

#include <algorithm>
#include <cstring>

#include "display/display_buffer.h"
#include "platform/window.h"

namespace {

uint8_t g_header[FULL_SCREEN_HEADER_BYTES];

// Stores v little-endian, low byte first; Get32 reads it back the same way, so the header's width
// at offset 4 and height at offset 8 round-trip.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The colour part normally holds the 256 palette indices: the frames use the
// palette the window was last given.
void IndexColourPart() {
  std::memset(g_header + 40, 0, FULL_SCREEN_HEADER_BYTES - 40);
  for (uint32_t i = 0; i < 256; ++i) {
    g_header[40 + i * 2] = static_cast<uint8_t>(i);
    g_header[41 + i * 2] = 0;
  }
}

// Header bytes 0-39 hold the size 40, the row width (pitch, not width), the row count, 1 at byte
// 12 and 8 at byte 14; Receive reads back only offsets 4 and 8 to lay out frames.
void RebuildHeader(const DisplayBuffer* b) {
  std::memset(g_header, 0, 40);
  Put32(g_header + 0, 40);
  Put32(g_header + 4, b->pitch);
  Put32(g_header + 8, b->height);
  g_header[12] = 1;
  g_header[14] = 8;
  IndexColourPart();
}

// Kind 1 gets a 240-row mode; kinds 2 and 3 get 200.
uint32_t ModeHeight(const DisplayBuffer* b) { return b->kind == SURFACE_FULL_320X240 ? 240 : 200; }

// What the display window does with each step it receives.
void Receive(DisplayBuffer* b, uint32_t tag, const uint8_t* data, uint32_t length) {
  PlatformWindow* w = b->fullScreenWindow;
  switch (tag) {
    case FULL_SCREEN_BEGIN_240:
    case FULL_SCREEN_BEGIN_200:
      // Only kind 3 puts the surface in live mode.
      PlatformSurfaceSetLive(w, b->kind == SURFACE_FULL_320X200_DIRECT);
      return;
    case FULL_SCREEN_PALETTE_240:
    case FULL_SCREEN_PALETTE_200:
      // The colour part starts right after the 40-byte picture part, at offset 40.
      PlatformSurfaceSetColours(w, data + 40);
      PlatformSurfaceRefresh(w);
      return;
    case FULL_SCREEN_FRAME: {
      // Rows of the header's width, bottom-up, centred in the mode.
      SurfaceLock lock{};
      // A surface that cannot be locked drops this frame; the next frame is whole, so nothing is
      // left half-drawn.
      if (!PlatformSurfaceLock(w, &lock)) return;
      uint32_t rowBytes = Get32(g_header + 4), rows = Get32(g_header + 8);
      // Rows are cut to what length really holds: a 320-byte row width with length 32000 gives 100
      // rows, not the header's 200.
      if (rowBytes == 0 || static_cast<uint64_t>(rowBytes) * rows > length) rows = rowBytes ? length / rowBytes : 0;
      uint32_t copy = std::min<uint32_t>(rowBytes, static_cast<uint32_t>(lock.width));
      // Centring example: 320-byte rows on a 640x240 surface give dx = 160; 200 rows give dy = 20
      // and skip = 0, while 240 rows on a 200-high surface give dy = 0 and skip = 20, cropping the
      // middle.
      uint32_t dx = (static_cast<uint32_t>(lock.width) - copy) / 2;
      uint32_t shownRows = std::min<uint32_t>(rows, static_cast<uint32_t>(lock.height));
      uint32_t dy = (static_cast<uint32_t>(lock.height) - shownRows) / 2;
      uint32_t skip = (rows - shownRows) / 2;
      for (uint32_t r = 0; r < shownRows; ++r) {
        uint32_t pictureRow = r + skip;
        // Picture row 0 is the last row in memory, since frames are stored bottom-up.
        const uint8_t* src = data + static_cast<size_t>(rows - 1 - pictureRow) * rowBytes;
        std::memcpy(lock.pixels + static_cast<size_t>(dy + r) * lock.pitch + dx, src, copy);
      }
      PlatformSurfaceUnlock(w, 0, 0, lock.width, lock.height);
      return;
    }
    default: return;
  }
}

}  // namespace

const uint8_t* FullScreenHeader() { return g_header; }

bool FullScreenCreate(DisplayBuffer* b) {
  // Calling again keeps the existing window, so creation happens once per buffer.
  if (b->fullScreenWindow) return true;
  b->fullScreenWindow = PlatformWindowCreate("", 0, 0, 320, static_cast<int32_t>(ModeHeight(b)),
                                             WINDOW_FULLSCREEN | WINDOW_TOPMOST);
  return b->fullScreenWindow != nullptr;
}

bool FullScreenStart(DisplayBuffer* b) {
  if (!b->fullScreenWindow) return false;
  RebuildHeader(b);
  Receive(b, b->kind == SURFACE_FULL_320X240 ? FULL_SCREEN_BEGIN_240 : FULL_SCREEN_BEGIN_200,
          g_header, FULL_SCREEN_HEADER_BYTES);
  // The player window is minimised only if visible; DisplayBufferHandleEvent later turns its
  // restore into reactivating this window.
  if (b->window && PlatformWindowVisible(b->window)) PlatformWindowMinimise(b->window);
  PlatformWindowShow(b->fullScreenWindow);
  PlatformWindowActivate(b->fullScreenWindow);
  // Shown topmost and activated: it is the active window from here on, until
  // the window system says otherwise.
  b->fullScreenActive = 1;
  return true;
}

void FullScreenSendPalette(DisplayBuffer* b) {
  if (!b->fullScreenWindow) return;
  // The 1024-byte colour table fills the colour part exactly (40 + 1024 = 1064); IndexColourPart
  // afterwards puts the indices back for later steps.
  std::memcpy(g_header + 40, b->colourTable, 1024);
  Receive(b, b->kind == SURFACE_FULL_320X240 ? FULL_SCREEN_PALETTE_240 : FULL_SCREEN_PALETTE_200,
          g_header, FULL_SCREEN_HEADER_BYTES);
  IndexColourPart();
}

void FullScreenSendFrame(DisplayBuffer* b) {
  // Kind 3 sends no frames here; its pixels move through screenCopy on activation changes instead.
  if (!b->fullScreenWindow || b->kind == SURFACE_FULL_320X200_DIRECT) return;
  RebuildHeader(b);
  Receive(b, FULL_SCREEN_FRAME, b->bits, b->pitch * b->height);
}

void FullScreenActivate(DisplayBuffer* b, bool active) {
  if (active) {
    bool wasActive = b->fullScreenActive != 0;
    b->fullScreenActive = 1;
    if (b->kind == SURFACE_FULL_320X200_DIRECT) {
      // Only what a deactivation saved is put back.
      if (b->screenCopy && !wasActive) std::memcpy(b->bits, b->screenCopy, 64000);
    } else {
      FullScreenSendFrame(b);
    }
  } else {
    bool wasActive = b->fullScreenActive != 0;
    b->fullScreenActive = 0;
    // Saving happens only on the active-to-inactive change, so a repeated deactivation cannot
    // overwrite the saved picture.
    if (b->kind == SURFACE_FULL_320X200_DIRECT && b->screenCopy && wasActive)
      std::memcpy(b->screenCopy, b->bits, 64000);
  }
}

void FullScreenEnd(DisplayBuffer* b) {
  if (!b->fullScreenWindow) return;
  // Live mode is switched off before hiding, undoing what the begin step set for kind 3.
  PlatformSurfaceSetLive(b->fullScreenWindow, false);
  PlatformWindowHide(b->fullScreenWindow);
}
