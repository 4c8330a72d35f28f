// Where an embedder's movie comes from, and the container handles over it.
#include <algorithm>
#include <cstring>

#include "api/api_decoder.h"
#include "api/no_memory.h"
#include "movie/movie.h"

namespace vexapi {

// Closes the file only when the backing holds one; memory and callback backings leave it at
// kNoFile.
Backing::~Backing() {
  if (file != kNoFile) FileClose(file);
}

// Reads up to count bytes from offset into dest and returns how many arrived. A short count means
// the data ended or a read failed, and only the callback kind records the failure, in ioFailed.
size_t Backing::ReadAt(uint64_t offset, void* dest, size_t count) {
  auto* out = static_cast<uint8_t*>(dest);
  switch (kind) {
    case Kind::kMemory: {
      // An offset at or past the end gives 0. Otherwise it copies the lesser of count and what
      // remains: size 100, offset 90 and count 32 copy 10.
      if (offset >= size) return 0;
      size_t n = count < size - offset ? count : static_cast<size_t>(size - offset);
      std::memcpy(out, data + offset, n);
      return n;
    }
    case Kind::kFile: {
      size_t done = 0;
      // FileReadAt may deliver less than asked, so this loops until count is reached or a call
      // returns zero or less.
      while (done < count) {
        int64_t n = FileReadAt(file, offset + done, out + done, count - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      return done;
    }
    case Kind::kIo: {
      // After a callback seek or read has failed, every later read returns 0 without calling back.
      if (ioFailed) return 0;
      // Seeks only when the offset differs from where the stream was left, so sequential reads
      // never seek. An offset above INT64_MAX can't be passed to seek and counts as a failure.
      if (static_cast<uint64_t>(ioPosition) != offset) {
        if (offset > static_cast<uint64_t>(INT64_MAX) || io.seek(io.user, static_cast<int64_t>(offset)) < 0) {
          ioFailed = true;
          return 0;
        }
        ioPosition = static_cast<int64_t>(offset);
      }
      size_t done = 0;
      while (done < count) {
        int64_t n = io.read(io.user, out + done, count - done);
        if (n < 0) {
          ioFailed = true;
          break;
        }
        if (n == 0) break;
        // A callback that claims more than it was asked for is held to the request.
        done += static_cast<uint64_t>(n) < count - done ? static_cast<size_t>(n) : count - done;
      }
      // Moves the tracked position by what was actually taken, so the next sequential read needs
      // no seek.
      ioPosition += static_cast<int64_t>(done);
      return done;
    }
  }
  return 0;
}

namespace {

// Serves the movie reader's read callback at the cursor's own position and advances the cursor by
// what came back. Each handle therefore keeps its own place over the backing.
uint32_t CursorRead(void* user, void* dest, uint32_t count) {
  auto* c = static_cast<SourceCursor*>(user);
  size_t n = c->backing->ReadAt(c->position, dest, count);
  c->position += n;
  return static_cast<uint32_t>(n);
}

// Seeking only moves the cursor; a bad position shows up at the next read, through the backing.
bool CursorSeek(void* user, uint64_t position) {
  static_cast<SourceCursor*>(user)->position = position;
  return true;
}

// Turns the reader's error text into a status. A failed callback read wins over the text; keywords
// then pick memory or truncation, and any other text is a format error.
int StatusOfReason(const std::string& reason, const Backing& backing) {
  if (backing.ioFailed) return VEX_ERR_IO;
  if (reason.find("allocate") != std::string::npos || reason.find("read-ahead buffer") != std::string::npos)
    return VEX_ERR_MEMORY;
  if (reason.find("cut short") != std::string::npos || reason.find("shorter than") != std::string::npos)
    return VEX_ERR_TRUNCATED;
  return VEX_ERR_FORMAT;
}

}  // namespace

// Pulls from the stream only what a movie needs: the header, then the frame-size entries, then the
// tables and all the frames they add up to. Short or unrecognised data still returns VEX_OK and
// leaves out holding what was read, for the caller's parser to judge. Only a failed read or a
// failed allocation returns an error and sets reason.
int ReadWholeStream(const std::function<int64_t(void*, size_t)>& read, std::vector<uint8_t>* out,
                    std::string* reason) {
  std::vector<uint8_t>& all = *out;
  // Reads until `size` bytes are held or the stream ends.
  auto fill = [&](uint64_t size) -> int {
    // Data is staged through a 64 KiB stack buffer, and a callback that reports more than want
    // bytes is held to want.
    uint8_t chunk[65536];
    while (all.size() < size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - all.size()));
      const int64_t n = read(chunk, want);
      if (n < 0) {
        *reason = "A read of the movie failed";
        return VEX_ERR_IO;
      }
      if (n == 0) break;
      VEX_TRY {
        all.insert(all.end(), chunk, chunk + std::min<int64_t>(n, static_cast<int64_t>(want)));
      } VEX_CATCH_NO_MEMORY {
        *reason = "Couldn't allocate I/O buffer";
        return VEX_ERR_MEMORY;
      }
    }
    return VEX_OK;
  };
  MovieHeader header;
  int status = fill(sizeof header);
  if (status != VEX_OK || all.size() < sizeof header) return status;
  std::memcpy(&header, all.data(), sizeof header);
  // Only VXL2 or VXL4 headers that CheckHeader accepts are followed further; anything else ends
  // the read here.
  if ((std::memcmp(header.Magic, "VXL2", 4) != 0 && std::memcmp(header.Magic, "VXL4", 4) != 0) ||
      CheckHeader(header, 0) != nullptr)
    return VEX_OK;
  const uint64_t entries = uint64_t{header.FrameCount} + (header.HeaderFlags & kHeaderRingFrame);
  // Each entry takes 5 bytes of table, and the tree block follows the entries. Only the first 4
  // bytes per entry are fetched before summing.
  const uint64_t tablesEnd = sizeof header + 5 * entries + header.TreeBlockSize;
  status = fill(sizeof header + 4 * entries);
  if (status != VEX_OK || all.size() < sizeof header + 4 * entries) return status;
  uint64_t frames = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t entry;
    std::memcpy(&entry, all.data() + sizeof header + 4 * i, sizeof entry);
    frames += MaskedFrameSize(entry);
  }
  // When the sum does not fit in 32 bits, nothing past the size entries is fetched.
  if (frames > 0xFFFFFFFFu) return VEX_OK;  // no movie's frames add up to more
  // The header is followed by 5 bytes per entry and the tree block, then the frames: 10 entries, a
  // 100-byte tree block and frames summing to 5000 end the read at header + 50 + 100 + 5000 bytes.
  return fill(tablesEnd + frames);
}

