// Where each system keeps the profile file and how it opens it; the INI
// reading over it is common/profile.cpp.
#pragma once

#include <cstdio>
#include <string>

// Opens the profile for reading as text, or gives null.
FILE* ProfileOpen(const std::string& path);
