// vex: the companion tool. Each command lives in its own cmd_<name>.cpp and is
// listed once in commands.def.
#include <cstdio>
#include <cstring>

#include "vex/tool_common.h"

#define VEX_COMMAND(name, function, usage) int function(int argc, char** argv);
#include "vex/commands.def"
#undef VEX_COMMAND

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* usage;
};

const Command kCommands[] = {
#define VEX_COMMAND(name, function, usage) {name, function, usage},
#include "vex/commands.def"
#undef VEX_COMMAND
};

void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: vex COMMAND ...\n");
  for (const Command& c : kCommands) std::fprintf(out, "  vex %s\n", c.usage);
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
  for (const Command& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "vex: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
