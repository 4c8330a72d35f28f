// The few POSIX calls the suites make, in their Windows form, so that the
// same tests run on the Windows build. Included ahead of every test source
// there (tests/support/CMakeLists.txt).
#pragma once

#ifdef _WIN32
#ifndef _USE_MATH_DEFINES
#define _USE_MATH_DEFINES
#endif
#include <direct.h>
#include <io.h>
#include <process.h>
#include <stdlib.h>
#include <sys/stat.h>

#ifdef __cplusplus
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline int mkdir(const char* path, int) { return _mkdir(path); }
// File modes cannot take reading away from a file's owner here, just as they
// cannot from root on Linux: the tests that skip for root skip here too.
inline unsigned geteuid() { return 0; }
#endif
#endif
