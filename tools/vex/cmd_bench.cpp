// vex bench FILE [N] [--target 8|555|565] [--rows plain|doubled|interlaced]:
// decodes every frame N times (default 3) from memory into a target of that
// format and reports the speed, and how it stands to the entropy floor of the
// same frames (video/entropy_floor.h), measured in the same run.
//
// Output, four lines:
//   FILE: W x H, TARGET target, ROWS rows, F frames (N passes of M)
//   decode: C ms CPU and W ms wall per frame, R frames/s, P megapixels/s
//   video: S symbols per frame, T ns CPU per symbol
//   floor: L ms CPU per frame, decoder at X x the floor
// CPU and wall times are averages over all passes; frames/s and megapixels/s
// come from the wall time. X compares the fastest decode pass with the fastest
// pass of the floor loop, run in turn with the decode passes, which holds up
// on a busy machine far better than two separate measurements do. A warm-up
// pass, untimed, records what the floor loop needs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "movie/decode_target.h"
#include "vex/tool_common.h"
#include "video/entropy_floor.h"

namespace {

// The process's CPU time, to the nanosecond where the system keeps it.
double CpuSeconds() {
#if defined(CLOCK_PROCESS_CPUTIME_ID) && !defined(__EMSCRIPTEN__)
  timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) == 0) return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
#endif
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One frame as the floor loop sees it: its video data (with the spare bytes a
// reader may touch) and the tree of each code.
struct FloorFrame {
  std::vector<uint8_t> data;
  uint32_t bytes = 0;
  std::vector<uint8_t> order;
};

void DecodeOne(Vex* vex) {
  VexDecodeFrame(vex);
  while (VexNextChangedRect(vex, 1)) {
  }
  VexAdvanceFrame(vex);
}

}  // namespace

int CmdBench(int argc, char** argv) {
  std::string path, target = "8", rows;
  uint32_t passes = 3;
  CLI::App app(
      "Decodes every frame N times from memory and reports CPU and wall time per frame, frames/s, "
      "symbols (coded values) per frame and the ratio of the decoder's CPU time to the entropy floor: "
      "a minimal Huffman loop over the same codes.",
      "vex bench");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_option("n", passes, "passes over the movie (default 3)")->check(CountValidator());
  app.add_option("--target", target, "pixel format decoded into: 8, 555 or 565 (default 8)")
      ->check(CLI::IsMember({"8", "555", "565"}));
  app.add_option("--rows", rows, "rows as plain, doubled or interlaced (default: as the movie says)")
      ->check(CLI::IsMember({"plain", "doubled", "interlaced"}));
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
  uint32_t flags = OPEN_LOAD_ALL | OPEN_NO_LATE_SKIP;
  if (rows == "plain") flags |= OPEN_FORCE_PLAIN_ROWS;
  if (rows == "doubled") flags |= OPEN_FORCE_DOUBLED;
  if (rows == "interlaced") flags |= OPEN_FORCE_INTERLACED;
  Vex* vex = OpenMovieForTool(path.c_str(), flags);
  if (!vex) return 1;
  const uint32_t bpp = target == "8" ? 1 : 2;
  const uint32_t format = target == "8" ? TARGET_8BIT : target == "555" ? TARGET_555 : TARGET_565;
  // VexOpen refused any picture over kVexMaxPixels ("picture too large").
  uint64_t pixels = static_cast<uint64_t>(vex->Width) * vex->Height;
  std::vector<uint8_t> picture(static_cast<size_t>(pixels) * bpp);
  if (!VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(vex->Width * bpp), static_cast<int32_t>(vex->Height),
                          picture.data(), format)) {
    VexClose(vex);
    return ToolError(path, "cannot be decoded into a " + target + " target");
  }
  const uint32_t headerRows = vex->HeaderFlags & (kHeaderInterlaced | kHeaderDoubled);
  const char* rowsName = headerRows == kHeaderInterlaced ? "interlaced" : headerRows == kHeaderDoubled ? "doubled"
                                                                                                      : "plain";
  const uint32_t blocks = vex->Target->BlocksPerRow * vex->Target->BlockRows;
  const bool vxl4 = vex->Magic[3] == '4';

  // The warm-up pass: every frame's codes and their trees, for the floor loop.
  EntropyFloor floor;
  const bool floorOk = vex->Trees && floor.Build(vex->Trees);
  std::vector<FloorFrame> recorded;
  uint64_t symbols = 0;
  for (uint32_t i = 0; i < vex->FrameCount; ++i) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    if (floorOk) {
      FloorFrame f;
      f.bytes = vex->VideoData ? vex->VideoBytes : 0;
      f.data.assign(vex->VideoData, vex->VideoData + f.bytes);
      f.data.resize(f.bytes + 8, 0);
      EntropyFloor::Schedule(vex->Trees, f.data.data(), f.bytes, blocks, vxl4, &f.order);
      symbols += f.order.size();
      recorded.push_back(std::move(f));
    }
    VexAdvanceFrame(vex);
  }

  double cpu = 0, wall = 0, bestDecode = 1e30, bestFloor = 1e30;
  uint32_t sink = 0;
  for (uint32_t p = 0; p < passes; ++p) {
    double c0 = CpuSeconds(), w0 = WallSeconds();
    for (uint32_t i = 0; i < vex->FrameCount; ++i) DecodeOne(vex);
    double c1 = CpuSeconds(), w1 = WallSeconds();
    for (const FloorFrame& f : recorded) sink += floor.Run(f.data.data(), f.bytes, f.order.data(), f.order.size());
    double c2 = CpuSeconds();
    cpu += c1 - c0;
    wall += w1 - w0;
    bestDecode = std::min(bestDecode, c1 - c0);
    bestFloor = std::min(bestFloor, c2 - c1);
  }
  const uint64_t frames = static_cast<uint64_t>(passes) * vex->FrameCount;
  const double perFrame = frames ? 1.0 / static_cast<double>(frames) : 0;
  const double fps = wall > 0 ? static_cast<double>(frames) / wall : 0;
  const double symbolsPerFrame = vex->FrameCount ? static_cast<double>(symbols) / vex->FrameCount : 0;
  const char* targetName = bpp == 1 ? "8-bit" : target == "555" ? "5-5-5" : "5-6-5";
  std::printf("%s: %u x %u, %s target, %s rows, %llu frames (%u %s of %u)\n", path.c_str(), vex->Width,
              vex->Height, targetName, rowsName, static_cast<unsigned long long>(frames), passes,
              passes == 1 ? "pass" : "passes", vex->FrameCount);
  std::printf("decode: %.4f ms CPU and %.4f ms wall per frame, %.1f frames/s, %.1f megapixels/s\n",
              cpu * perFrame * 1e3, wall * perFrame * 1e3, fps, fps * static_cast<double>(pixels) / 1e6);
  std::printf("video: %.1f symbols per frame, %.2f ns CPU per symbol\n", symbolsPerFrame,
              symbols ? bestDecode * 1e9 / static_cast<double>(symbols) : 0.0);
  if (floorOk && symbols && bestFloor > 0) {
    std::printf("floor: %.4f ms CPU per frame, decoder at %.2f x the floor\n",
                bestFloor * 1e3 / vex->FrameCount, bestDecode / bestFloor);
  } else {
    std::printf("floor: not measured (%s)\n", !floorOk ? "no usable trees" : symbols ? "too short to time" : "no coded video");
  }
  // Keeps the floor loop's work from being optimised away.
  volatile uint32_t keep = sink;
  (void)keep;
  VexClose(vex);
  return 0;
}
