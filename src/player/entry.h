// The program entry: from the process's arguments to a finished run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The whole entry sequence: joins the arguments, answers "--help", removes
// "/#" (the calling window), runs the playback loop and returns the exit code:
// 1 when a movie could not be opened or played to its end or a switch was not
// understood, else 0.
int PlayerMain(int argc, const char* const* argv);

// The window named by "/#": 0 when none, or when it answered the greeting
// that it wants nothing more (platform/caller_window.h). Only Windows has such
// windows; elsewhere the number is parsed so that callers that pass it are
// understood, and nothing is sent.
int32_t CallerWindow();

// The end report sent to that window: the data tag, and the data, which is
// "VexPlay - V4.0a", two blanks and the notice text, its terminating zero
// and 15 zero bytes more (the receiver is told the text's length + 16).
constexpr uint32_t kCallerReportTag = 0x1234;
constexpr size_t kCallerReportExtra = 16;
std::vector<char> CallerEndReport();

// Takes "/#" and its number out of the user's text, so that PlayAll never
// sees it, and returns the number.
int32_t TakeCallerWindow(std::string& text);

// Hands the user's text, without "/#", to PlayAll, which assembles the
// command line (AssembleCommandLine) and plays; false when the run failed.
bool RunPlayAll(std::string& text);
