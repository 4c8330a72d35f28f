// The window that started the player, named on the command line by its
// handle ("/#"). Where the desktop has such windows (Windows) the player
// greets it at the start and sends it a report at the end; elsewhere there
// are none, the greeting keeps the number as given and the report goes
// nowhere.
#pragma once

#include <cstdint>

// Greets the caller: a window whose title (its first 30 characters) begins
// with "Vexilo for Windows" is sent message 0x2723, and a reply of 0x2323
// says it wants nothing more from the player. Returns the window to keep: 0
// after that reply, else the window as given. A window kept here owns the
// player's message boxes while the player window does not exist.
int32_t CallerWindowGreet(int32_t window);

// Sends the end report (the platform's copy-data message with the sender 0,
// the tag and `length` bytes of data) when the window still exists.
void CallerWindowReport(int32_t window, uint32_t tag, const void* data, uint32_t length);
