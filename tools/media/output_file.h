// Where an export goes, without ever losing what the user owns:
//   "-", /dev/stdout, /dev/fd/N    the descriptor itself, as a stream
//   a FIFO or a character device   opened and written as a stream, never replaced
//   a regular file (or a new name) written to a temporary name beside it and
//                                  renamed over it only when complete; a symlink's
//                                  target is the file replaced, the link stays
// An existing file is refused unless `force`; an output that is one of the inputs
// is always refused. Temporary files are removed on failure and on SIGINT/SIGTERM.
#pragma once

#include <string>
#include <vector>

namespace vexmedia {

struct OutputFile {
  int fd = -1;
  bool seekable = false;   // a regular file: containers may go back to fill in sizes
  bool ownsFd = false;
  std::string finalPath;   // where the temporary file is renamed to ("" for streams)
  std::string tempPath;
  int slot = -1;           // the cleanup registry entry of tempPath
};

// Installs the SIGINT/SIGTERM handlers that remove unfinished temporary files and
// ignores SIGPIPE (a closed reader becomes a write error). Call once, early.
void InstallOutputCleanup();

bool OpenOutput(const std::string& path, const std::vector<std::string>& inputs, bool force,
                OutputFile* out, std::string* error);
// Flushes and closes; a temporary file is then renamed to its final name.
bool CommitOutput(OutputFile* out, std::string* error);
// Closes and removes the temporary file (streams are simply closed).
void AbandonOutput(OutputFile* out);

// True when both names are the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace vexmedia
