#include "common/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace vextools {

namespace {
constexpr const char* kReading = "reading video";
}

ProgressLine::ProgressLine() : terminal_(::isatty(2) != 0) {}

bool ProgressLine::Due(const char* stage, bool last) {
  const auto now = std::chrono::steady_clock::now();
  if (stage != stage_) {
    stage_ = stage;
    began_ = now;
  } else if (!last && now - shown_ < std::chrono::milliseconds(100)) {
    return false;
  }
  shown_ = now;
  return true;
}

void ProgressLine::operator()(const char* stage, uint64_t done, uint64_t total, const char* unit) {
  if (!terminal_ || !Due(stage, done == total)) return;
  const double seconds = std::chrono::duration<double>(shown_ - began_).count();
  const double speed = seconds > 0.05 ? double(done) / seconds : 0;
  char line[160];
  int at = std::snprintf(line, sizeof line, "%-16s %llu", stage, static_cast<unsigned long long>(done));
  if (total) at += std::snprintf(line + at, sizeof line - at, "/%llu", static_cast<unsigned long long>(total));
  at += std::snprintf(line + at, sizeof line - at, " %s", unit);
  if (speed > 0) {
    at += std::snprintf(line + at, sizeof line - at, ", %.1f/s", speed);
    if (total > done) at += std::snprintf(line + at, sizeof line - at, ", %.0f s left", double(total - done) / speed);
  }
  Show(line);
}

void ProgressLine::Reading(double done_seconds, double total_seconds, uint64_t frames) {
  if (!terminal_ || !Due(kReading, false)) return;
  const double seconds = std::chrono::duration<double>(shown_ - began_).count();
  char line[160];
  int at = std::snprintf(line, sizeof line, "%-16s %llu frames, %.1f s", kReading,
                         static_cast<unsigned long long>(frames), done_seconds);
  if (total_seconds > 0) at += std::snprintf(line + at, sizeof line - at, " of %.1f s", total_seconds);
  if (seconds > 0.2 && done_seconds > 0) {
    at += std::snprintf(line + at, sizeof line - at, ", %.1f frames/s", double(frames) / seconds);
    if (total_seconds > done_seconds)
      at += std::snprintf(line + at, sizeof line - at, ", %.0f s left",
                          (total_seconds - done_seconds) * seconds / done_seconds);
  }
  Show(line);
}

void ProgressLine::Show(const std::string& text) {
  if (!terminal_) return;
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  open_ = true;
}

void ProgressLine::Finish(bool keep) {
  if (open_) std::fputs(keep ? "\n" : "\r\033[K", stderr);
  open_ = false;
}

}  // namespace vextools
