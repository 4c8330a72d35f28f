// The player window over the platform's windows (see player_window.h).
#include "player/player_window.h"

#include <cstring>
#include <deque>

#include "display/display_buffer.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "player/options.h"
#include "player/summary.h"

namespace {

// Key codes waiting for the playback loop, oldest at codes[0]; count is how many are in use, and
// NextKey shifts the rest down after taking one.
KeyQueue g_keys{};
// Both stay null until OpenPlayerDisplay succeeds and go back to null in ClosePlayerDisplay, which
// is how later calls tell whether to create or reuse.
PlatformWindow* g_window = nullptr;
DisplayBuffer* g_buffer = nullptr;
uint32_t g_displayRequest = 0;
// The client area's offset inside the window frame and the frame's total added width and height,
// from PlatformWindowBorders; PlaceWindow uses the offsets so that the client area, not the frame,
// is centred and snapped.
int32_t g_clientLeft = 0, g_clientTop = 0, g_frameWidth = 0, g_frameHeight = 0;
// Set once PlatformVideoInit fails in SetDisplayResolution, so that later resolution requests fail
// at once without trying the video system again.
bool g_resolutionUnavailable = false;
// Non-key events kept by WindowProcedure for NextInput, oldest at the front.
std::deque<WindowEvent> g_inputs;
// A flood of mouse motion while the loop decodes must not grow without bound.
constexpr size_t kMostInputs = 256;

// Virtual key codes of F1 and F10; F1 to F9 are consecutive, so each maps to an offset of 0 to 8
// from kVkF1.
constexpr uint32_t kVkF1 = 112, kVkF10 = 121;

// Copies the whole buffer, from its origin and at its full width and height, to the window, and
// does nothing without a buffer; with a blitter and the interlace flag the window is cleared
// first.
void Paint() {
  if (!g_buffer) return;
  if (g_buffer->blitter && (g_buffer->blitFlags & BLIT_INTERLACE)) DisplayBufferClearWindow(g_buffer);
  DisplayBufferBlit(g_buffer, g_window, 0, 0, 0, 0, static_cast<int32_t>(g_buffer->width),
                    static_cast<int32_t>(g_buffer->height));
}

// Moves the window's outer corner to (x, y) with the buffer's on-screen size;
// -1 centres the client area on the screen in that direction.
void PlaceWindow(int32_t x, int32_t y) {
  ScreenInfo screen{};
  PlatformScreenInfo(&screen);
  int32_t w = static_cast<int32_t>(g_buffer->outWidth), h = static_cast<int32_t>(g_buffer->outHeight);
  // For example, a 1920-wide screen, a 640-wide buffer and a client offset of 8 give x = (1920 -
  // 640) / 2 - 8 = 632, so the client area starts at 640.
  if (x == -1) x = (screen.width - w) / 2 - g_clientLeft;
  if (y == -1) y = (screen.height - h) / 2 - g_clientTop;
  // PlatformWindowPlace is given client-area coordinates here, as in the move handler, so the
  // frame offsets are added back and the x is snapped to the grid of 8.
  PlatformWindowPlace(g_window, SnapClientX(x + g_clientLeft), y + g_clientTop, w, h);
  Paint();
}

// The window procedure: what each event does.
void WindowProcedure(const WindowEvent& e) {
  switch (e.type) {
    case WINDOW_EVENT_EXPOSED:
      if (e.window == g_window) Paint();
      return;
    case WINDOW_EVENT_MOVED: {
      if (e.window != g_window) return;
      // A move that leaves the client x off the grid of 8 is answered with a second placement at
      // the snapped x; if that move is reported, its x is already on the grid, so the exchange
      // stops there.
      int32_t snapped = SnapClientX(e.x);
      if (snapped != e.x) {
        int32_t w = 0, h = 0;
        PlatformWindowClientSize(g_window, &w, &h);
        PlatformWindowPlace(g_window, snapped, e.y, w, h);
      }
      return;
    }
    case WINDOW_EVENT_DROP:
    case WINDOW_EVENT_MOUSE_MOVE:
    case WINDOW_EVENT_MOUSE_BUTTON:
    case WINDOW_EVENT_WHEEL:
      // Drops and mouse events are kept for NextInput; once kMostInputs are waiting, newer ones
      // are discarded and the old ones stay.
      if (g_inputs.size() < kMostInputs) g_inputs.push_back(e);
      return;
    default: {
      // Alt+Enter goes to the input queue, since KeyCodeForEvent gives -1 for it: with Alt, only
      // F1 to F10 make codes.
      if (e.type == WINDOW_EVENT_KEY_DOWN && e.alt && e.virtualKey == KEY_ENTER) {
        if (g_inputs.size() < kMostInputs) g_inputs.push_back(e);
        return;
      }
      // Every other event goes through the key table; events with no code (-1) are dropped, and so
      // is a code that finds the queue full.
      int32_t code = KeyCodeForEvent(e);
      if (code >= 0) KeyQueuePush(static_cast<uint8_t>(code));
      return;
    }
  }
}

}  // namespace

