/*
 * Reports the library's version, packed as a number and as a string.
 */
#include <vex/version.h>

static_assert(VEX_VERSION_MINOR < 256 && VEX_VERSION_PATCH < 256,
              "minor and patch must fit the byte vex_version gives each");

extern "C" unsigned vex_version(void) { return VEX_VERSION; }

extern "C" const char* vex_version_string(void) { return VEX_VERSION_STRING; }
