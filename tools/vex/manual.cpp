/*
 * Builds the roff manual page and the bash completion script for vex from CLI11 parsers.
 * DocumentCommand reads one parser through its help formatter into a CommandDoc, and ManualPage
 * and BashCompletion each turn a list of those into text. ManualPage escapes prose with RoffText
 * and typed names with RoffCode. BashCompletion pairs each command with its row in kFileKinds and
 * fails with *why when a command has none. It then fills per-command bash case arms and an
 * option-choices function into a fixed script.
 */
#include "vex/manual.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // Keeps the span from the first to the last character that is not a blank, so "  a b \n" gives
  // "a b" and an all-blank text gives "".
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Prose for roff: a backslash printed as such, and no line taken for a request.
std::string RoffText(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // The zero-width "\&" goes before a leading dot or quote. lineStart is true at the start and
    // after each newline, so every line of the text is covered.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      // A bare backslash would begin a roff escape, so it is written as "\e".
      out += "\\e";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Something typed (an option, a command line): its hyphens are hyphens to copy.
std::string RoffCode(const std::string& text) {
  std::string out;
  for (char c : RoffText(text)) {
    // RoffText adds no hyphens of its own, so only the text's hyphens become "\-": "--force" gives
    // "\-\-force".
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Always yields one part more than there are separators: "a,,b" gives "a", "", "b", and "" gives
  // one empty part.
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Lines of text as roff paragraphs, each of the text's lines on a line of its own.
std::string RoffLines(const std::string& text) {
  std::string out;
  for (const std::string& line : Split(Trim(text), '\n')) {
    // The break goes only between lines. Trimming the whole text first keeps leading and trailing
    // blank lines from adding breaks.
    if (!out.empty()) out += ".br\n";
    out += RoffText(Trim(line)) + "\n";
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, const char* separator = " ") {
  std::string out;
  // The separator goes only between words, none before the first.
  for (const std::string& w : words) out += (out.empty() ? "" : separator) + w;
  return out;
}

// What each command reads and writes, for the completion to offer the right
// files: extensions as "a|b", "" for any file, "/" for folders only.
struct FileKinds {
  const char* command;
  const char* inputs;
  const char* output;        // nullptr: the command writes no file
  int outputPositional = 0;  // the output is this positional (1 = the first), not -o
};
// BashCompletion looks commands up here by exact name. A command missing from this table makes the
// whole completion fail. An outputPositional of 0 means the output is named only by an option.
const FileKinds kFileKinds[] = {
    {"info", "vxl", nullptr},
    {"framemd5", "vxl", nullptr},
    {"frames", "vxl", "/"},
    {"thumbnail", "vxl", "png", 2},
    {"audio", "vxl", "wav"},
    {"bench", "vxl", nullptr},
    {"selfplay", "", ""},  // a player program, then a movie
    {"encode", "", "vxl"},  // videos, animations, pictures
    {"edit", "vxl", "vxl"},
    {"export", "vxl", "mkv|mp4|webm|nut|gif|y4m|wav|flac"},
};

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

CommandDoc DocumentCommand(const CLI::App& app, const std::string& name, const std::string& summary) {
  CommandDoc doc;
  doc.name = name;
  doc.summary = summary;
  doc.description = app.get_description();
  // The app's own formatter is used when it is a CLI::Formatter, so the texts match what --help
  // prints. Otherwise a default one is used.
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) formatter = std::make_shared<CLI::Formatter>();
  doc.usage = Trim(formatter->make_usage(&app, app.get_name()));
  // Drops the 7 characters of "Usage: " when the usage begins with them.
  if (doc.usage.rfind("Usage: ", 0) == 0) doc.usage = doc.usage.substr(7);
  // Positionals first, then the options, as the help lists them.
  for (bool positional : {true, false}) {
    for (const CLI::Option* opt : app.get_options()) {
      // Options with an empty group are skipped, the ones the help leaves out.
      if (opt->get_positional() != positional || opt->get_group().empty()) continue;
      CommandDoc::Option o;
      o.positional = positional;
      o.description = opt->get_description();
      o.opts = Trim(formatter->make_option_opts(opt));
      o.shown = Trim(formatter->make_option_name(opt, positional));
      if (positional) {
        o.names = {opt->get_name(true, false)};
      } else {
        for (const std::string& s : opt->get_snames()) o.names.push_back("-" + s);
        for (const std::string& l : opt->get_lnames()) o.names.push_back("--" + l);
        // A flag's type size is 0, so only options that take a value count as valued.
        o.valued = opt->get_type_size_max() > 0;
        // Choices show as "{a,b,c}" after the value's type.
        const size_t open = o.opts.find(":{"), close = o.opts.find('}', open);
        // With opts "TEXT:{fast,slow} REQUIRED", the text between ":{" and "}" splits into "fast"
        // and "slow". When ":{" is absent, open is npos, find from npos gives npos too, and the
        // test fails.
        if (o.valued && open != std::string::npos && close != std::string::npos) {
          o.choices = Split(o.opts.substr(open + 2, close - open - 2), ',');
        }
        // Only valued options without choices whose value type begins "TEXT" count as text. Their
        // values complete as any file.
        o.text = o.valued && o.choices.empty() && o.opts.rfind("TEXT", 0) == 0;
      }
      doc.options.push_back(o);
    }
  }
  return doc;
}

std::string ManualPage(const std::string& version, const std::string& overview,
                       const std::vector<CommandDoc>& commands) {
  // The header gives the title, section 1, an empty date, the version as source and the manual's
  // name.
  std::string page = ".TH VEX 1 \"\" \"vex " + version + "\" \"User Commands\"\n";
  // "Inspect ... movies." as a man page's name line has it: "inspect ... movies".
  std::string name = overview;
  if (!name.empty() && name.back() == '.') name.pop_back();
  // Only an ASCII capital is lowered, by shifting it from 'A'..'Z' to 'a'..'z'.
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  page += ".SH NAME\nvex \\- " + RoffText(name) + "\n";
  page += ".SH SYNOPSIS\n.B vex\n.I COMMAND\n.RI [ OPTIONS ]\n.RI [ ARGUMENTS ]\n.br\n";
  page += ".B vex help\n.RI [ COMMAND ]\n.br\n.B vex\n.BR \\-\\-help \" | \" \\-\\-version\n";
  page += ".SH DESCRIPTION\n.B vex\n"
          "inspects, checks, exports and makes Vexilo movies.\n"
          "Each command takes its own options; long options take their value after\n"
          ".B =\nor a space. A movie named\n.B \\-\nis read from standard input.\n"
          ".PP\nEvery command that writes refuses an existing file unless\n.B \\-\\-force\n"
          "is given, never writes over one of its inputs, and writes a file under a temporary\n"
          "name that it takes only when complete.\n";
  page += ".SH COMMANDS\n";
  for (const CommandDoc& c : commands) {
    // This first pass lists every command with its summary. The second gives each command its own
    // subsection.
    page += ".TP\n.B " + RoffCode(c.name) + "\n" + RoffText(c.summary) + "\n";
  }
  for (const CommandDoc& c : commands) {
    page += ".SS \"vex " + RoffCode(c.name) + "\"\n";
    // Skips as many characters as "vex ", the name and a space take. For "info" that is 9, so "vex
    // info [OPTIONS] movie" leaves "[OPTIONS] movie". std::min keeps a shorter usage from
    // overrunning.
    page += ".B vex " + RoffCode(c.name) + "\n" + RoffCode(c.usage.substr(std::min(c.usage.size(), 4 + c.name.size() + 1))) +
            "\n.PP\n";
    page += RoffLines(c.description);
    for (const CommandDoc::Option& o : c.options) {
      page += ".TP\n";
      std::vector<std::string> names;
      // The shown names are split at commas, for example "-o,--output" into "-o" and "--output".
      for (std::string n : Split(o.shown, ',')) {
        // "--dither[=VALUE]": the value is optional and given with "=".
        std::string value;
        const size_t optional = n.find("[=");
        if (optional != std::string::npos && n.back() == ']') {
          // For "--dither[=VALUE]" (size 16), optional is 8 and the value is substr(10, 16 - 8 -
          // 3) = "VALUE". n is then cut back to "--dither".
          value = "[=\\fI" + RoffCode(n.substr(optional + 2, n.size() - optional - 3)) + "\\fR]";
          n.resize(optional);
        }
        // Positionals are set in italics, option names in bold.
        names.push_back((o.positional ? "\\fI" : "\\fB") + RoffCode(n) + "\\fR" + value);
      }
      page += Join(names, ", ");
      // The value's description, such as "TEXT REQUIRED", follows the names.
      if (!o.opts.empty()) page += " " + RoffCode(o.opts);
      page += "\n" + RoffLines(o.description);
    }
  }
  page += ".SH EXIT STATUS\n"
          "0 when the command did what it was asked, 1 when a movie could not be read or an output\n"
          "could not be written (one line on standard error says why), 2 for a wrong command line.\n";
  page += ".SH SEE ALSO\n.BR vexply (1)\n";
  return page;
}

std::string BashCompletion(const std::vector<CommandDoc>& commands, std::string* why) {
  std::vector<std::string> names;
  for (const CommandDoc& c : commands) names.push_back(c.name);
  // "help" is offered as a command word, though it is not among the documented commands.
  names.push_back("help");
  std::string cases, values;
  for (const CommandDoc& c : commands) {
    const FileKinds* kinds = nullptr;
    for (const FileKinds& k : kFileKinds) {
      // Names are compared exactly. A later row with the same name would win.
      if (c.name == k.command) kinds = &k;
    }
    if (!kinds) {
      *why = "no files are listed for the command '" + c.name + "'";
      return "";
    }
    std::vector<std::string> opts, valued, text, outputs;
    for (const CommandDoc::Option& o : c.options) {
      if (o.positional) continue;
      opts.insert(opts.end(), o.names.begin(), o.names.end());
      if (o.valued) valued.insert(valued.end(), o.names.begin(), o.names.end());
      if (o.text) text.insert(text.end(), o.names.begin(), o.names.end());
      // The names of the option that includes "--output" become outopts. After any of them, the
      // completion offers files of the output kind.
      if (std::find(o.names.begin(), o.names.end(), "--output") != o.names.end()) outputs = o.names;
      if (!o.choices.empty()) {
        std::vector<std::string> keys;
        // Each key is "COMMAND OPTION", matching "$1 $2" in _vex_values, so every name of an
        // option offers the same choices.
        for (const std::string& n : o.names) keys.push_back(Quoted(c.name + " " + n));
        values += "    " + Join(keys, "|") + ") echo " + Quoted(Join(o.choices)) + " ;;\n";
      }
    }
    // Each command becomes one case arm that sets the script's variables. With no output file,
    // output is '' and writes is 0, so no positional is completed as an output.
    cases += "    " + c.name + ") opts=" + Quoted(Join(opts)) + " valued=" + Quoted(Join(valued)) +
             " text=" + Quoted(Join(text)) + " outopts=" + Quoted(Join(outputs)) + " inputs=" +
             Quoted(kinds->inputs) + " output=" + (kinds->output ? Quoted(kinds->output) : "''") +
             " writes=" + (kinds->output ? "1" : "0") + " outpos=" + std::to_string(kinds->outputPositional) +
             " ;;\n";
  }
  // The choices of option $2 of command $1.
  values = "_vex_values() {\n  case \"$1 $2\" in\n" + values + "  esac\n}\n";
  // The script counts the positionals typed so far, skipping the value after each valued option.
  // It completes the output's kind only when writes is set and outpos equals that count plus one.
  // For thumbnail (outpos 2), the second positional offers png files.
  return R"(# bash completion for vex. Made by vex from its own command line: the commands
# and options are exactly those `vex COMMAND --help` lists.

# Adds the files starting with $2 whose extension is one of $1 ("a|b", any
# case), "" for any file, "/" for folders only; folders always, to walk into.
_vex_files() {
  local f lower IFS=$'\n'
  compopt -o filenames 2>/dev/null
  for f in $(compgen -f -- "$2"); do
    # Hidden files only when asked for by a leading dot.
    [[ ${f##*/} == .* && ${2##*/} != .* ]] && continue
    if [[ -d $f ]]; then
      COMPREPLY+=("$f")
      continue
    fi
    [[ $1 == / ]] && continue
    lower=${f,,}
    if [[ -z $1 || ($lower == *.* && "|$1|" == *"|${lower##*.}|"*) ]]; then COMPREPLY+=("$f"); fi
  done
}

)" + values + R"(
_vex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= cmd= at i
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  for ((at = 1; at < COMP_CWORD; at++)); do
    [[ ${COMP_WORDS[at]} == -* ]] && continue
    cmd=${COMP_WORDS[at]}
    break
  done
  local commands=)" + Quoted(Join(names)) + R"(
  if [[ -z $cmd ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--help -h --version -V' -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return 0
  fi
  local opts valued text outopts inputs output writes outpos
  case $cmd in
    help)
      ((COMP_CWORD == at + 1)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return 0 ;;
)" + cases + R"(    *) return 0 ;;
  esac
  # The value of an option.
  if [[ -n $prev && " $valued " == *" $prev "* ]]; then
    local choices
    if [[ " $outopts " == *" $prev "* ]]; then
      _vex_files "$output" "$cur"
    else
      choices=$(_vex_values "$cmd" "$prev")
      if [[ -n $choices ]]; then
        COMPREPLY=($(compgen -W "$choices" -- "$cur"))
      elif [[ " $text " == *" $prev "* ]]; then
        _vex_files "" "$cur"
      fi
    fi
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    return 0
  fi
  # A positional: the output when it comes at the output's place, else an input.
  local n=0 word
  for ((i = at + 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      [[ " $valued " == *" $word "* ]] && ((i++))
      continue
    fi
    ((n++))
  done
  if ((writes && outpos == n + 1)); then
    _vex_files "$output" "$cur"
  else
    _vex_files "$inputs" "$cur"
  fi
  return 0
}

complete -F _vex vex
)";
}
