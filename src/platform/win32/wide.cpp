/*
 * Converts between UTF-8 and UTF-16 with the Win32 converters in two passes: the first asks only
 * for the length, the second fills a string of exactly that size. The strict flags make any
 * invalid sequence fail the first pass, so the result is empty. Null, empty or over-INT_MAX input
 * also gives empty text, and since the length is passed explicitly the result holds no terminating
 * null.
 */
#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>
#include <cstring>

std::wstring WideFromUtf8(const char* text) {
  if (!text || !*text) return std::wstring();
  const size_t length = std::strlen(text);
  // The converters take an int length, so longer text cannot be passed at all.
  if (length > INT_MAX) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const wchar_t* text) {
  if (!text || !*text) return std::string();
  const size_t length = std::wcslen(text);
  if (length > INT_MAX) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, static_cast<int>(length), utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}
