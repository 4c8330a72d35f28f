// Ctrl+C (SIGINT) and SIGTERM end the player promptly and cleanly: the
// playback loop sees the request, closes the sound devices, the window and the
// display mode it set, and the process then ends by the same signal, so the
// shell or service manager sees the usual status. The switches that disable
// the window's controls do not apply to these signals.
#pragma once

// Installs the handlers and tells the window backend to install none of its own (SDL would
// turn the signals into a quit event). Call before the backend starts anything.
// A signal that is ignored when the program starts (a background job of a
// shell without job control, nohup) stays ignored.
void StopSignalsInstall();

// The signal number that asked the program to stop, or 0.
int StopSignalPending();

// While a modal box is up the playback loop does not run, so a stop signal
// then ends the program at once with the signal's default action. A second
// signal while the first is still pending does the same. A process forked
// while the box is up (one that draws it) ends with the program, however the
// program ends.
void StopSignalsModal(bool on);

// Ends the process by the pending signal's default action (after the caller
// has cleaned up); returns only when no signal is pending.
void StopSignalsFinish();
