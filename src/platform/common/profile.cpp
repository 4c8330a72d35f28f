// The profile's INI reading, the same on every system: only where the file
// lives and how its name is opened differ (ProfilePath, ProfileOpen).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/common/profile_file.h"

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

bool SameNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Finds the value of section/key; false when the file, section or key is absent.
bool Lookup(const char* section, const char* key, std::string* value) {
  std::string path = ProfilePath();
  if (path.empty()) return false;
  FILE* f = ProfileOpen(path);
  if (!f) return false;
  bool inSection = false, found = false;
  std::string line;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) {
    line += buf;
    if (!line.empty() && line.back() != '\n' && !std::feof(f)) continue;  // long line: keep reading
    std::string t = Trim(line);
    line.clear();
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      inSection = close != std::string::npos && SameNoCase(Trim(t.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (SameNoCase(Trim(t.substr(0, eq)), key)) {
      *value = Trim(t.substr(eq + 1));
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

int32_t ProfileReadInt(const char* section, const char* key, int32_t fallback) {
  std::string v;
  if (!Lookup(section, key, &v)) return fallback;
  // Like the desktop profile reader: leading digits count, anything else gives 0.
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  if (end == v.c_str()) return 0;
  if (n > INT32_MAX) n = INT32_MAX;
  if (n < INT32_MIN) n = INT32_MIN;
  return static_cast<int32_t>(n);
}

std::string ProfileReadString(const char* section, const char* key, const char* fallback) {
  std::string v;
  if (!Lookup(section, key, &v)) return fallback ? fallback : "";
  return v;
}
