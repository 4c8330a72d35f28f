// Picture sizes as the tools' options give them.
#pragma once

#include <cstdint>
#include <string>

namespace vextools {

// "WxH" (or "WXH"): both parts from 1 to `largest`.
enum class SizeParse { kOk, kMalformed, kTooLarge };
SizeParse ParseSize(const std::string& text, uint32_t largest, uint32_t* w, uint32_t* h);

}  // namespace vextools
