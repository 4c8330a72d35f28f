/*
 * Turns text such as 640x480 into a width and height, writing them only when both parse and fit
 * the limit.
 */
#include "common/size_text.h"

#include <cstdio>

namespace vextools {

SizeParse ParseSize(const std::string& text, uint32_t largest, uint32_t* w, uint32_t* h) {
  unsigned long a = 0, b = 0;
  char x = 0, rest = 0;
  // Any text after the height fills the fourth field, so a count of 3 means nothing follows.
  if (std::sscanf(text.c_str(), "%lu%c%lu%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X') || a == 0 || b == 0)
    return SizeParse::kMalformed;
  if (a > largest || b > largest) return SizeParse::kTooLarge;
  *w = static_cast<uint32_t>(a);
  *h = static_cast<uint32_t>(b);
  return SizeParse::kOk;
}

}  // namespace vextools
