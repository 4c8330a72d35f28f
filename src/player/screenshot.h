// The screenshot key: the frame on show as a PNG file of the movie's own
// pixels, put where the user will find it and never over a file of theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A PNG of width x height pixels (R, G, B, rows top-down). Its picture data
// is stored uncompressed, so that the player needs no compression library.
std::vector<uint8_t> PngBytes(uint32_t width, uint32_t height, const uint8_t* rgb);

// The folders a screenshot may go to, in order: the movie's own (moviePath
// is the file's path; empty for a movie with no folder of its own), the
// pictures folder ($XDG_PICTURES_DIR, the XDG user-dirs file, ~/Pictures;
// %USERPROFILE%\Pictures on Windows) and the home folder.
std::vector<std::string> ScreenshotFolders(const std::string& moviePath);

// Writes the PNG as "<movie>-<frame>.png" in the first folder that takes a
// new file, numbered on ("-2", "-3", ...) past names already taken. Returns
// the path written, or empty with the reason in *why.
std::string SaveScreenshot(const std::vector<std::string>& folders, const std::string& stem, uint32_t frame,
                           const std::vector<uint8_t>& png, std::string* why);
