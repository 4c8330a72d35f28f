/* VEX_API marks the functions libvex exports. Everything else in the library is
 * built with hidden visibility, so a program that embeds libvex only ever sees
 * the public API, whatever names our internals use.
 *
 * Usable from C and C++. A program that links the static library on Windows
 * defines VEX_STATIC (the CMake package and vex.pc do it for you); elsewhere the
 * macro is the same for static and shared builds. */
#ifndef VEX_EXPORT_H
#define VEX_EXPORT_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VEX_STATIC)
#    define VEX_API
#  elif defined(VEX_BUILDING)
#    define VEX_API __declspec(dllexport)
#  else
#    define VEX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define VEX_API __attribute__((visibility("default")))
#else
#  define VEX_API
#endif

#endif /* VEX_EXPORT_H */
