// The program entry: from the process's arguments to a finished run.
#pragma once

#include <cstdint>
#include <string>

// The whole entry sequence: joins the arguments, answers "--help", removes
// "/#" (the calling window), runs the playback loop and returns the exit code:
// 1 when a movie could not be opened or played to its end or a switch was not
// understood, else 0.
int PlayerMain(int argc, const char* const* argv);

// The window named by "/#": 0 when none. No such window exists on this
// platform, so nothing is ever sent to it; it is parsed so that callers that
// pass it are understood.
int32_t CallerWindow();

// Takes "/#" and its number out of the user's text, so that PlayAll never
// sees it, and returns the number.
int32_t TakeCallerWindow(std::string& text);

// Hands the user's text, without "/#", to PlayAll, which assembles the
// command line (AssembleCommandLine) and plays; false when the run failed.
bool RunPlayAll(std::string& text);
