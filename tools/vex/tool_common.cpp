/*
 * Shared plumbing for the vex commands: command-line parsing with a help formatter and an optional
 * help sink, "vex: what: reason" error lines, opening a movie with a reason taken from the file
 * system when the library's is generic, and walking every decoded frame as RGB. WalkPictures opens
 * through OpenMovieWithReason, decodes each frame into a palette-index buffer, expands it through
 * the palette for the caller's callback, and draws one shared progress line through Progress.
 * ParseCount backs CountValidator, so the command line and direct callers accept the same counts.
 */
#include "vex/tool_common.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/progress_line.h"

// ---- command line -------------------------------------------------------------------

namespace {

// CLI11's help, with a flag's optional value shown as --flag[=VALUE] rather
// than its internal default-value marker.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(opt, positional);
    // Everything from the first brace on is replaced, so a name such as "--fps{X}" becomes
    // "--fps[=VALUE]".
    const size_t brace = name.find('{');
    if (brace != std::string::npos) name = name.substr(0, brace) + "[=VALUE]";
    return name;
  }
};

std::function<void(const CLI::App&)>& HelpSink() {
  // A function-local static, so it exists before any caller sets it and starts empty, which sends
  // help to standard output.
  static std::function<void(const CLI::App&)> sink;
  return sink;
}

}  // namespace

void SetHelpSink(std::function<void(const CLI::App& app)> sink) { HelpSink() = std::move(sink); }

bool ParseCommandLine(CLI::App& app, int argc, char** argv, int* status) {
  app.formatter(std::make_shared<HelpFormatter>());
  try {
    app.parse(argc, argv);
    return true;
  } catch (const CLI::CallForHelp&) {
    if (HelpSink()) {
      HelpSink()(app);
    } else {
      std::fputs(app.help().c_str(), stdout);
    }
    *status = 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    *status = 0;
  } catch (const CLI::ParseError& e) {
    std::string usage;
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter())) {
      usage = formatter->make_usage(&app, app.get_name());
    }
    std::fprintf(stderr, "%s: %s\n%sRun '%s --help' for more.\n", app.get_name().c_str(), e.what(), usage.c_str(),
                 app.get_name().c_str());
    *status = 2;
  }
  return false;
}

CLI::Validator CountValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        uint32_t value = 0;
        // CLI11 takes an empty string as valid and any other string as the error text.
        return ParseCount(text.c_str(), &value) ? "" : "must be a whole number from 1 to 1000000";
      },
      "COUNT");
}

// ---- errors ----------------------------------------------------------------------------

int ToolError(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), reason.c_str());
  return 1;
}

std::string FileProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a folder";
  // A readable folder would pass access, so it is checked for first.
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "";
}

bool InputSeekable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;  // opening it will say what is wrong
  return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

Vex* OpenMovieWithReason(const char* path, uint32_t openFlags, std::string* why) {
  Vex* vex = VexOpen(path, openFlags, -1);
  if (!vex) {
    const char* text = VexLastError();
    std::string reason = text && *text ? text : "";
    // The library's reason for a failed open is a generic one; the file
    // system knows whether the file is missing, a folder or unreadable.
    const std::string problem = FileProblem(path);
    // The file system's answer replaces the library's when the library gave none or only its
    // generic text, and always for a folder; a specific library reason on an ordinary file is
    // kept.
    if (reason.empty() || reason == "Couldn't open the Vexilo file" || problem == "is a folder") {
      if (!problem.empty()) reason = problem;
    }
    *why = reason.empty() ? "Couldn't open the Vexilo file" : reason;
  }
  return vex;
}

Vex* OpenMovieForTool(const char* path, uint32_t openFlags) {
  std::string why;
  Vex* vex = OpenMovieWithReason(path, openFlags, &why);
  if (!vex) ToolError(path, why);
  return vex;
}

