// vex framemd5 FILE [--loops K]: "FRAME_NUMBER MD5HEX" per frame shown.
#include <cstdio>
#include <string>

#include "vex/md5.h"
#include "vex/tool_common.h"

int CmdFrameMd5(int argc, char** argv) {
  std::string path;
  uint32_t loops = 1;
  CLI::App app("One line per frame shown, FRAME_NUMBER MD5HEX, the MD5 of its RGB24 picture.", "vex framemd5");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_option("--loops", loops, "passes over the movie as the player loops it (default 1)")
      ->check(CountValidator());
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
  if (!StdoutIsNotAnInput({path})) return 1;
  // The second pass goes back in the movie, which a pipe cannot do.
  if (loops > 1 && !InputSeekable(path)) {
    return ToolError(path, "cannot be read more than once (a pipe?); --loops needs a file");
  }
  return WalkPictures(path.c_str(), loops, [](const ShownFrame& f) {
    std::printf("%u %s\n", f.number, Md5HexOf(f.rgb, static_cast<size_t>(f.width) * f.height * 3).c_str());
    // Standard output that fails (a full disk) is reported once at exit; no
    // point decoding the rest.
    return !std::ferror(stdout);
  });
}
