#include "vex/tool_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// Pictures beyond this many pixels are refused rather than allocated.
constexpr uint64_t kMaxPixels = 64ull << 20;
}  // namespace

int ToolError(const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "vex: %s: %s\n", what.c_str(), reason.c_str());
  return 1;
}

Vex* OpenMovieForTool(const char* path, uint32_t openFlags) {
  Vex* vex = VexOpen(path, openFlags, -1);
  if (!vex) {
    const char* reason = VexLastError();
    ToolError(path, reason && *reason ? reason : "Couldn't open the Vexilo file");
  }
  return vex;
}

int WalkPictures(const char* path, uint32_t passes, const std::function<bool(const ShownFrame&)>& shown) {
  return WalkPictures(path, passes, WalkOptions{}, shown);
}

int WalkPictures(const char* path, uint32_t passes, const WalkOptions& options,
                 const std::function<bool(const ShownFrame&)>& shown) {
  auto fail = [&](const char* reason) {
    if (!options.error) return ToolError(path, reason);
    *options.error = reason;
    return 1;
  };
  Vex* vex = VexOpen(path, OPEN_NO_LATE_SKIP | options.openFlags, -1);
  if (!vex) {
    const char* reason = VexLastError();
    return fail(reason && *reason ? reason : "Couldn't open the Vexilo file");
  }
  uint64_t pixels = static_cast<uint64_t>(vex->Width) * vex->Height;
  if (pixels > kMaxPixels) {
    VexClose(vex);
    return fail("picture too large");
  }
  uint32_t width = vex->Width, height = vex->Height;
  std::vector<uint8_t> picture(static_cast<size_t>(pixels), 0);
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height), picture.data(), TARGET_8BIT);
  uint64_t total = static_cast<uint64_t>(passes) * vex->FrameCount;
  int status = 0;
  for (uint64_t index = 0; index < total; ++index) {
    if (vex->ReadFailed) {
      status = fail("The Vexilo file is cut short");
      break;
    }
    uint32_t number = vex->FrameNumber;
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    const uint8_t* pal = vex->Palette;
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
  if (options.progress) Progress(path, 0, 0);
  VexClose(vex);
  return status;
}

void Progress(const char* what, uint64_t done, uint64_t total) {
  static bool terminal = ::isatty(2) != 0;
  static bool open = false;
  if (!terminal) return;
  if (total == 0) {
    if (open) std::fputc('\n', stderr);
    open = false;
    return;
  }
  if (done != total && done % 16 != 0) return;
  std::fprintf(stderr, "\r%s: %llu/%llu", what, static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
  std::fflush(stderr);
  open = true;
}

bool ParseCount(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (*end || n == 0 || n > 1000000 || text[0] == '-') return false;
  *value = static_cast<uint32_t>(n);
  return true;
}