// Memory backings are handed to VexOpenMemory directly. File and callback backings go through a
// SourceCursor whose source routes reads to Backing::ReadAt. On failure, reason takes the reader's
// last error or a fallback text, unless a callback read failed, and the status comes from
// StatusOfReason.
int OpenHandle(Backing* backing, MovieHandle* handle, std::string* reason) {
  const uint32_t flags = OPEN_QUIET | OPEN_NO_LATE_SKIP | OPEN_FORCE_PLAIN_ROWS;
  if (backing->kind == Backing::Kind::kMemory) {
    handle->vex = VexOpenMemory(backing->data, backing->size, flags, -1);
  } else {
    // The handle owns the cursor, so the source handed to VexOpen lives as long as the handle
    // does.
    handle->cursor = std::make_unique<SourceCursor>();
    SourceCursor* c = handle->cursor.get();
    c->backing = backing;
    c->source.user = c;
    c->source.read = CursorRead;
    c->source.seek = CursorSeek;
    handle->vex = VexOpen(&c->source, flags | OPEN_STREAM_SOURCE, -1);
  }
  if (handle->vex) return VEX_OK;
  const char* why = VexLastError();
  *reason = why && *why ? why : "Couldn't open the Vexilo file";
  if (backing->ioFailed) *reason = "A read of the movie failed";
  return StatusOfReason(*reason, *backing);
}

void PositionHandle(Vex* vex, uint32_t frame, const uint8_t* palette) { MakeFrameCurrentAt(vex, frame, palette); }

// Status for data that came up short after opening: I/O when a callback failed, truncated
// otherwise.
int ReadFailureStatus(const Backing& backing) { return backing.ioFailed ? VEX_ERR_IO : VEX_ERR_TRUNCATED; }

}  // namespace vexapi
