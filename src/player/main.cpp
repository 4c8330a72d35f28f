#include <cstdio>
#include <cstring>
#include <string>

#include "player/entry.h"
#include "player/options.h"

#ifndef VEX_PLAYER_VERSION
#define VEX_PLAYER_VERSION "unknown"
#endif

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Text for roff: backslashes printed as such, hyphens as hyphens, and no line
// taken for a request.
std::string Roff(const std::string& text) {
  std::string out = text.empty() || (text[0] != '.' && text[0] != '\'') ? "" : "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// The manual page vexply(1), made from the syntax text and the help that
// --help shows, so that the two never disagree.
std::string ManualPage() {
  std::string page = ".TH VEXPLY 1 \"\" \"vexply " VEX_PLAYER_VERSION "\" \"User Commands\"\n";
  page += ".SH NAME\nvexply \\- play Vexilo movies\n.SH SYNOPSIS\n";
  std::string switches, exitStatus;
  const std::string help = HelpText();
  size_t start = 0;
  while (start <= help.size()) {
    size_t end = help.find("\r\n", start);
    if (end == std::string::npos) end = help.size();
    const std::string line = help.substr(start, end - start);
    start = end + 2;
    const std::string text = Trim(line);
    if (text.rfind("SYNTAX:", 0) == 0) {
      // "SYNTAX: VexPly <Vex1 Vex2...> [/Switches]": the program's name as installed.
      std::string rest = Trim(text.substr(7));
      rest = Trim(rest.substr(std::min(rest.size(), rest.find(' '))));
      page += ".B vexply\n" + Roff(rest) + "\n.br\n.B vexply\n.BR \\-\\-help \" | \" \\-\\-version\n";
    } else if (text.rfind("Exit status:", 0) == 0 || !exitStatus.empty()) {
      exitStatus += Roff(text.rfind("Exit status:", 0) == 0 ? Trim(text.substr(12)) : text) + "\n";
    } else if (line.find('\t') != std::string::npos) {
      const std::string name = Trim(line.substr(0, line.find('\t')));
      std::string what = Trim(line.substr(line.find('\t') + 1));
      if (what.rfind("- ", 0) == 0) what = what.substr(2);
      if (name.empty()) {
        switches += ".br\n" + Roff(what) + "\n";  // goes on with the switch above
        continue;
      }
      // "/L##": the letter to type, then the number it takes.
      const size_t digits = name.find('#');
      switches += ".TP\n\\fB" + Roff(name.substr(0, digits)) + "\\fR";
      if (digits != std::string::npos) switches += "\\fI" + name.substr(digits) + "\\fR";
      switches += "\n" + Roff(what) + "\n";
    }
  }
  page += ".SH DESCRIPTION\n.B vexply\n"
          "plays each movie named on its command line in turn, with its sound, in a window or\n"
          "full screen. Switches start with\n.B /\n"
          "and may come before, between or after the movies. Started without a movie, a player\n"
          "that carries one plays it.\n"
          ".PP\n.B \\-\\-help\nshows the syntax below and\n.B \\-\\-version\nprints the version.\n";
  page += ".SH SWITCHES\n" + switches;
  if (!exitStatus.empty()) page += ".SH EXIT STATUS\n" + exitStatus;
  page += ".SH SEE ALSO\n.BR vex (1)\n";
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vexply %s\n", VEX_PLAYER_VERSION);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  // The build's own option, left out of the help: writes vexply(1).
  if (argc == 3 && std::strcmp(argv[1], "--write-manual") == 0) {
    const std::string page = ManualPage();
    FILE* out = std::fopen(argv[2], "wb");
    bool ok = out && std::fwrite(page.data(), 1, page.size(), out) == page.size();
    if (out && std::fclose(out) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "vexply: %s: cannot be written\n", argv[2]);
    return ok ? 0 : 1;
  }
  return PlayerMain(argc, argv);
}
