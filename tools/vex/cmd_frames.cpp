// vex frames FILE -o DIR: one PNG per frame (frame_NNNNNN.png by frame number),
// the same pictures as framemd5.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vex/tool_common.h"

#if __has_include(<png.h>)
#include <png.h>
#define VEX_HAVE_PNG 1
#endif

namespace {

#ifdef VEX_HAVE_PNG
// Writes to a temporary name and renames, so a failed write leaves no half file.
bool WritePng(const std::string& path, const ShownFrame& f, std::string* error) {
  std::string temp = path + ".part";
  FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    *error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  volatile bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) {
    ok = false;
  } else if (ok) {
    png_init_io(png, out);
    png_set_IHDR(png, info, f.width, f.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < f.height; ++y) {
      png_write_row(png, const_cast<png_bytep>(f.rgb + static_cast<size_t>(y) * f.width * 3));
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    *error = "could not write the PNG";
    std::remove(temp.c_str());
  }
  return ok;
}
#endif

}  // namespace

int CmdFrames(int argc, char** argv) {
  const char* path = nullptr;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      dir = argv[++i];
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path || !dir) {
    std::fprintf(stderr, "usage: vex frames FILE -o DIR\n");
    return 2;
  }
#ifndef VEX_HAVE_PNG
  return ToolError(path, "this vex was built without PNG support");
#else
  struct stat st;
  if (::stat(dir, &st) != 0) {
    if (::mkdir(dir, 0777) != 0) return ToolError(dir, std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    return ToolError(dir, "not a folder");
  }
  std::string failure;
  int status = WalkPictures(path, 1, [&](const ShownFrame& f) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06u.png", f.number);
    std::string out = std::string(dir) + name;
    if (!WritePng(out, f, &failure)) {
      failure = out + ": " + failure;
      return false;
    }
    return true;
  });
  if (!failure.empty()) {
    std::fprintf(stderr, "vex: %s\n", failure.c_str());
    return 1;
  }
  return status;
#endif
}
