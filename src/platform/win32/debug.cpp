#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

void DebugWrite(const char* text) {
  if (!text) return;
  // Sound drivers write from their own thread; keep lines whole.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // A debugger (or DebugView) sees the text even when the player has no console.
  OutputDebugStringA(text);
  std::fputs(text, stderr);
  std::fflush(stderr);
}
