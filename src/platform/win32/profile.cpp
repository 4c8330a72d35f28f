#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/common/profile_file.h"
#include "platform/win32/wide.h"

namespace {
// The variable's value as UTF-8; empty when it is unset or empty.
std::string Variable(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  if (got == 0 || got >= n) return std::string();
  value.resize(got);
  return Utf8FromWide(value.c_str());
}
}  // namespace

// Settings of one user that roam with them belong under %APPDATA%.
std::string ProfilePath() {
  if (GetEnvironmentVariableW(L"VEX_PROFILE", nullptr, 0) != 0) return Variable(L"VEX_PROFILE");
  const std::string appData = Variable(L"APPDATA");
  if (!appData.empty()) return appData + "\\vexilo\\profile.ini";
  return std::string();
}

FILE* ProfileOpen(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path.c_str());
  if (wide.empty()) return nullptr;
  return _wfopen(wide.c_str(), L"r");
}
