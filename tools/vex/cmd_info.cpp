// vex info FILE [--json]: the header, the tracks and the size statistics.
#include <cstdio>
#include <cstdlib>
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

// The shortest text that reads back as exactly this double.
std::string ExactNumber(double value) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    // Plain digits where they suffice: 10, not 1e+01.
    if (std::strtod(text, nullptr) == value && (!std::strchr(text, 'e') || digits == 17)) break;
  }
  return text;
}

// Frames per second as the file states it: a period in whole milliseconds
// (FrameRate > 0) or in 10-microsecond units (FrameRate < 0). 0 when untimed.
double FramesPerSecond(const Vex* v) {
  if (v->FrameRate > 0) return 1000.0 / v->FrameRate;
  if (v->FrameRate < 0) return 100000.0 / -static_cast<double>(v->FrameRate);
  return 0;
}

double DurationSeconds(const Vex* v) {
  if (v->FrameRate > 0) return static_cast<double>(v->FrameCount) * v->FrameRate / 1000.0;
  if (v->FrameRate < 0) return static_cast<double>(v->FrameCount) * -static_cast<double>(v->FrameRate) / 100000.0;
  return 0;
}

const char* RowMode(const Vex* v) {
  if (v->HandleFlags & HANDLE_INTERLACED) return "interlaced";
  if (v->HandleFlags & HANDLE_DOUBLED) return "doubled";
  return "plain";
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
  // An untimed movie has no rate nor duration.
  const bool timed = v->FrameRate != 0;
  std::printf("  \"duration_s\": %s,\n", timed ? ExactNumber(DurationSeconds(v)).c_str() : "null");
  std::printf("  \"fps\": %s,\n", timed ? ExactNumber(FramesPerSecond(v)).c_str() : "null");
  std::printf("  \"row_mode\": \"%s\",\n", RowMode(v));
  std::printf("  \"tracks\": [");
  bool first = true;
  for (int t = 0; t < 7; ++t) {
    uint32_t format = v->AudioFormat[t];
    if (!VexTrackPlayable(format)) continue;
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
    std::printf("  %-22s %d (%s; %u.%02u ms per frame, %.3f fps)\n", "frame rate", v->FrameRate,
                v->FrameRate > 0 ? "period in ms" : "period in 10 us units", v->FramePeriod / 100,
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
    if (!VexTrackPlayable(format)) continue;
    if (!any) std::printf("  %-6s %8s %9s %5s  %s\n", "track", "rate", "channels", "bits", "codec");
    any = true;
    TrackInfo info = Describe(format);
    std::printf("  %-6d %8u %9u %5u  %s\n", t, info.rate, info.channels, info.bits, info.codec);
  }
  if (!any) std::printf("  %-22s none\n", "sound tracks");
}

}  // namespace

int CmdInfo(int argc, char** argv) {
  std::string path;
  bool json = false;
  CLI::App app("The movie's header, sound tracks and size statistics.", "vex info");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_flag("--json", json, "print JSON for programs instead of the table");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
  if (!StdoutIsNotAnInput({path})) return 1;
  Vex* vex = OpenMovieForTool(path.c_str(), 0);
  if (!vex) return 1;
  if (json) {
    PrintJson(vex);
  } else {
    PrintTable(path.c_str(), vex);
  }
  VexClose(vex);
  return 0;
}
