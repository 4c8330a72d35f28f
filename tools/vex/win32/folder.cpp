// The Windows form of folder.h, over the wide calls.
#include "vex/folder.h"

#include <windows.h>

#include <cerrno>

#include "vex/win32/system_names.h"

namespace {
bool Failed() {
  // Turns the system's last error into errno and returns false, so each call below can end with
  // "|| Failed()".
  errno = ErrnoOf(GetLastError());
  return false;
}
}  // namespace

bool KindOfPath(const std::string& path, bool follow, PathKind* kind) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = ErrnoOf(GetLastError());
    // Only a missing path counts as an answer; any other failure leaves kind unset and returns
    // false with errno set.
    if (errno != ENOENT) return false;
    *kind = PathKind::kMissing;
    return true;
  }
  // Without following, a reparse point is reported as a link before its folder attribute is looked
  // at.
  if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *kind = PathKind::kLink;
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    *kind = PathKind::kFolder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    *kind = PathKind::kOther;
  } else {
    *kind = PathKind::kFile;
  }
  return true;
}

bool MakeFolder(const std::string& path) { return CreateDirectoryW(Wide(path).c_str(), nullptr) || Failed(); }

bool NamesInFolder(const std::string& dir, std::vector<std::string>* names) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return Failed();
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(Narrow(found.cFileName));
  } while (FindNextFileW(h, &found));
  // Read before FindClose so that call cannot change it; only ERROR_NO_MORE_FILES means the
  // listing ended normally.
  const DWORD error = GetLastError();
  FindClose(h);
  if (error == ERROR_NO_MORE_FILES) return true;
  errno = ErrnoOf(error);
  return false;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) || Failed(); }
