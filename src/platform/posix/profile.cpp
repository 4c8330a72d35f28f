/*
 * Finds the profile's path from the environment, first match wins, and opens that file read-only.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/common/profile_file.h"

std::string ProfilePath() {
  // Taken even when set but empty, unlike the two variables below.
  if (const char* p = std::getenv("VEX_PROFILE")) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/vexilo/profile.ini";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/vexilo/profile.ini";
  // None of the three is usable, so the path comes back empty.
  return std::string();
}

FILE* ProfileOpen(const std::string& path) { return std::fopen(path.c_str(), "r"); }
