#include <cstdio>
#include <mutex>

#include "platform/platform.h"

void DebugWrite(const char* text) {
  if (!text) return;
  // Sound drivers write from their own thread; keep lines whole.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::fputs(text, stderr);
  std::fflush(stderr);
}
