// The commands that need FFmpeg and libimagequant, which the Windows build
// does not have: they say so and fail, rather than vanish from the help.
#include <cstdio>

namespace {
int Lacking(char** argv) {
  std::fprintf(stderr, "vex: '%s' needs FFmpeg and libimagequant, which this build of vex lacks\n", argv[0]);
  return 1;
}
}  // namespace

int CmdEncode(int, char** argv) { return Lacking(argv); }
int CmdEdit(int, char** argv) { return Lacking(argv); }
int CmdExport(int, char** argv) { return Lacking(argv); }
