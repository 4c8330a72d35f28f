// Where every `vex` command's output goes, without ever losing what the user owns:
//   "-" (where the command allows it), /dev/stdout, /dev/fd/N
//                                the descriptor itself, written as a stream
//   a FIFO or a character device opened and written as a stream, never replaced
//   a regular file or a new name written under a unique temporary name beside it
//                                and renamed over it only when complete; a symlink's
//                                target is the file replaced, the link stays
// An existing file is refused unless `force`, also one that takes the name while
// the output is being written; an output that is one of the inputs (by device
// and inode, so through links too; standard input too when it is a file) is
// always refused. The temporary file is removed on failure, on SIGINT, SIGTERM
// and SIGHUP, and on an abort or a crash.
#pragma once

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

struct OutputRules {
  bool allowStdout = false;         // "-" is standard output (else refused: a file called "-" is never meant)
  bool force = false;               // an existing file is replaced (else refused)
  bool durable = true;              // synced to disk before it takes its name
  std::vector<std::string> inputs;  // files the output must not be
  unsigned newMode = 0666;          // permission bits of a new file, before the umask
};

// Safe to use from several threads at once, one OutputFile each.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Abandon(); }

  // On failure returns false with "NAME: reason" in *error, or, when error is
  // null, writes that as one "vex: ..." line on stderr.
  bool Open(const std::string& path, const OutputRules& rules, std::string* error = nullptr);
  FILE* file() const { return file_; }
  int fd() const { return file_ ? ::fileno(file_) : -1; }
  // True when the output can be rewound and read back (a regular file).
  bool seekable() const { return !temp_.empty(); }
  const std::string& name() const { return path_; }
  // Writes the bytes; on failure remembers the reason for Commit and returns false.
  bool Write(const void* data, size_t bytes);
  // Records a failed write made directly on file() or fd() (errno holds its reason).
  void NoteWriteError(int error) {
    if (!writeError_) writeError_ = error ? error : EIO;
  }
  // Flushes, checks and closes the output and gives it its name. On failure
  // reports as Open does, removes the temporary file and returns false.
  bool Commit(std::string* error = nullptr);
  // Closes the output and removes the temporary file without renaming it.
  void Abandon();

 private:
  std::string path_;    // as the user gave it
  std::string target_;  // the name the file takes (a symlink's target)
  std::string temp_;    // the temporary file, for regular files
  FILE* file_ = nullptr;
  bool isStdout_ = false;
  bool durable_ = true;
  bool replace_ = false;  // an existing file may be replaced (--force)
  int slot_ = -1;       // the temporary name's slot for the signal handler
  int writeError_ = 0;  // errno of the first failed write
};

// Gives the file `from` the name `to` unless a file has that name, and
// returns 0, EEXIST, or another errno. Takes the first way this file system
// allows, from `firstWay` on: 0 a rename that refuses to replace, 1 a hard link
// then the old name removed, 2 a look at the name then a rename (which leaves a
// moment for a race; only where neither of the others can be done).
int RenameWithoutReplacing(const std::string& from, const std::string& to, int firstWay = 0);

// A closed reader becomes a write error (EPIPE) with a message, instead of a
// silent death by SIGPIPE. For commands whose stream outputs are worth a word.
void ReportBrokenPipes();

// True when both names are the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);

// When standard output is a regular file that is one of the inputs (`>> movie`),
// says so and returns false.
bool StdoutIsNotAnInput(const std::vector<std::string>& inputs);

// Flushes and closes standard output at the end of the program: a failed write
// anywhere (a full disk, a closed pipe) becomes one message and exit status 1.
int FinishStandardOutput(int status);
