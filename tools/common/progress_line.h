// The tools' progress displays, drawn on standard error and only when it is a
// terminal (a log or a pipe gets nothing): the progress line, one line redrawn
// in place, and the progress board, a line per running job under the lines of
// the jobs that have finished.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vextools {

// A duration as the displays give it: "12.3s" under a minute, "m:ss" from one.
std::string FormatSeconds(double seconds);

// How far one job is, in frames; set by the job's thread, read by a display's.
struct JobProgress {
  std::atomic<uint64_t> done{0}, total{0};
};

// A job's progress as one text: "NAME: DONE/TOTAL frames, FPS fps, TIME left",
// `seconds` after it began ("?" left while the speed or the total is unknown).
std::string JobProgressText(const std::string& name, uint64_t done, uint64_t total, double seconds);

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

// A job per slot, drawn at the bottom of the terminal (on `err`) while it
// runs; a finished job's line goes above them, to `out` or, for a failure, to
// `err`, on a terminal or not. Every call may come from any thread.
class ProgressBoard {
 public:
  explicit ProgressBoard(size_t slots);  // a terminal when standard error is one
  ProgressBoard(size_t slots, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr)
      : terminal_(terminal), out_(out), err_(err), names_(slots), progress_(slots), starts_(slots) {}
  ProgressBoard(const ProgressBoard&) = delete;
  ProgressBoard& operator=(const ProgressBoard&) = delete;

  void Begin(size_t slot, const std::string& name);
  JobProgress* Progress(size_t slot) { return &progress_[slot]; }
  // The slot's job has ended with this line.
  void End(size_t slot, const std::string& line, bool error);
  // Draws the running jobs again (a ticker calls it a few times a second).
  void Tick();
  // Takes the running jobs' lines off the terminal.
  void Close();

 private:
  void Erase();
  void Draw();

  bool terminal_;
  std::FILE* out_;
  std::FILE* err_;
  std::mutex mutex_;
  std::vector<std::string> names_;
  std::vector<JobProgress> progress_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
  size_t drawn_ = 0;
};

}  // namespace vextools
