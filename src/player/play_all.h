// The playback loop: every named movie in turn, frame by frame, with the keys,
// the pause state, the focus and the looping rules, then the summary.
#pragma once

#include <cstdint>
#include <string>

struct Vex;

// Plays the movies named in the user's text (after the program's own command
// lines). The text is the caller's: the names are taken from it again for
// every pass over several movies, and quitting (a key or a stop signal,
// whenever it comes) empties it. Returns false when
// the run failed: a switch was not understood, a movie could not be opened,
// its picture could not be shown, or its file ended before its last frame.
// Asking for the syntax, naming no movie, and quitting or skipping with the
// keys are not failures.
bool PlayAll(std::string& text);

// Tests watch the run: called after each frame has been shown and the caption
// set, before the movie advances. Keys pushed into the queue here are acted on
// in the wait that follows. Pass nullptr to stop watching.
using FrameShownHook = void (*)(const Vex* movie, void* user);
void SetFrameShownHookForTesting(FrameShownHook hook, void* user);

// Whether the run is paused; a run-wide state that outlives single movies.
bool PlayerPaused();
// Tests start each run unpaused.
void SetPausedForTesting(bool paused);
