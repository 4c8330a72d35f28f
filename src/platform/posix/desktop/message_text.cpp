#include "platform/message.h"

#include <cstdio>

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

std::string MessageBody(const char* text, const char* more1, const char* more2) {
  std::string body;
  if (text) body = (text[0] == ' ') ? text + 1 : text;
  if (more1) body += more1;
  if (more2) body += more2;
  return body;
}

const char* MessageTitle(const char* title) { return title ? title : "VexPlay"; }

void EchoMessage(const std::string& body, int isError) {
  FILE* out = isError == 1 ? stderr : stdout;
  std::fwrite(body.data(), 1, body.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
}
