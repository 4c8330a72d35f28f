// The one message-box routine. The text always goes to the terminal too
// (errors to standard error, everything else to standard output); a box is
// shown only where a display exists, so headless runs just print.
#pragma once

#include <string>

struct PlatformWindow;

// Shows text (without its first character when that is a blank), followed by
// more1 and more2 when they are not null, under title (the player title
// "VexPlay" when title is null). isError 1 gives the box the error icon.
// Returns when the user has closed the box.
void ShowMessage(const char* title, const char* text, const char* more1, const char* more2,
                 int isError);

// The text as the box shows it: line feeds alone end its lines, and each tab
// becomes the blanks up to the next column of eight.
std::string MessageBoxText(const std::string& body);

// What every backend's ShowMessage shows: the body (text without a leading
// blank, then more1 and more2), the title ("VexPlay" for null), and the copy
// on the terminal (errors to standard error, the rest to standard output).
std::string MessageBody(const char* text, const char* more1, const char* more2);
const char* MessageTitle(const char* title);
void EchoMessage(const std::string& body, int isError);

// Asks the user for a file to open with the desktop's file chooser (zenity
// on Linux, the system's open box on Windows), offering movies first. The
// chosen path, or empty when there is no chooser (none installed, no
// display) or the user cancelled.
std::string ChooseMovieFile(const char* title);

// The window that owns the boxes; null when the player window is closed.
void SetMessageOwner(PlatformWindow* window);
