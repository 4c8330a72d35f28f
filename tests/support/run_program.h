// Running programs and the tool's commands from a test, with what they write
// collected.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vextest {

// A text as one word of a shell command line.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProgramResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;  // standard output
};

// Runs a shell command line; standard error goes where the line sends it.
inline ProgramResult RunShell(const std::string& command) {
  ProgramResult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int raw = ::pclose(p);
  r.status = raw == -1 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return r;
}

struct CommandResult {
  int status = -1;
  std::string out, err;
  size_t OutLines() const { return Lines(out); }
  size_t ErrLines() const { return Lines(err); }
  static size_t Lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
  }
};

// One of the tool's commands (CmdInfo, CmdAudio, ...) called in this process,
// as `vex` calls it: args[0] is the command's name.
inline CommandResult RunCommand(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  CommandResult r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.status = command(static_cast<int>(argv.size()), argv.data());
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace vextest