// ---- Key queue ----------------------------------------------------------------------
bool KeyQueuePush(uint8_t code) {
  // sizeof codes is 64, so the queue holds at most 64 codes, and count never passes that.
  if (g_keys.count >= sizeof g_keys.codes) return false;
  g_keys.codes[g_keys.count++] = code;
  return true;
}

void KeyQueueClear() { g_keys.count = 0; }

// Moves the oldest waiting event out; when nothing waits it returns false and leaves *event
// untouched.
bool NextInput(WindowEvent* event) {
  if (g_inputs.empty()) return false;
  *event = std::move(g_inputs.front());
  g_inputs.pop_front();
  return true;
}

bool KeyAvailable() {
  // Pumps first, so that events that arrived since the last pump are counted.
  PumpMessages();
  return g_keys.count != 0;
}

// Blocks, pumping and yielding with SleepMs(0) until a code arrives, so it never returns
// empty-handed. count is decremented before the memmove, so exactly the codes after the first move
// down one place.
uint8_t NextKey() {
  for (;;) {
    PumpMessages();
    if (g_keys.count) break;
    SleepMs(0);
  }
  uint8_t code = g_keys.codes[0];
  std::memmove(g_keys.codes, g_keys.codes + 1, --g_keys.count);
  return code;
}

// Drains every pending platform event; the display buffer sees each one first, and events it
// handles never reach the window procedure or the key queue.
void PumpMessages() {
  WindowEvent e{};
  while (PlatformPollEvent(&e)) {
    if (g_buffer && DisplayBufferHandleEvent(g_buffer, e)) continue;
    WindowProcedure(e);
  }
}

// A close request gives KEY_CLOSE. A character below 256 gives itself, except that Shift+Tab
// (character 9 with shift) gives 137. Wider characters give -1.
int32_t KeyCodeForEvent(const WindowEvent& e) {
  switch (e.type) {
    case WINDOW_EVENT_CLOSE: return KEY_CLOSE;
    case WINDOW_EVENT_CHAR:
      if (e.character == 9 && e.shift) return 137;
      return e.character < 256 ? static_cast<int32_t>(e.character) : -1;
    case WINDOW_EVENT_KEY_DOWN: {
      uint32_t vk = e.virtualKey;
      // F10 is a system key on the desktop even without Alt.
      if (vk == kVkF10) return e.alt ? 247 : 217;
      if (e.alt) {
        // Alt+F1 to Alt+F9 become vk + 126, so Alt+F1 (112) gives 238 and Alt+F9 (120) gives 246;
        // any other key with Alt gives no code.
        if (vk >= kVkF1 && vk < kVkF10) return static_cast<int32_t>(vk + 126);
        return -1;
      }
      if (vk >= kVkF1 && vk < kVkF10) {
        uint32_t n = vk - kVkF1;
        // Without Alt, F1 to F9 fall into three ranges by modifier, Shift checked first: F3 (n =
        // 2) gives 220 with Shift, 230 with Ctrl alone and 210 plain, and Shift+Ctrl counts as
        // Shift.
        if (e.shift) return static_cast<int32_t>(218 + n);
        if (e.ctrl) return static_cast<int32_t>(228 + n);
        return static_cast<int32_t>(208 + n);
      }
      // Virtual keys 33 to 40, 45 and 46 are moved up by 128, so 38 becomes 166 (KEY_VOLUME_UP)
      // and 40 becomes 168; all other keys give no code.
      if ((vk >= 33 && vk <= 40) || vk == 45 || vk == 46) return static_cast<int32_t>(vk + 128);
      return -1;
    }
    default: return -1;
  }
}

