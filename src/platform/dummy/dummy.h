// The dummy backend: no screen and no sound card. It implements the desktop
// services of window.h, message.h and audio_device.h and records what it is
// given, so that a program (the tests) can look at what would have been shown
// and heard. Only code that links vex_platform_dummy includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlatformWindow;

namespace dummyplatform {

// A picture presented: the window's client area as shown, 8-bit red, green, blue.
struct Picture {
  PlatformWindow* window;
  int32_t width, height;
  std::vector<uint8_t> rgb;
};
// A message that a box would have shown.
struct Message {
  std::string title, text;
  int isError;
};
// The bytes one queued sound output played, in order, its format, and how
// many times it was told to drop what it held.
struct Sound {
  uint32_t rate, channels, bits;
  std::vector<uint8_t> bytes;
  uint32_t resets = 0;
};

// Everything recorded since the last Reset.
const std::vector<Picture>& Pictures();
const std::vector<Message>& Messages();
const std::vector<Sound>& Sounds();

// The window with the keyboard focus from now on (null: another program's).
void SetFocus(PlatformWindow* window);

// Plays every buffer queued so far at once (marks it done and records its
// bytes) and runs the timer once, whatever the time; control.h lets time pass.
void PlaySound();

// Forgets the records, the screen facts, the focus, the message sink, a
// stalled sound and the sound faults asked for (control.h); windows stay open and the clock keeps its time.
void Reset();

}  // namespace dummyplatform
