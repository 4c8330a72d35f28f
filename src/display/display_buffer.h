// The player's display buffer: the 8-bit palettised picture that frames are
// decoded into, and whatever the screen needs to show it (a client surface
// reached by bitmap copies or directly through a Blitter, or a full-screen
// display window), with the palette rules of the screen.
//
// Memory: a buffer owns its pixel memory, its logical palette, its batch list,
// its Blitter and its full-screen window; DisplayBufferClose releases them.
// The window it draws into stays the caller's. All calls are for the
// user-interface thread.
#pragma once

#include <cstdint>

#include <vex/blit.h>

struct PlatformWindow;
struct WindowEvent;

// ---- Kinds --------------------------------------------------------------------
enum SurfaceKind : uint32_t {
  SURFACE_AUTOMATIC = 0,         // request only, never stored in a buffer
  SURFACE_FULL_320X240 = 1,
  SURFACE_FULL_320X200 = 2,      // frames sent from an off-screen copy
  SURFACE_FULL_320X200_DIRECT = 3,
  SURFACE_STANDARD_DIBS = 4,     // plain memory, stretching bitmap copy
  SURFACE_DIB_SECTION = 5,       // bitmap memory, optionally direct copies with a Blitter
};

// Added to a kind to make a kind request.
constexpr uint32_t KIND_NO_DIRECT_DRAW = 0x80;
constexpr uint32_t KIND_SMOOTHING = 0x100;
constexpr uint32_t KIND_INTERLACED = 0x200;
constexpr uint32_t KIND_REQUEST_FLAGS = 0x380;

// What DisplayBufferBlit returns when it copied the whole buffer instead.
constexpr uint32_t BLIT_WHOLE_BUFFER = 0x100;

// The name of a kind in the display description; null for other numbers.
const char* SurfaceKindName(uint32_t kind);

// A drawing context: the surface a copy goes to. On this platform it is the
// buffer's window; none makes the buffer fetch (and release) its own.
using DrawContext = PlatformWindow*;

// A logical palette: red, green, blue, flags per entry.
constexpr uint8_t PALETTE_NO_COLLAPSE = 4;
struct LogicalPalette {
  uint32_t count;
  uint8_t entries[256][4];
};

struct BatchEntry {
  int32_t offsetX, offsetY, x, y, width, height;
};

struct DisplayBuffer {
  uint32_t bottomUp;        // rows stored bottom-up; also the decode-target flag word
  uint32_t rectMode;        // handed to VexNextChangedRect; 2: no rectangles
  uint32_t kind;            // SurfaceKind 1-5
  uint32_t fullScreen;      // kinds 1-3
  uint32_t width, height;   // pixels of the buffer
  uint32_t pitch;           // width rounded up to a multiple of 8
  uint32_t stretched;
  uint32_t outWidth, outHeight;
  uint32_t screenColours;
  uint32_t paletteEntries;
  uint32_t freeCount;       // freeEnd - firstFree
  uint32_t firstFree;
  uint32_t freeEnd;
  uint8_t colourTable[1024];  // blue, green, red, 0
  uint32_t colourTableLayout; // 6
  uint32_t paletteDirty;
  uint32_t shown;
  uint8_t* bits;
  uint8_t* screenCopy;      // kind 3: 64,000 bytes
  void* bitmap;             // kind 5: the bitmap memory (same block as bits)
  void* previousBitmap;     // unused here: nothing is displaced
  LogicalPalette* palette;  // created on demand
  PlatformWindow* memoryContext;  // kind 5: where the bitmap is copied from into the window
  uint32_t fullScreenActive;
  PlatformWindow* window;
  void* previousWindowProc;       // the window procedures are not replaced here:
  void* previousFullScreenProc;   // events reach DisplayBufferHandleEvent instead
  PlatformWindow* fullScreenWindow;
  PlatformWindow* directDraw;     // kind 5 with direct copies: the screen they go to
  PlatformWindow* primarySurface;
  uint32_t blitFlags;
  Blitter* blitter;
  uint32_t softwareCursor;
  uint32_t clipKnown, directActive;
  int32_t clipRect[4];      // left, top, right, bottom in screen pixels
  uint32_t batchMode;       // 0 off, 1 flushing, 2 collecting
  BatchEntry* batchList;
  BatchEntry* batchCursor;
  uint32_t batchMax;
  uint32_t batchCount;
  DrawContext batchContext;
};

// ---- Opening and closing ---------------------------------------------------------
// kindRequest: a SurfaceKind plus KIND_* flags. stretch 0: the buffer's own size.
// Returns none when the kind cannot be had or memory is short.
DisplayBuffer* DisplayBufferOpen(PlatformWindow* window, uint32_t kindRequest, uint32_t width,
                                 uint32_t height, uint32_t stretchWidth, uint32_t stretchHeight);
void DisplayBufferClose(DisplayBuffer* buffer);

// ---- Services ----------------------------------------------------------------------
// palette: 256 entries in the PaletteLayout `layout`.
void DisplayBufferSetPalette(DisplayBuffer* buffer, const uint8_t* palette, uint32_t layout);
void DisplayBufferFill(DisplayBuffer* buffer, uint8_t index);
void DisplayBufferShowAll(DisplayBuffer* buffer);
bool DisplayBufferHasFocus(const DisplayBuffer* buffer);
// Writes the description (at most 127 characters and a zero) into text[128].
void DisplayBufferDescribe(const DisplayBuffer* buffer, char* text);

// ---- Screen output ---------------------------------------------------------------------
// Copies the rectangle (buffer pixels) to (offsetX + x, offsetY + y) of the
// client area, scaled by the stretch. Returns 0, or BLIT_WHOLE_BUFFER when the
// whole buffer was copied instead.
uint32_t DisplayBufferBlit(DisplayBuffer* buffer, DrawContext context, int32_t offsetX,
                           int32_t offsetY, int32_t x, int32_t y, int32_t width, int32_t height);
void DisplayBufferBeginBatch(DisplayBuffer* buffer);
uint32_t DisplayBufferEndBatch(DisplayBuffer* buffer);
// Returns the number of palette entries that changed.
uint32_t DisplayBufferRealizePalette(DisplayBuffer* buffer);
// 1 when the cursor is drawn by software into the surface.
uint32_t CursorTest(PlatformWindow* primarySurface, const void* cursor);
// Paints the client area black (outWidth x outHeight).
void DisplayBufferClearWindow(DisplayBuffer* buffer);

// The full-screen display window's side of the window events: activation and
// deactivation. Returns true when the event was the full-screen window's.
bool DisplayBufferHandleEvent(DisplayBuffer* buffer, const WindowEvent& event);

// ---- Screen facts ---------------------------------------------------------------------
struct DisplayScreenFacts {
  uint32_t screenColours;     // 2^(planes x bits), the exponent capped at 24
  uint32_t paletteEntries;    // min(256, screenColours)
  uint32_t staticColours;     // per end, 256-colour screens only
  uint32_t measured;
};
// Measured at the first open; zero before.
const DisplayScreenFacts& DisplayGetScreenFacts();
// Forgets the screen facts so that the next open measures again (tests that
// change the screen depth).
void DisplayForgetScreenFactsForTesting();