// ---- The window ------------------------------------------------------------------------
uint32_t KindRequestForDisplayFlags(uint32_t flags) {
  // The display-type bits choose the base surface kind, and unknown types fall back to
  // SURFACE_AUTOMATIC; for 320x200 the double-buffer flag picks between two kinds, and the three
  // modifier flags are then added to whichever kind was chosen.
  uint32_t kind;
  switch (flags & DISPLAY_TYPE_MASK) {
    case DISPLAY_TYPE_DIB_SECTION: kind = SURFACE_DIB_SECTION; break;
    case DISPLAY_TYPE_STANDARD: kind = SURFACE_STANDARD_DIBS; break;
    case DISPLAY_TYPE_FULL_320X200:
      kind = (flags & DISPLAY_DOUBLE_BUFFER) ? SURFACE_FULL_320X200 : SURFACE_FULL_320X200_DIRECT;
      break;
    case DISPLAY_TYPE_FULL_320X240: kind = SURFACE_FULL_320X240; break;
    default: kind = SURFACE_AUTOMATIC; break;
  }
  if (flags & DISPLAY_NO_DIRECT_DRAW) kind += KIND_NO_DIRECT_DRAW;
  if (flags & DISPLAY_SMOOTHING) kind += KIND_SMOOTHING;
  if (flags & DISPLAY_INTERLACED) kind += KIND_INTERLACED;
  return kind;
}

// For example, 12 + 3 = 15 masks down to 8, while 13 + 3 = 16 stays 16. The mask is applied in
// unsigned arithmetic and read back as signed, so -5 gives -8.
int32_t SnapClientX(int32_t clientX) {
  // The nearest multiple of 8, ties going left.
  return static_cast<int32_t>(static_cast<uint32_t>(clientX + 3) & ~7u);
}

bool OpenPlayerDisplay(uint32_t width, uint32_t height, int32_t x, int32_t y, uint32_t displayFlags) {
  g_displayRequest = displayFlags;
  uint32_t kindRequest = KindRequestForDisplayFlags(displayFlags);

  PlayerOptions& options = GetPlayerOptions();
  // Negative stretch options are resolved into pixels and written back into the shared options, so
  // later movies see the resolved sizes: -1 means the screen's size, and -n means n times the
  // movie's size, so -2 with a 320-wide movie gives 640.
  if (options.StretchWidth < 0 || options.StretchHeight < 0) {
    ScreenInfo screen{};
    if (!PlatformScreenInfo(&screen)) return false;
    if (options.StretchWidth == -1) options.StretchWidth = screen.width;
    else if (options.StretchWidth < 0) options.StretchWidth = static_cast<int32_t>(static_cast<int64_t>(-options.StretchWidth) * width);
    if (options.StretchHeight == -1) options.StretchHeight = screen.height;
    else if (options.StretchHeight < 0) options.StretchHeight = static_cast<int32_t>(static_cast<int64_t>(-options.StretchHeight) * height);
  }
  uint32_t stretchW = static_cast<uint32_t>(options.StretchWidth);
  uint32_t stretchH = static_cast<uint32_t>(options.StretchHeight);

  if (g_window) {
    // A buffer at least as large as the new movie is kept. Unless DISPLAY_KEEP_BUFFER is set, it
    // is filled with 0 and marked to be shown in full. The window is then repainted without being
    // moved.
    if (g_buffer && g_buffer->width >= width && g_buffer->height >= height) {
      if (!(displayFlags & DISPLAY_KEEP_BUFFER)) {
        DisplayBufferFill(g_buffer, 0);
        DisplayBufferShowAll(g_buffer);
      }
      Paint();
      return true;
    }
    // A buffer that is too small is replaced inside the existing window, and a windowed buffer
    // re-places the window for its new size; if the new open fails, g_buffer stays null while the
    // window remains.
    DisplayBufferClose(g_buffer);
    g_buffer = DisplayBufferOpen(g_window, kindRequest, width, height, stretchW, stretchH);
    if (!g_buffer) return false;
    if (!g_buffer->fullScreen) PlaceWindow(x, y);
    return true;
  }

  // First call: the video system is started and the window is created at 320x240 before the buffer
  // gives the real size; with DISPLAY_STYLE_4000 set, the thick frame is left out.
  if (!PlatformVideoInit()) return false;
  uint32_t style = 0;
  if (!(displayFlags & DISPLAY_NO_CAPTION)) style |= WINDOW_CAPTION;
  if (displayFlags & DISPLAY_STYLE_8000) style |= WINDOW_THIN_BORDER;
  if (!(displayFlags & DISPLAY_STYLE_4000)) style |= WINDOW_THICK_FRAME;
  if (displayFlags & DISPLAY_ALWAYS_ON_TOP) style |= WINDOW_TOPMOST;
  g_window = PlatformWindowCreate(kPlayerTitle, 0, 0, 320, 240, style);
  if (!g_window) return false;
  int32_t l = 0, t = 0, r = 0, b = 0;
  PlatformWindowBorders(g_window, &l, &t, &r, &b);
  g_clientLeft = l;
  g_clientTop = t;
  g_frameWidth = l + r;
  g_frameHeight = t + b;

  g_buffer = DisplayBufferOpen(g_window, kindRequest, width, height, stretchW, stretchH);
  // If no buffer can be opened, the new window is destroyed and g_window reset, so the next call
  // starts from scratch.
  if (!g_buffer) {
    PlatformWindowDestroy(g_window);
    g_window = nullptr;
    return false;
  }
  SetMessageOwner(g_window);
  // A full-screen buffer returns here: the window is not shown, measured again, placed or
  // activated.
  if (g_buffer->fullScreen) return true;
  PlatformWindowShow(g_window);
  // The frame is known once the window is on the screen.
  PlatformWindowBorders(g_window, &l, &t, &r, &b);
  g_clientLeft = l;
  g_clientTop = t;
  g_frameWidth = l + r;
  g_frameHeight = t + b;
  // Placing the window after the second measurement lets the centring use those values; the pump
  // then handles the messages that showing, moving and activating produced.
  PlaceWindow(x, y);
  PlatformWindowActivate(g_window);
  PumpMessages();
  return true;
}

