#include "media/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fail.h"

namespace vexmedia {

namespace {

using vextools::Fail;

// A full disk, a full quota or a file-size limit gives the message naming the folder and TMPDIR;
// other errors give the system's reason.
std::string SpaceProblem(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG)
    return "the temporary space in " + SpillFile::Folder() +
           " ran out (the encode keeps its pictures and sound there; set TMPDIR to a folder with more room)";
  return "writing the temporary file in " + SpillFile::Folder() + " failed: " + std::strerror(error);
}

}  // namespace

std::string SpillFile::Folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpillFile::Open(size_t record_bytes, std::string* why) {
  // Opening again drops the old file and starts the record count from zero.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  record_ = record_bytes;
  records_ = 0;
  std::string pattern = Folder() + "/vex-encode-XXXXXX";
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, terminated copy of the pattern;
  // once it succeeds the name is unlinked and only the descriptor keeps the file.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0)
    return Fail(why, "cannot make a temporary file in " + Folder() + ": " + std::strerror(errno) +
                         " (set TMPDIR to a folder that can take it)");
  ::unlink(name.data());
  return true;
}

bool SpillFile::WriteBytes(uint64_t at, const uint8_t* data, size_t size, std::string* why) {
  if (fd_ < 0) return Fail(why, "the temporary file is not open");
  for (size_t done = 0; done < size;) {
    // Short writes continue from where they stopped, and EINTR retries the same piece.
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as running out of space.
    if (n <= 0) return Fail(why, SpaceProblem(n < 0 ? errno : ENOSPC));
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SpillFile::ReadBytes(uint64_t at, uint8_t* out, size_t size, std::string* why) const {
  if (fd_ < 0) return Fail(why, "the temporary file is not open");
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes means the file ended before `size` bytes.
    if (n <= 0)
      return Fail(why, std::string("reading the temporary file back failed: ") +
                           (n < 0 ? std::strerror(errno) : "it is shorter than written"));
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SpillFile::Write(uint64_t i, const uint8_t* data, std::string* why) {
  if (!WriteBytes(i * record_, data, record_, why)) return false;
  // The count is one past the highest index written; in the gaps of a file written out of order,
  // reads return zero bytes.
  if (i >= records_) records_ = i + 1;
  return true;
}

bool SpillFile::Read(uint64_t i, uint8_t* out, std::string* why) const {
  if (fd_ < 0 || i >= records_) return Fail(why, "the temporary file has no such picture");
  return ReadBytes(i * record_, out, record_, why);
}

// ---------------------------------------------------------------------------
// SampleSpool

bool SampleSpool::Append(const uint8_t* data, size_t size, std::string* why) {
  if (size == 0) return true;
  // Once the next append would pass the limit, the bytes held so far go to the file at offset 0
  // before the new ones follow.
  if (!file_ && memory_.size() + size > limit_) {
    std::unique_ptr<SpillFile> file(new SpillFile);
    if (!file->Open(1, why) || !file->WriteBytes(0, memory_.data(), memory_.size(), why)) return false;
    file_ = std::move(file);
    // Swapping with an empty vector frees the memory as well as emptying it.
    std::vector<uint8_t>().swap(memory_);
  }
  if (file_) {
    // Bytes land at offset `size_`, which Resize may have moved back over older bytes.
    if (!file_->WriteBytes(size_, data, size, why)) return false;
  } else {
    memory_.insert(memory_.end(), data, data + size);
  }
  size_ += size;
  return true;
}

bool SampleSpool::Resize(uint64_t size, uint8_t fill, std::string* why) {
  if (size <= size_) {
    // What lies past the end in the file is written over by what comes next.
    size_ = size;
    if (!file_) memory_.resize(static_cast<size_t>(size));
    return true;
  }
  // One zero-filled block of at most 64 KiB is appended again and again until the spool reaches
  // `size`.
  const std::vector<uint8_t> silence(static_cast<size_t>(std::min<uint64_t>(size - size_, 65536)), fill);
  while (size_ < size)
    if (!Append(silence.data(), static_cast<size_t>(std::min<uint64_t>(size - size_, silence.size())), why))
      return false;
  return true;
}

bool SampleSpool::Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const {
  // Comparing against `size_ - at` avoids the overflow that `at + size` could produce.
  if (at > size_ || size > size_ - at) return Fail(why, "the sound has no such samples");
  if (file_) return file_->ReadBytes(at, out, size, why);
  if (size) std::memcpy(out, memory_.data() + at, size);
  return true;
}

}  // namespace vexmedia
