#include "platform/message.h"

std::string MessageBoxText(const std::string& body) {
  // A box draws a CR or a tab as a stray glyph. A tab goes to the next
  // column of eight, as on the terminal.
  std::string boxed;
  boxed.reserve(body.size());
  size_t column = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    if (body[i] == '\t') {
      do boxed += ' ';
      while (++column % 8 != 0);
      continue;
    }
    boxed += body[i];
    column = body[i] == '\n' ? 0 : column + 1;
  }
  return boxed;
}
