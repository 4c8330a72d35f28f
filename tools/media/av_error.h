// FFmpeg's text for one of its error codes, for the messages of every file
// that talks to it.
#pragma once

#include <string>

extern "C" {
#include <libavutil/error.h>
}

namespace vexmedia {

inline std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace vexmedia
