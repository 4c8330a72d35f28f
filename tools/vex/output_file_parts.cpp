// The parts of output_file.h that are the same on every system.
#include "vex/output_file_parts.h"

#include <cerrno>
#include <cstring>

#include "vex/output_file.h"

namespace outputparts {
// Set by Commit when writing to standard output failed and its reason was already printed;
// FinishStandardOutput then returns 1 without a second line.
std::atomic<bool> g_stdoutReported{false};
}  // namespace outputparts

using outputparts::g_stdoutReported;

bool OutputFile::Write(const void* data, size_t bytes) {
  if (!file_ || writeError_) return false;
  // A zero-byte write succeeds without calling fwrite.
  if (bytes == 0 || std::fwrite(data, 1, bytes, file_) == bytes) return true;
  NoteWriteError(errno);
  return false;
}

int FinishStandardOutput(int status) {
  int error = 0;
  if (std::fflush(stdout) != 0) error = errno;
  if (!error && std::ferror(stdout)) error = EIO;
  if (std::fclose(stdout) != 0 && !error) error = errno;
  // A flush, stream or close error turns even a status of 0 into 1.
  if (error || g_stdoutReported) {
    if (!g_stdoutReported) std::fprintf(stderr, "vex: standard output: %s\n", std::strerror(error));
    return 1;
  }
  return status;
}
