// vex: the companion tool. Each command lives in its own cmd_<name>.cpp, parses
// its own arguments and is listed once in commands.def; this only dispatches.
#include <cstdio>
#include <string>
#include <vector>

#include "vex/tool_common.h"
#ifdef _WIN32
#include "vex/win32/wide_main.h"
#endif

#define VEX_COMMAND(name, function, summary) int function(int argc, char** argv);
#ifdef VEX_TOOL_CORE_ONLY
#define VEX_HOST_COMMAND(name, function, summary)
#else
#define VEX_HOST_COMMAND VEX_COMMAND
#endif
#include "vex/commands.def"
#undef VEX_HOST_COMMAND
#undef VEX_COMMAND

#ifndef VEX_TOOL_VERSION
#define VEX_TOOL_VERSION "unknown"
#endif

namespace {

#ifdef VEX_TOOL_CORE_ONLY
// Stands in for a command whose code this build leaves out, so that the help
// and the usage errors stay those of the full tool.
int LeftOut(int, char** argv) {
  std::fprintf(stderr, "vex: '%s' is not part of this build (it needs libraries only the native vex has)\n",
               argv[0]);
  return 2;
}
#endif

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const Command kCommands[] = {
#define VEX_COMMAND(name, function, summary) {name, function, summary},
#ifdef VEX_TOOL_CORE_ONLY
#define VEX_HOST_COMMAND(name, function, summary) {name, LeftOut, summary},
#else
#define VEX_HOST_COMMAND VEX_COMMAND
#endif
#include "vex/commands.def"
#undef VEX_HOST_COMMAND
#undef VEX_COMMAND
};

int Dispatch(int argc, char** argv) {
  CLI::App app("Inspect, check, export and make Vexilo movies.", "vex");
  app.set_version_flag("-V,--version", "vex " VEX_TOOL_VERSION);
  app.require_subcommand(0, 1);  // so "vex help info" takes info as help's argument
  app.footer("Run 'vex COMMAND --help' for a command's options.");
  // Listed for the help; a command's arguments never reach this parser.
  for (const Command& c : kCommands) app.add_subcommand(c.name, c.summary);
  std::string topic;
  CLI::App* help = app.add_subcommand("help", "this list, or a command's help: vex help COMMAND");
  help->add_option("command", topic, "a command's name");
  // A command gets its arguments untouched ("--" included) and parses them itself.
  if (argc > 1) {
    for (const Command& c : kCommands) {
      if (std::string(argv[1]) == c.name) return c.run(argc - 1, argv + 1);
    }
  }
  // Made before the parse: afterwards CLI11 would give the chosen subcommand's help.
  const std::string overview = app.help();
  bool known = argc < 2 || argv[1][0] == '-' || std::string(argv[1]) == "help";
  for (const Command& c : kCommands) known = known || std::string(argv[1]) == c.name;
  if (!known) {
    std::fprintf(stderr, "vex: unknown command '%s'\nUsage: vex COMMAND ...\nRun 'vex --help' for the commands.\n",
                 argv[1]);
    return 2;
  }
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  if (help->parsed()) {
    if (topic.empty()) {
      std::fputs(overview.c_str(), stdout);
      return 0;
    }
    for (const Command& c : kCommands) {
      if (topic == c.name) {
        std::string name = c.name, flag = "--help";
        char* args[] = {name.data(), flag.data()};
        return c.run(2, args);
      }
    }
    std::fprintf(stderr, "vex: no command '%s'\nRun 'vex --help' for the commands.\n", topic.c_str());
    return 2;
  }
  std::fputs("vex: a command is required\nUsage: vex COMMAND ...\nRun 'vex --help' for the commands.\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  argv = StartWindowsTool(&argc, argv);
#endif
  // Movies copied from old discs keep names that differ in case from how they are
  // referred to; a literal name is still tried first.
  VexSetLenientNames(1);
  return FinishStandardOutput(Dispatch(argc, argv));
}