void WarnIfDamaged(const Vex* vex, const char* path, uint32_t frameNumber, uint32_t moreDamage) {
  if (vex && (vex->FrameDamage | moreDamage)) {
    std::fprintf(stderr, "vex: %s: warning: frame %u is damaged; what it holds is shown as far as it goes\n", path,
                 frameNumber);
  }
}

// ---- pictures --------------------------------------------------------------------------

int WalkPictures(const char* path, uint32_t passes, const std::function<bool(const ShownFrame&)>& shown,
                 const std::function<bool()>& ready) {
  WalkOptions options;
  options.ready = ready;
  return WalkPictures(path, passes, options, shown);
}

int WalkPictures(const char* path, uint32_t passes, const WalkOptions& options,
                 const std::function<bool(const ShownFrame&)>& shown) {
  auto fail = [&](const std::string& reason) {
    // With an error string the reason is stored and nothing printed; both branches return 1.
    if (!options.error) return ToolError(path, reason);
    *options.error = reason;
    return 1;
  };
  std::string why;
  Vex* vex = OpenMovieWithReason(path, OPEN_NO_LATE_SKIP | options.openFlags, &why);
  if (!vex) return fail(why);
  // VexOpen refused any picture over kVexMaxPixels ("picture too large").
  uint64_t pixels = static_cast<uint64_t>(vex->Width) * vex->Height;
  if (options.ready && !options.ready()) {
    VexClose(vex);
    return 1;
  }
  uint32_t width = vex->Width, height = vex->Height;
  // Allocated once and kept across frames, so each decode starts from what earlier frames left in
  // it.
  std::vector<uint8_t> picture(static_cast<size_t>(pixels), 0);
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), picture.data(), TARGET_8BIT);
  // For example 2 passes over a 10-frame movie give 20 iterations; index counts them all, while
  // number is the movie's own frame number.
  uint64_t total = static_cast<uint64_t>(passes) * vex->FrameCount;
  int status = 0;
  for (uint64_t index = 0; index < total; ++index) {
    if (vex->ReadFailed) {
      status = fail("The Vexilo file is cut short");
      break;
    }
    uint32_t number = vex->FrameNumber;
    VexDecodeFrame(vex);
    WarnIfDamaged(vex, path, number);
    // Drains the changed-rectangle list; the whole picture is converted below regardless.
    while (VexNextChangedRect(vex, 1)) {
    }
    const uint8_t* pal = vex->Palette;
    // Each byte is a palette index, and its colour is the three bytes at three times it: index 5
    // reads palette bytes 15 to 17.
    for (size_t i = 0; i < picture.size(); ++i) {
      const uint8_t* c = pal + 3 * picture[i];
      rgb[3 * i] = c[0];
      rgb[3 * i + 1] = c[1];
      rgb[3 * i + 2] = c[2];
    }
    ShownFrame frame{number, static_cast<uint32_t>(index), width, height, rgb.data(), vex};
    if (!shown(frame)) {
      status = 1;
      break;
    }
    if (options.progress) Progress(path, index + 1, total);
    VexAdvanceFrame(vex);
  }
  // Total 0 ends the progress line, after a failure or an early stop as well.
  if (options.progress) Progress(path, 0, 0);
  VexClose(vex);
  return status;
}

void Progress(const char* what, uint64_t done, uint64_t total) {
  static vextools::ProgressLine line;
  // The line is static, so every caller of Progress shares one.
  if (total == 0) return line.Finish(true);
  // Draws only every 16th step and the last: for 40 frames, 16/40, 32/40 and 40/40.
  if (done != total && done % 16 != 0) return;
  line.Show(std::string(what) + ": " + std::to_string(done) + "/" + std::to_string(total));
}

bool ParseCount(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  // Digits only, so a sign, space or "0x" that strtoull would accept is refused.
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  // A number too big for strtoull comes back as its maximum and fails the range check, which also
  // keeps the cast to uint32_t exact.
  if (*end || n == 0 || n > 1000000) return false;
  *value = static_cast<uint32_t>(n);
  return true;
}
