// The player's one window: its styles and placement, the display buffer behind
// it, the messages it answers, the queue of key codes the playback loop reads,
// and the switch of the screen resolution.
#pragma once

#include <cstdint>

struct DisplayBuffer;
struct PlatformWindow;
struct WindowEvent;

// ---- Key queue ----------------------------------------------------------------------
// Key codes the playback loop acts on.
constexpr uint8_t KEY_ENTER = 13;
constexpr uint8_t KEY_ESCAPE = 27;
constexpr uint8_t KEY_SPACE = 32;
constexpr uint8_t KEY_SKIP = 46;    // "."
constexpr uint8_t KEY_CLOSE = 241;  // the window's close request (and Alt+F4)
// Keys of our own, among those the loop of old ignores.
constexpr uint8_t KEY_VOLUME_UP = 166;    // Up arrow (virtual key 38 + 128)
constexpr uint8_t KEY_VOLUME_DOWN = 168;  // Down arrow (40 + 128)

struct KeyQueue {
  uint8_t codes[64];
  uint8_t count;
};

// Appends a code; a full queue drops it. Returns whether it was queued.
bool KeyQueuePush(uint8_t code);
void KeyQueueClear();
// Dispatches waiting messages, then tells whether a key code is waiting.
bool KeyAvailable();
// Dispatches messages until a key code is waiting, then removes and returns the oldest.
uint8_t NextKey();
// Takes every waiting message without blocking and hands it to the window procedure.
void PumpMessages();

// What the window was given besides key codes: drops, the mouse and its
// wheel, and Alt+Enter (a key down of Enter with alt), oldest first. The
// playback loop takes them after the keys; they are dropped with the window.
bool NextInput(WindowEvent* event);

// The key code an input event makes, or -1 when it makes none. Pure: the
// table of key codes in one place, for the window procedure and for tests.
int32_t KeyCodeForEvent(const WindowEvent& event);

// ---- The window ------------------------------------------------------------------------
// True when a display buffer of at least width x height is ready and shown.
// The first call makes the window; later calls reuse the buffer when the
// movie fits it (cleared unless displayFlags has 0x1000) or open a larger one
// and re-place the window.
bool OpenPlayerDisplay(uint32_t width, uint32_t height, int32_t x, int32_t y, uint32_t displayFlags);
// Destroys the window, keeps the buffer's description and screen colours for
// the summary, and closes the buffer.
void ClosePlayerDisplay();
// Codes 1-4: 640x400, 640x480, 800x600, 1024x768; 0 goes back to the desktop's mode.
bool SetDisplayResolution(int32_t code);

// The kind request that a DisplayFlags word asks for (kind plus KIND_* flags).
uint32_t KindRequestForDisplayFlags(uint32_t displayFlags);
// The client area's x after the snap that keeps its left edge on a multiple of 8.
int32_t SnapClientX(int32_t clientX);

// Puts the window over the whole screen or back where and as it was (f,
// Alt+Enter, a double click); the full-screen kinds of display have no
// window to put back and stay as they are. False when nothing changed.
bool TogglePlayerFullScreen();

PlatformWindow* PlayerWindow();
DisplayBuffer* PlayerDisplayBuffer();
void SetPlayerCaption(const char* text);
// The window's client-area offsets inside its frame, as measured at creation.
void PlayerWindowFrame(int32_t* clientLeft, int32_t* clientTop, int32_t* frameWidth,
                       int32_t* frameHeight);
