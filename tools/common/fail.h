// The one way the tools hand back a failure's reason: every layer below the
// command line reports through a `std::string* why` instead of printing, so the
// command decides how (and whether) the user sees it.
#pragma once

#include <string>

namespace vextools {

// Puts `reason` into *why when the caller collects reasons (nothing is
// written); returns false, so a check reads `if (bad) return Fail(why, "reason");`.
inline bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace vextools
