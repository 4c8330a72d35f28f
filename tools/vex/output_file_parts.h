// What the POSIX and the Windows output files share: how a failure's reason
// reaches the user, and whether standard output has already said why it
// failed (so that the end of the command does not say it twice).
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

namespace outputparts {

extern std::atomic<bool> g_stdoutReported;

// Where Open and Commit put the reason they failed: the caller's string when
// it collects reasons, else one "vex: NAME: reason" line on stderr as the
// call returns.
class Reason {
 public:
  explicit Reason(std::string* caller) : caller_(caller) {}
  ~Reason() {
    if (!caller_ && !own_.empty()) std::fprintf(stderr, "vex: %s\n", own_.c_str());
  }
  Reason(const Reason&) = delete;
  Reason& operator=(const Reason&) = delete;
  std::string* get() { return caller_ ? caller_ : &own_; }

 private:
  std::string* caller_;
  std::string own_;
};

inline std::string Named(const std::string& name, const std::string& reason) { return name + ": " + reason; }

inline bool IsStandardInput(const std::string& input) { return input == "-" || input == "/dev/stdin"; }

}  // namespace outputparts
