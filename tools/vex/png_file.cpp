#include "vex/png_file.h"

#ifdef VEX_HAVE_PNG
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "vex/tool_common.h"

namespace {

// What libpng's callbacks report back: the output, and the reason of the
// first failure (the system's for a failed write, libpng's own otherwise).
struct PngSink {
  OutputFile* out;
  std::string reason;
};

void SinkWrite(png_structp png, png_bytep data, png_size_t bytes) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (!sink->out->Write(data, bytes)) {
    sink->reason = std::strerror(errno ? errno : EIO);
    png_error(png, "write failed");
  }
}

void SinkFlush(png_structp) {}

[[noreturn]] void SinkError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  if (sink->reason.empty()) sink->reason = message;
  png_longjmp(png, 1);
}

void SinkWarning(png_structp, png_const_charp) {}

// Everything libpng does for one picture, on its own so that the jump back
// from an error finds no local of the caller's in flight. False after an error.
bool WriteImage(png_structp png, png_infop info, PngSink* sink, uint32_t width, uint32_t height,
                const uint8_t* rgb) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, SinkWrite, SinkFlush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePngFile(const std::string& path, const OutputRules& rules, uint32_t width, uint32_t height,
                  const uint8_t* rgb) {
  OutputFile out;
  if (!out.Open(path, rules)) return false;
  PngSink sink{&out, ""};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, SinkError, SinkWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (!ok) {
    sink.reason = "out of memory";
  } else {
    ok = WriteImage(png, info, &sink, width, height, rgb);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) {
    out.Abandon();
    ToolError(path, sink.reason);
    return false;
  }
  return out.Commit();
}
#endif
