# Cross-building for 64-bit Windows on Debian with mingw-w64 (the posix-threads
# compilers, which give std::thread and std::mutex):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs carry their C and C++ run-times and winpthread inside, so that
# they need no DLL beyond the system's, and CTest runs the test programs
# through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VEX_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VEX_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VEX_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJCOPY NAMES ${VEX_MINGW_PREFIX}-objcopy)
find_program(CMAKE_OBJDUMP NAMES ${VEX_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${VEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes winpthread from its archive as well; the system's own DLLs are
# still reached through their import archives.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(VEX_WINE NAMES wine wine64)
if(VEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEX_WINE})
endif()
