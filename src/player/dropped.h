// What a path dropped on the player's window stands for.
#pragma once

#include <string>
#include <vector>

// The movies a dropped path names, in the command-line form the player opens
// names in ("/" written as "\"): a movie file itself, or the movie files
// directly inside a folder, sorted by name. A file counts as a movie by its
// first four bytes, whatever it is called; one whose name the player could not
// open as given (no extension, or a "\" of its own) is left out, as is
// anything unreadable, so that a stray drop never ends the run.
std::vector<std::string> MoviesForDroppedPath(const std::string& path);
