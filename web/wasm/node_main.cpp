// vex for Node: the `vex` tool's own command code, built as WebAssembly and run on
// the real file system, so that its output can be held against the native tool's.
// Only the commands that need no picture or sound file libraries are built in; the
// usage text is the native one so that scripts see the same help.
#include <cstdio>
#include <cstring>

int CmdInfo(int argc, char** argv);
int CmdFrameMd5(int argc, char** argv);
int CmdAudio(int argc, char** argv);
int CmdBench(int argc, char** argv);

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

const Command kBuiltIn[] = {{"info", CmdInfo}, {"framemd5", CmdFrameMd5}, {"audio", CmdAudio}, {"bench", CmdBench}};

const char* const kUsage[] = {
#define VEX_COMMAND(name, function, usage) usage,
#include "vex/commands.def"
#undef VEX_COMMAND
};

const char* const kNames[] = {
#define VEX_COMMAND(name, function, usage) name,
#include "vex/commands.def"
#undef VEX_COMMAND
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: vex COMMAND ...\n");
  for (const char* u : kUsage) std::fprintf(out, "  vex %s\n", u);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& c : kBuiltIn) {
    if (!std::strcmp(argv[1], c.name)) {
      int status = c.run(argc - 1, argv + 1);
      std::fflush(stdout);
      return status;
    }
  }
  for (const char* name : kNames) {
    if (!std::strcmp(argv[1], name)) {
      std::fprintf(stderr, "vex: '%s' is not part of the WebAssembly build; use the native vex\n", argv[1]);
      return 2;
    }
  }
  std::fprintf(stderr, "vex: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
