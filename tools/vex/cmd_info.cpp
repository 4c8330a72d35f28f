// vex info FILE [--json] [--frames]: the header, the tracks and the size
// statistics; with --frames, what every frame costs and where the busiest
// second lies, for finding why a game stutters on a movie.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vex/decoder.h>

#include "vex/tool_common.h"

namespace {

// A format without the packed flag is raw whatever its other bits; a packed one is transform or
// delta by the transform bit.
const char* Codec(uint32_t format) {
  if (!(format & kAudioPacked)) return "raw";
  return (format & kAudioTransform) ? "transform" : "delta";
}

struct TrackInfo {
  uint32_t rate, channels, bits;
  const char* codec;
};

// The rate is the format's bits under kAudioRateMask as they stand; the stereo flag gives 2
// channels, otherwise 1.
TrackInfo Describe(uint32_t format) {
  return {format & kAudioRateMask, (format & kAudioStereo) ? 2u : 1u, AudioFormatIs16Bit(format) ? 16u : 8u,
          Codec(format)};
}

// The shortest text that reads back as exactly this double.
std::string ExactNumber(double value) {
  char text[40];
  // Tries 1 to 17 significant digits and keeps the first text that reads back equal and has no
  // exponent: 10 gives "1e+01" at one digit, which reads back but is refused, then "10" at two. At
  // 17 digits a finite double always reads back, so the exponent form is then accepted.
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
  // The period is negated as a double, so even the most negative int cannot overflow. Example:
  // FrameRate -4000 gives 100000 / 4000 = 25 fps, the same as FrameRate 40 gives through 1000 /
  // 40.
  if (v->FrameRate < 0) return 100000.0 / -static_cast<double>(v->FrameRate);
  return 0;
}

double DurationSeconds(const Vex* v) {
  // Example: 250 frames at FrameRate 40 last 250 * 40 / 1000 = 10 s; at FrameRate -4000 they last
  // 250 * 4000 / 100000 = 10 s.
  if (v->FrameRate > 0) return static_cast<double>(v->FrameCount) * v->FrameRate / 1000.0;
  if (v->FrameRate < 0) return static_cast<double>(v->FrameCount) * -static_cast<double>(v->FrameRate) / 100000.0;
  return 0;
}

const char* RowMode(const Vex* v) {
  // Interlaced is tested first, so a movie with both flags reads as interlaced, as in PrintTable.
  if (v->HandleFlags & HANDLE_INTERLACED) return "interlaced";
  if (v->HandleFlags & HANDLE_DOUBLED) return "doubled";
  return "plain";
}

// What --frames found: a row per frame read, and why the rows stop early.
struct FrameRows {
  std::vector<vex_frame_stats> rows;
  std::string failure;  // empty when every frame was read
};

// The busiest second: the run of frames shown in one second (the frame rate
// rounded, at least one frame) whose bytes add up to the most; the earliest
// such run. A movie shorter than a second is one run.
struct BusiestSecond {
  bool timed = false;
  uint32_t first = 0, frames = 0;
  uint64_t bytes = 0;
};

BusiestSecond FindBusiestSecond(const Vex* v, const std::vector<vex_frame_stats>& rows) {
  BusiestSecond b;
  // Untimed or frameless: timed stays false and the caller prints null or "none".
  if (v->FramePeriod == 0 || rows.empty()) return b;
  b.timed = true;
  // FramePeriod is in 10-microsecond units, rounded to the nearest frame count: 4000 gives (100000
  // + 2000) / 4000 = 25; 3333 gives 30; a period over two seconds gives 0, raised to 1.
  const uint32_t perSecond = std::max<uint32_t>(1, (100000 + v->FramePeriod / 2) / v->FramePeriod);
  const size_t window = std::min<size_t>(perSecond, rows.size());
  b.frames = static_cast<uint32_t>(window);
  uint64_t sum = 0;
  for (size_t i = 0; i < window; ++i) sum += rows[i].bytes;
  b.bytes = sum;
  // A sliding sum: one row enters and one leaves per step, and only a strictly larger sum moves
  // the start, so the earliest run wins ties. Example with window 2 over bytes 5, 2, 9, 8: 7, then
  // 11 from row 1, then 17 from row 2.
  for (size_t i = window; i < rows.size(); ++i) {
    sum += rows[i].bytes;
    sum -= rows[i - window].bytes;
    if (sum > b.bytes) {
      b.bytes = sum;
      // Rows are read from frame 0 without gaps, so a row index is also the frame number.
      b.first = static_cast<uint32_t>(i - window + 1);
    }
  }
  return b;
}

// Example: frame 50 at period 4000 starts at 50 * 4000 / 100000 = 2 s.
double StartSeconds(const Vex* v, uint32_t frame) { return static_cast<double>(frame) * v->FramePeriod / 100000.0; }

// Indexed like vex_frame_stats::blocks; the same names serve as JSON keys and table headings.
const char* const kBlockNames[4] = {"mono", "full", "skip", "solid"};

void PrintFramesJson(const Vex* v, const FrameRows& frames) {
  // Continues the object PrintJson left open after the tracks array, hence the leading comma; the
  // closing brace is left to PrintJson.
  std::printf(",\n  \"frames\": [");
  bool first = true;
  for (const vex_frame_stats& f : frames.rows) {
    std::printf("%s\n    {\"frame\": %u, \"bytes\": %u, \"palette\": %s, \"palette_bytes\": %u, \"video_bytes\": %u, "
                "\"blocks\": {",
                first ? "" : ",", f.number, f.bytes, f.palette_bytes ? "true" : "false", f.palette_bytes,
                f.video_bytes);
    for (int k = 0; k < 4; ++k) std::printf("%s\"%s\": %u", k ? ", " : "", kBlockNames[k], f.blocks[k]);
    std::printf("}, \"sound_bytes\": {");
    bool firstTrack = true;
    // Only playable tracks get a key, the track index as a string since JSON keys must be strings.
    for (int t = 0; t < 7; ++t) {
      if (!VexTrackPlayable(v->AudioFormat[t])) continue;
      std::printf("%s\"%d\": %u", firstTrack ? "" : ", ", t, f.sound_bytes[t]);
      firstTrack = false;
    }
    std::printf("}, \"damaged\": %s}", f.damage ? "true" : "false");
    first = false;
  }
  // An empty list prints as "[]"; otherwise the closing bracket goes on its own indented line.
  std::printf("%s],\n", first ? "" : "\n  ");
  const BusiestSecond b = FindBusiestSecond(v, frames.rows);
  if (!b.timed) {
    std::printf("  \"busiest_second\": null");
  } else {
    std::printf("  \"busiest_second\": {\"frame\": %u, \"frames\": %u, \"time_s\": %s, \"bytes\": %llu}", b.first,
                b.frames, ExactNumber(StartSeconds(v, b.first)).c_str(), static_cast<unsigned long long>(b.bytes));
  }
}

void PrintJson(const Vex* v, const FrameRows* frames) {
  std::printf("{\n");
  // The precision prints at most four bytes, so Magic needs no terminating NUL.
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
  std::printf("%s]", first ? "" : "\n  ");
  // The frames part is added only with --frames; it then follows the tracks array inside the same
  // object.
  if (frames) PrintFramesJson(v, *frames);
  std::printf("\n}\n");
}

// At least 1, so 0 is one digit wide; 12345 gives 5.
int Digits(uint64_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// One aligned row per frame: each column as wide as its widest entry.
void PrintFramesTable(const Vex* v, const FrameRows& frames) {
  std::vector<int> tracks;
  for (int t = 0; t < 7; ++t)
    if (VexTrackPlayable(v->AudioFormat[t])) tracks.push_back(t);
  // The starting widths are those of the headings ("frame", "solid", "sound" plus a track digit),
  // so a heading is never cut.
  int wFrame = 5, wBytes = 5, wVideo = 5, wBlocks[4] = {4, 4, 4, 5}, wSound = 7;
  for (const vex_frame_stats& f : frames.rows) {
    wFrame = std::max(wFrame, Digits(f.number));
    wBytes = std::max(wBytes, Digits(f.bytes));
    wVideo = std::max(wVideo, Digits(f.video_bytes));
    for (int k = 0; k < 4; ++k) wBlocks[k] = std::max(wBlocks[k], Digits(f.blocks[k]));
    for (int t : tracks) wSound = std::max(wSound, Digits(f.sound_bytes[t]));
  }
  std::printf("  %*s %*s %7s %*s", wFrame, "frame", wBytes, "bytes", "palette", wVideo, "video");
  for (int k = 0; k < 4; ++k) std::printf(" %*s", wBlocks[k], kBlockNames[k]);
  // "sound" is padded to one less than the column and followed by the single-digit track index,
  // filling wSound like the values below it.
  for (int t : tracks) std::printf(" %*s%d", wSound - 1, "sound", t);
  std::printf("\n");
  for (const vex_frame_stats& f : frames.rows) {
    std::printf("  %*u %*u %7s %*u", wFrame, f.number, wBytes, f.bytes, f.palette_bytes ? "yes" : "-", wVideo,
                f.video_bytes);
    for (int k = 0; k < 4; ++k) std::printf(" %*u", wBlocks[k], f.blocks[k]);
    for (int t : tracks) std::printf(" %*u", wSound, f.sound_bytes[t]);
    std::printf("%s\n", f.damage ? "  damaged" : "");
  }
  const BusiestSecond b = FindBusiestSecond(v, frames.rows);
  if (!b.timed) {
    // An empty table is named before untimedness, so a timed movie whose first frame failed reads
    // "no frames".
    std::printf("  busiest second: none (%s)\n", frames.rows.empty() ? "no frames" : "the movie is untimed");
  } else {
    // The last frame is first + frames - 1: a 25-frame run from frame 2 covers frames 2 to 26.
    std::printf("  busiest second: frames %u to %u, from %.3f s: %llu bytes\n", b.first, b.first + b.frames - 1,
                StartSeconds(v, b.first), static_cast<unsigned long long>(b.bytes));
  }
}

// Reads every frame's statistics; a frame that cannot be read ends the rows.
FrameRows ReadFrameRows(const std::string& path, const Vex* v, std::string* openFailure) {
  // Uses a decoder handle of its own; from `v` only FrameCount is taken, as the number of frames
  // to read.
  FrameRows frames;
  vex_open_options options = vex_open_options_default();
  vex_decoder* dec = nullptr;
  char reason[256] = "";
  if (vex_decoder_open_file(&dec, path.c_str(), &options, reason, sizeof reason) != VEX_OK) {
    *openFailure = reason[0] ? reason : "Couldn't open the Vexilo file";
    return frames;
  }
  for (uint32_t i = 0; i < v->FrameCount; ++i) {
    vex_frame_stats f = vex_frame_stats_default();
    const int status = vex_decoder_frame_stats(dec, i, &f);
    // Any status other than OK or damaged ends the rows at this frame, keeping those already read;
    // the decoder is still closed below.
    if (status != VEX_OK && status != VEX_ERR_DAMAGED) {
      frames.failure = "frame " + std::to_string(i) + ": " + vex_strerror(status);
      break;
    }
    if (status == VEX_ERR_DAMAGED) {
      std::fprintf(stderr, "vex: %s: warning: frame %u is damaged; its blocks are counted as far as it goes\n",
                   path.c_str(), i);
    }
    // A damaged frame still gets its row, flagged through its damage field.
    frames.rows.push_back(f);
  }
  vex_decoder_close(dec);
  return frames;
}

void PrintTable(const char* path, const Vex* v) {
  // Suffix on the picture line; interlaced wins when both flags are set.
  const char* rows = (v->HandleFlags & HANDLE_INTERLACED) ? " (Y-interlaced)" : (v->HandleFlags & HANDLE_DOUBLED) ? " (Y-doubled)" : "";
  std::printf("%s\n", path);
  std::printf("  %-22s %.4s\n", "format", v->Magic);
  std::printf("  %-22s %u x %u%s\n", "picture", v->Width, v->Height, rows);
  std::printf("  %-22s %u%s\n", "frames", v->FrameCount, (v->HeaderFlags & kHeaderRingFrame) ? " + ring frame" : "");
  if (v->FramePeriod) {
    // Example: FramePeriod 4000 prints "40.00 ms per frame, 25.000 fps"; 3333 prints 33.33 ms and
    // 30.003 fps.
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
    // The heading is printed once, just before the first playable track, so a movie without sound
    // gets only the "none" line.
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
  bool json = false, perFrame = false;
  CLI::App app("The movie's header, sound tracks and size statistics.", "vex info");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_flag("--json", json, "print JSON for programs instead of the table");
  app.add_flag("--frames", perFrame,
               "add a row per frame (bytes, palette change, picture bytes, blocks of each kind, sound bytes per "
               "track) and the busiest second");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
  if (!StdoutIsNotAnInput({path})) return 1;
  // The rows are read through a second handle, which a pipe cannot give.
  if (perFrame && !InputSeekable(path)) {
    return ToolError(path, "cannot be read more than once (a pipe?); --frames needs a file");
  }
  // The seekability check comes before this open, so a pipe is refused before anything of it is
  // read.
  Vex* vex = OpenMovieForTool(path.c_str(), 0);
  if (!vex) return 1;
  FrameRows frames;
  if (perFrame) {
    std::string openFailure;
    frames = ReadFrameRows(path, vex, &openFailure);
    if (!openFailure.empty()) {
      // The movie handle is closed before the error, as on every other exit after a successful
      // open.
      VexClose(vex);
      return ToolError(path, openFailure);
    }
  }
  if (json) {
    // Both the table and JSON print the header first and the rows after it, so a failed frame
    // still leaves the rows read before it on the output.
    PrintJson(vex, perFrame ? &frames : nullptr);
  } else {
    PrintTable(path.c_str(), vex);
    if (perFrame) PrintFramesTable(vex, frames);
  }
  VexClose(vex);
  // The rows that were read are shown; the frame that could not be is a failure.
  if (!frames.failure.empty()) return ToolError(path, frames.failure);
  return 0;
}
