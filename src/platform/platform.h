// The thin layer between the system and the operating system: files, the
// millisecond clock, the per-user profile and the debug channel. Nothing here
// uses SDL2, so libvex stays free of it (posix/, win32/); the desktop services
// (window.h, message.h, the sound device of audio_device.h) come from a
// backend of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Files -----------------------------------------------------------------
// An OS file handle. Movies are read through these calls only.
using PlatformFile = intptr_t;
constexpr PlatformFile kNoFile = -1;

// Opens an existing file for shared sequential reading. The name is tried as
// written first. Only when lenient is set and no such file exists is it taken
// in the player's command-line form ("\" as separator, turned back into "/")
// and looked up without regard to case. Returns kNoFile on failure, with the
// reason's errno in *error when error is not null (EISDIR for a directory).
PlatformFile FileOpenRead(const char* name, bool lenient = false, int* error = nullptr);
// The name FileOpenRead would open, or an empty string when no such file
// exists (with the reason in *error as above).
std::string FileResolveName(const char* name, bool lenient = false, int* error = nullptr);
// Reads up to count bytes; returns the bytes read, 0 at the end or on error.
uint32_t FileRead(PlatformFile file, void* dest, uint32_t count);
bool FileSeek(PlatformFile file, uint64_t position);
// Size of the file in bytes, or -1 when it cannot be told (a pipe, a bad handle).
int64_t FileSize(PlatformFile file);
// Current position, or -1 when the handle is not valid.
int64_t FileTell(PlatformFile file);
// True when the handle names an open file.
bool FileIsValid(PlatformFile file);
void FileClose(PlatformFile file);
// The path of the running program's own file (for movies appended to it).
std::string ProgramFilePath();

// What a library caller names is opened exactly as given (no lenient lookup):
// folders and character devices are refused (kNoFile). *seekable tells a
// file that can be read at any position (a regular file, a disk) from one
// that can only be read once, in order (a pipe).
PlatformFile FileOpenExact(const char* name, bool* seekable);
// Reads up to count bytes at position, for any number of threads at once on
// one handle; returns the bytes read, 0 at the end, -1 on an error.
int64_t FileReadAt(PlatformFile file, uint64_t position, void* dest, size_t count);
// Reads the next bytes of a handle opened without *seekable; returns the bytes
// read, 0 at the end, -1 on an error.
int64_t FileReadNext(PlatformFile file, void* dest, size_t count);

// What a path names, without opening it (so that a pipe is never waited on).
enum class PathKind { kNone, kFile, kFolder, kOther };
PathKind PathKindOf(const char* path);
// The names of the entries directly inside a folder (not "." or ".."), in
// no particular order; false when it is no folder or cannot be read.
bool ListFolder(const char* path, std::vector<std::string>* names);
// Makes a new file holding the bytes; never replaces one that exists
// (EEXIST in *error). A file left half-written is removed.
bool FileWriteNew(const char* name, const void* data, size_t size, int* error = nullptr);
// The separator the system writes between a folder and a name in it.
char PathSeparator();

// ---- Clock -------------------------------------------------------------------
// A monotonic millisecond clock in wrapping 32-bit arithmetic.
uint32_t ClockMs();
void SleepMs(uint32_t ms);

// The time base behind ClockMs and SleepMs. Real time (posix/) unless a
// program puts another in place: the dummy backend has one that moves only as
// its caller says and as the code sleeps on it. It must outlive its use.
class PlatformClock {
 public:
  virtual ~PlatformClock() = default;
  virtual uint32_t NowMs() = 0;
  virtual void Sleep(uint32_t ms) = 0;
};
// Null goes back to real time.
void SetPlatformClock(PlatformClock* clock);
// False while another time base is in place: waits for events are then plain
// sleeps on it, since nothing in the system keeps its time.
bool ClockIsRealTime();

// ---- Profile -----------------------------------------------------------------
// The per-user settings store: an INI file at $VEX_PROFILE, else
// $XDG_CONFIG_HOME/vexilo/profile.ini, else ~/.config/vexilo/profile.ini
// (on Windows %APPDATA%\vexilo\profile.ini).
// Sections and keys are matched without regard to case.
std::string ProfilePath();
int32_t ProfileReadInt(const char* section, const char* key, int32_t fallback);
std::string ProfileReadString(const char* section, const char* key, const char* fallback);

// ---- Debug channel -----------------------------------------------------------
// Writes the text as it stands to the debugger output (standard error, and on
// Windows the system's debug channel as well).
// Callers decide whether debugging is on.
void DebugWrite(const char* text);
