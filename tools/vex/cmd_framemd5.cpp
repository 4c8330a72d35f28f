// vex framemd5 FILE [--loops K]: "FRAME_NUMBER MD5HEX" per frame shown.
#include <cstdio>
#include <cstring>

#include "vex/md5.h"
#include "vex/tool_common.h"

int CmdFrameMd5(int argc, char** argv) {
  const char* path = nullptr;
  uint32_t loops = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--loops") && i + 1 < argc && ParseCount(argv[i + 1], &loops)) {
      ++i;
    } else if (!path && argv[i][0] != '-') {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (!path) {
    std::fprintf(stderr, "usage: vex framemd5 FILE [--loops K]\n");
    return 2;
  }
  return WalkPictures(path, loops, [](const ShownFrame& f) {
    Md5 md5;
    md5.Update(f.rgb, static_cast<size_t>(f.width) * f.height * 3);
    std::printf("%u %s\n", f.number, md5.HexDigest().c_str());
    return true;
  });
}