void ClosePlayerDisplay() {
  // Waiting inputs belong to the window being closed and are discarded.
  g_inputs.clear();
  if (g_window) {
    SetMessageOwner(nullptr);
    PlatformWindow* w = g_window;
    // g_window is cleared before anything is destroyed, so events pumped during the teardown no
    // longer match it in WindowProcedure.
    g_window = nullptr;
    // Close the buffer first: its full-screen window belongs to the player window.
    if (g_buffer) {
      SummaryRecord& record = GetSummaryRecord();
      DisplayBufferDescribe(g_buffer, record.Description);
      record.ScreenColours = g_buffer->screenColours;
      DisplayBufferClose(g_buffer);
      g_buffer = nullptr;
    }
    PlatformWindowDestroy(w);
    PumpMessages();
  }
  // Reached only when there was no window; a buffer open without one still records its description
  // and colours for the summary.
  if (g_buffer) {
    SummaryRecord& record = GetSummaryRecord();
    DisplayBufferDescribe(g_buffer, record.Description);
    record.ScreenColours = g_buffer->screenColours;
    DisplayBufferClose(g_buffer);
    g_buffer = nullptr;
  }
}

bool SetDisplayResolution(int32_t code) {
  // Row 0 asks for the desktop's own mode by passing 0 x 0; codes outside 0 to 4 fail before the
  // video system is touched.
  static const int32_t kModes[5][2] = {{0, 0}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
  if (code < 0 || code >= 5) return false;
  if (g_resolutionUnavailable) return false;
  if (!PlatformVideoInit()) {
    g_resolutionUnavailable = true;
    return false;
  }
  return PlatformSetDisplayMode(kModes[code][0], kModes[code][1]);
}

PlatformWindow* PlayerWindow() { return g_window; }
DisplayBuffer* PlayerDisplayBuffer() { return g_buffer; }

bool TogglePlayerFullScreen() {
  // Fails without a window or buffer, and for full-screen buffer kinds; otherwise it flips whether
  // the window covers the screen and repaints.
  if (!g_window || !g_buffer || g_buffer->fullScreen) return false;
  if (!PlatformWindowSetCovering(g_window, !PlatformWindowCovering(g_window))) return false;
  Paint();
  return true;
}

void SetPlayerCaption(const char* text) {
  if (g_window) PlatformWindowSetTitle(g_window, text);
}

void PlayerWindowFrame(int32_t* clientLeft, int32_t* clientTop, int32_t* frameWidth,
                       int32_t* frameHeight) {
  *clientLeft = g_clientLeft;
  *clientTop = g_clientTop;
  *frameWidth = g_frameWidth;
  *frameHeight = g_frameHeight;
}
