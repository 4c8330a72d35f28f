// Where the player's command line comes from: the program's embedded area and
// built-in line (for self-playing copies), the user's arguments, and how the
// three are put together before the names are played.
#pragma once

#include <string>

#include "player/options.h"

// The embedded area's text (up to its first zero, at most 208 characters).
std::string EmbeddedCommandLine();
// The built-in command line: the slot's text up to its first "~".
std::string BuiltInCommandLine();

// The first steps of PlayAll. On entry text is the user's text; the embedded
// text and the built-in line are parsed first and their names come before the
// user's. On success text holds the names that are left (no switches) and
// options the parsed switches. Returns false when playing must not start: a
// switch was not understood (the syntax text has been shown; a fault in the
// built-in line stops before the user's text is looked at) or no name is left
// (the syntax text is shown). *badSwitch, when given, tells the two apart: it
// is set for a switch that was not understood.
bool AssembleCommandLine(std::string& text, const std::string& program_text, PlayerOptions& options,
                         bool* badSwitch = nullptr);
// The same with the program's own texts and the process-wide options.
bool AssembleCommandLine(std::string& text, bool* badSwitch = nullptr);

// The desktop front end: joins the arguments after the program name into the
// user's text. An argument with "/" after its first character, or one that
// names an existing file, is a movie name and its "/" become "\" (the file
// layer turns them back); an argument holding blanks is put in double quotes.
// Returns false when the arguments ask for help ("--help" or "-h").
bool JoinArguments(int argc, const char* const* argv, std::string& text);

// The name as the user typed it, for messages: JoinArguments wrote the "/" of
// names as "\", which the user never typed. Names it did not change come back as they are.
std::string TypedName(const std::string& name);
