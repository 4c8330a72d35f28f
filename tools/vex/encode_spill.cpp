#include "vex/encode_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vexenc {

namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

std::string SpaceProblem(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG)
    return "the temporary space in " + SpillFile::Folder() +
           " ran out (the encode keeps its pictures there; set TMPDIR to a folder with more room)";
  return "writing the temporary file in " + SpillFile::Folder() + " failed: " + std::strerror(error);
}

}  // namespace

std::string SpillFile::Folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::Open(size_t record_bytes, std::string* why) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  record_ = record_bytes;
  records_ = 0;
  std::string pattern = Folder() + "/vex-encode-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0)
    return Fail(why, "cannot make a temporary file in " + Folder() + ": " + std::strerror(errno) +
                         " (set TMPDIR to a folder that can take it)");
  ::unlink(name.data());
  return true;
}

bool SpillFile::Write(uint64_t i, const uint8_t* data, std::string* why) {
  if (fd_ < 0) return Fail(why, "the temporary file is not open");
  const uint64_t at = i * record_;
  for (size_t done = 0; done < record_;) {
    const ssize_t n = ::pwrite(fd_, data + done, record_ - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(why, SpaceProblem(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
  if (i >= records_) records_ = i + 1;
  return true;
}

bool SpillFile::Read(uint64_t i, uint8_t* out, std::string* why) const {
  if (fd_ < 0 || i >= records_) return Fail(why, "the temporary file has no such picture");
  const uint64_t at = i * record_;
  for (size_t done = 0; done < record_;) {
    const ssize_t n = ::pread(fd_, out + done, record_ - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return Fail(why, std::string("reading the temporary file back failed: ") +
                           (n < 0 ? std::strerror(errno) : "it is shorter than written"));
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vexenc
