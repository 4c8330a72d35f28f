/*
 * Implements the progress displays declared in the header. ProgressLine redraws one line on
 * standard error with a carriage return and clear-to-end, and Due throttles how often it redraws.
 * ProgressBoard keeps a block of per-slot job lines at the bottom of the terminal. Each change
 * erases that block, prints any finished job's line, then redraws the block, all under its mutex,
 * while drawn_ counts the lines the next Erase must move back over.
 */
#include "common/progress_line.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace vextools {

namespace {
constexpr const char* kReading = "reading video";
// Clears from the cursor to the end of the line.
constexpr const char* kClearToEnd = "\033[K";
}  // namespace

// The minute form truncates to whole seconds, e.g. 75.9 gives "1:15"; 12.34 gives "12.3s".
std::string FormatSeconds(double s) {
  char text[32];
  if (s >= 60) {
    std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
  } else {
    std::snprintf(text, sizeof text, "%.1fs", s);
  }
  return text;
}

std::string JobProgressText(const std::string& name, uint64_t done, uint64_t total, double seconds) {
  // Until time has passed, fps is 0 and the time left shows "?", as it also does for total 0. E.g.
  // 300 of 1200 frames in 10 s is 30 fps, so 900/30 gives "30.0s" left.
  const double fps = seconds > 0 ? done / seconds : 0;
  char text[160];
  std::snprintf(text, sizeof text, ": %" PRIu64 "/%" PRIu64 " frames, %.0f fps, %s left", done, total, fps,
                fps > 0 && total ? FormatSeconds((total - done) / fps).c_str() : "?");
  return name + text;
}

ProgressLine::ProgressLine() : terminal_(::isatty(2) != 0) {}

bool ProgressLine::Due(const char* stage, bool last) {
  const auto now = std::chrono::steady_clock::now();
  // Stages are compared by pointer, not text, so a caller must pass the same pointer each time. A
  // new stage is always drawn and restarts its clock, and a last update is drawn however soon it
  // comes.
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
  // done == total marks a stage's last update, which Due never throttles.
  if (!terminal_ || !Due(stage, done == total)) return;
  const double seconds = std::chrono::duration<double>(shown_ - began_).count();
  // Speed and time left are left out during a stage's first 50 ms. E.g. 500 of 2000 frames after
  // 10 s shows ", 50.0/s, 30 s left".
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
  // Time left scales the elapsed time by the input still to read. E.g. 20 of 100 s read in 5 s
  // gives 80*5/20 = 20 s left.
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
  // The clear-to-end wipes whatever a longer earlier line left to the right.
  std::fprintf(stderr, "\r%s%s", text.c_str(), kClearToEnd);
  std::fflush(stderr);
  open_ = true;
}

void ProgressLine::Finish(bool keep) {
  // keep ends the line with a newline so it stays; otherwise the cursor returns and the line is
  // wiped.
  if (open_) std::fprintf(stderr, "%s", keep ? "\n" : (std::string("\r") + kClearToEnd).c_str());
  open_ = false;
}

ProgressBoard::ProgressBoard(size_t slots) : ProgressBoard(slots, ::isatty(2) != 0) {}

void ProgressBoard::Begin(size_t slot, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[slot] = name;
  progress_[slot].done = 0;
  progress_[slot].total = 0;
  starts_[slot] = std::chrono::steady_clock::now();
}

void ProgressBoard::End(size_t slot, const std::string& line, bool error) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[slot].clear();
  // Erasing first lets the finished line take the running block's place, and Draw then puts the
  // block back below it.
  Erase();
  std::fprintf(error ? err_ : out_, "%s\n", line.c_str());
  std::fflush(error ? err_ : out_);
  Draw();
}

void ProgressBoard::Tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
  Draw();
}

void ProgressBoard::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
}

void ProgressBoard::Erase() {
  if (!terminal_ || drawn_ == 0) return;
  // Up over the lines drawn, and everything below the cursor cleared.
  std::fprintf(err_, "\033[%zuA\r\033[J", drawn_);
  drawn_ = 0;
}

void ProgressBoard::Draw() {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  for (size_t i = 0; i < names_.size(); ++i) {
    // End clears a slot's name, so empty names are free slots; running jobs are drawn in slot
    // order.
    if (names_[i].empty()) continue;
    const double seconds = std::chrono::duration<double>(now - starts_[i]).count();
    const std::string text = JobProgressText(names_[i], progress_[i].done, progress_[i].total, seconds);
    std::fprintf(err_, "  %s%s\n", text.c_str(), kClearToEnd);
    ++drawn_;
  }
  std::fflush(err_);
}

}  // namespace vextools
