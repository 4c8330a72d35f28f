// vex bench FILE [N]: decodes every frame N times (default 3) into an 8-bit
// buffer, the whole movie in memory, and reports frames/s and megapixels/s.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vex/tool_common.h"

int CmdBench(int argc, char** argv) {
  std::string path;
  uint32_t passes = 3;
  CLI::App app("Decodes every frame N times from memory and reports the speed.", "vex bench");
  app.add_option("file", path, "the movie")->required();
  app.add_option("n", passes, "passes over the movie (default 3)")->check(CountValidator());
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  Vex* vex = OpenMovieForTool(path.c_str(), OPEN_LOAD_ALL | OPEN_NO_LATE_SKIP);
  if (!vex) return 1;
  uint64_t pixels = static_cast<uint64_t>(vex->Width) * vex->Height;
  if (pixels > kVexMaxPixels) {
    VexClose(vex);
    return ToolError(path, "picture too large");
  }
  std::vector<uint8_t> picture(static_cast<size_t>(pixels));
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(vex->Width), static_cast<int32_t>(vex->Height), picture.data(),
                     TARGET_8BIT);
  uint64_t frames = static_cast<uint64_t>(passes) * vex->FrameCount;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < frames; ++i) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    VexAdvanceFrame(vex);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds <= 0) seconds = 1e-9;
  std::printf("%s: %u x %u, %llu frames in %.1f ms: %.1f frames/s, %.1f megapixels/s\n", path.c_str(), vex->Width,
              vex->Height, static_cast<unsigned long long>(frames), seconds * 1000.0, frames / seconds,
              frames * static_cast<double>(pixels) / seconds / 1e6);
  VexClose(vex);
  return 0;
}
