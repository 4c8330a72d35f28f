// The tools' progress line: one line on standard error, redrawn in place, and
// only when standard error is a terminal (a log or a pipe gets nothing).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vextools {

class ProgressLine {
 public:
  ProgressLine();
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool terminal() const { return terminal_; }

  // A stage: how far it is, its speed and the time it still needs. `total`
  // 0: unknown (no time left is shown). Redrawn at most every 100 ms, and
  // when the stage changes or ends.
  void operator()(const char* stage, uint64_t done, uint64_t total, const char* unit = "frames");
  // Reading a video: frames made, input time done of the total (0: unknown),
  // the speed in frames per second and the time left.
  void Reading(double done_seconds, double total_seconds, uint64_t frames);
  // A line of the caller's own making, drawn as it is.
  void Show(const std::string& text);
  // Clears the line (`keep`: ends it instead, leaving it on the screen).
  void Finish(bool keep = false);

 private:
  // Whether a stage's line is due: a new stage restarts its clock.
  bool Due(const char* stage, bool last);

  bool terminal_;
  bool open_ = false;
  const char* stage_ = nullptr;
  std::chrono::steady_clock::time_point began_, shown_;
};

}  // namespace vextools
