// UTF-8, the text of the whole system, to and from the UTF-16 of the
// system's wide calls.
#pragma once

#include <string>

// An empty result for text that is not valid UTF-8 (or UTF-16): such a name
// names no file, and no guess at its meaning may open another one.
std::wstring WideFromUtf8(const char* text);
std::string Utf8FromWide(const wchar_t* text);
