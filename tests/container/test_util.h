// Helpers shared by the container tests: temporary files, an injected clock and
// a stream source that records every read it is asked for.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "platform/platform.h"
#include "test_files.h"

namespace ctest {

// The shared temporary file, its path as the container's calls take it.
class TempFile : public vextest::TempFile {
 public:
  using vextest::TempFile::TempFile;
  const char* path() const { return vextest::TempFile::path().c_str(); }
};

// The millisecond clock under test control: sleeping advances it.
struct FakeClock final : PlatformClock {
  static uint32_t now;
  uint32_t NowMs() override { return now; }
  void Sleep(uint32_t ms) override { now += ms; }
  FakeClock(uint32_t start = 1000) {
    now = start;
    SetPlatformClock(this);
  }
  ~FakeClock() override { SetPlatformClock(nullptr); }
};
inline uint32_t FakeClock::now = 0;

// A memory-backed VexStreamSource that logs the size of each read request.
struct RecordingSource {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  std::vector<uint32_t> reads;
  std::vector<uint64_t> readPositions;
  VexStreamSource source{};

  explicit RecordingSource(std::vector<uint8_t> b) : bytes(std::move(b)) {
    source.user = this;
    source.read = [](void* user, void* dest, uint32_t count) -> uint32_t {
      auto* self = static_cast<RecordingSource*>(user);
      self->reads.push_back(count);
      self->readPositions.push_back(self->pos);
      uint64_t left = self->pos < self->bytes.size() ? self->bytes.size() - self->pos : 0;
      uint32_t n = static_cast<uint32_t>(left < count ? left : count);
      if (n) std::memcpy(dest, self->bytes.data() + self->pos, n);
      self->pos += n;
      return n;
    };
    source.seek = [](void* user, uint64_t position) {
      static_cast<RecordingSource*>(user)->pos = position;
      return true;
    };
    source.tell = [](void* user) -> int64_t { return static_cast<int64_t>(static_cast<RecordingSource*>(user)->pos); };
  }
};

}  // namespace ctest
