// vex info FILE [--json]: the header, the tracks and the size statistics.
#include <cstdio>
#include <cstring>
#include <string>

#include "vex/tool_common.h"

namespace {

const char* Codec(uint32_t format) {
  if (!(format & kAudioPacked)) return "raw";
  return (format & kAudioTransform) ? "transform" : "delta";
}

struct TrackInfo {
  uint32_t rate, channels, bits;
  const char* codec;
};

TrackInfo Describe(uint32_t format) {
  return {format & kAudioRateMask, (format & kAudioStereo) ? 2u : 1u, AudioFormatIs16Bit(format) ? 16u : 8u,
          Codec(format)};
}

void PrintJson(const Vex* v) {
  std::printf("{\n");
  std::printf("  \"magic\": \"%.4s\",\n", v->Magic);
  std::printf("  \"width\": %u,\n", v->Width);
  std::printf("  \"height\": %u,\n", v->Height);
  std::printf("  \"frame_count\": %u,\n", v->FrameCount);
  std::printf("  \"frame_rate\": %d,\n", v->FrameRate);
  std::printf("  \"frame_period\": %u,\n", v->FramePeriod);
  std::printf("  \"ring_frame\": %s,\n", (v->HeaderFlags & kHeaderRingFrame) ? "true" : "false");
  std::printf("  \"largest_frame_bytes\": %u,\n", v->LargestFrameBytes);
  std::printf("  \"average_frame_bytes\": %u,\n", v->AverageFrameBytes);
  std::printf("  \"busiest_second_bytes\": %u,\n", v->BusiestSecondBytes);
  std::printf("  \"busiest_second_frame\": %u,\n", v->BusiestSecondFrame);
  std::printf("  \"tracks\": [");
  bool first = true;
  for (int t = 0; t < 7; ++t) {
    uint32_t format = v->AudioFormat[t];
    if (!(format & kAudioPresent)) continue;
    TrackInfo info = Describe(format);
    std::printf("%s\n    {\"index\": %d, \"rate\": %u, \"channels\": %u, \"bits\": %u, \"codec\": \"%s\"}",
                first ? "" : ",", t, info.rate, info.channels, info.bits, info.codec);
    first = false;
  }
  std::printf("%s]\n}\n", first ? "" : "\n  ");
}

void PrintTable(const char* path, const Vex* v) {
  const char* rows = (v->HandleFlags & HANDLE_INTERLACED) ? " (Y-interlaced)" : (v->HandleFlags & HANDLE_DOUBLED) ? " (Y-doubled)" : "";
  std::printf("%s\n", path);
  std::printf("  %-22s %.4s\n", "format", v->Magic);
  std::printf("  %-22s %u x %u%s\n", "picture", v->Width, v->Height, rows);
  std::printf("  %-22s %u%s\n", "frames", v->FrameCount, (v->HeaderFlags & kHeaderRingFrame) ? " + ring frame" : "");
  if (v->FramePeriod) {
    std::printf("  %-22s %d (%u.%02u ms per frame, %.3f fps)\n", "frame rate", v->FrameRate, v->FramePeriod / 100,
                v->FramePeriod % 100, 100000.0 / v->FramePeriod);
  } else {
    std::printf("  %-22s %d (untimed)\n", "frame rate", v->FrameRate);
  }
  std::printf("  %-22s %u bytes\n", "largest frame", v->LargestFrameBytes);
  std::printf("  %-22s %u bytes\n", "average frame", v->AverageFrameBytes);
  std::printf("  %-22s %u bytes from frame %u\n", "busiest second", v->BusiestSecondBytes, v->BusiestSecondFrame);
  bool any = false;
  for (int t = 0; t < 7; ++t) {
    uint32_t format = v->AudioFormat[t];
    if (!(format & kAudioPresent)) continue;
    if (!any) std::printf("  %-6s %8s %9s %5s  %s\n", "track", "rate", "channels", "bits", "codec");
    any = true;
    TrackInfo info = Describe(format);
    std::printf("  %-6d %8u %9u %5u  %s\n", t, info.rate, info.channels, info.bits, info.codec);
  }
  if (!any) std::printf("  %-22s none\n", "sound tracks");
}

}  // namespace

int CmdInfo(int argc, char** argv) {
  const char* path = nullptr;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--json")) {
      json = true;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      std::fprintf(stderr, "usage: vex info FILE [--json]\n");
      return 2;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: vex info FILE [--json]\n");
    return 2;
  }
  Vex* vex = OpenMovieForTool(path, 0);
  if (!vex) return 1;
  if (json) {
    PrintJson(vex);
  } else {
    PrintTable(path, vex);
  }
  VexClose(vex);
  return 0;
}
