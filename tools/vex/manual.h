// The manual page vex(1) and the bash completion for vex, made from the same
// command-line parsers that print `vex COMMAND --help`, so they cannot drift.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// What one command's parser holds, taken at its --help.
struct CommandDoc {
  std::string name;     // "info"
  std::string summary;  // its line in `vex --help`
  std::string description, usage;
  struct Option {
    std::vector<std::string> names;  // "-o", "--output"; or the positional's name
    std::string shown;               // the names as the help shows them ("-o,--output")
    bool positional = false;
    bool valued = false;               // takes a value after a space
    bool text = false;                 // ... which is free text (a file name, a size)
    std::vector<std::string> choices;  // ... or one of these
    std::string opts;                  // "TEXT REQUIRED", as the help shows it
    std::string description;
  };
  std::vector<Option> options;
};

// Reads a parser as its --help shows it.
CommandDoc DocumentCommand(const CLI::App& app, const std::string& name, const std::string& summary);

// The whole vex(1) page in roff.
std::string ManualPage(const std::string& version, const std::string& overview,
                       const std::vector<CommandDoc>& commands);

// The bash completion script for vex. Empty with *why set when a command has
// no entry in the table of the files it reads and writes.
std::string BashCompletion(const std::vector<CommandDoc>& commands, std::string* why);
