// The wake of the playback loop's wait, for the window backends on POSIX: a
// flag for waits that have not begun and a pipe for a wait in poll, both safe
// to set from a signal handler. Only backend files include this.
#pragma once

#include <cstdint>

// True while a wake is waiting to be taken.
bool WakePending();
// Sleeps up to ms milliseconds on the pipe, ending early at a wake or a
// signal; false (without sleeping) when the pipe cannot be had.
bool WakeWaitMs(uint32_t ms);
// Takes the wake that ended (or pre-empted) a wait.
void WakeTake();
