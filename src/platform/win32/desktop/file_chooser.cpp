// The file chooser on Windows: the system's own open box.
#include "platform/win32/desktop/win32_internal.h"

#include <commdlg.h>

#include <string>

#include "platform/message.h"
#include "platform/win32/wide.h"

// Returns the chosen file's path as UTF-8, or an empty string when the box is cancelled or fails.
std::string ChooseMovieFile(const char* title) {
  wchar_t path[MAX_PATH * 4] = {};
  const std::wstring caption = WideFromUtf8(title ? title : "Open");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // The box is owned by the window that started the player while that is still a window, and by
  // none otherwise.
  ofn.hwndOwner = win32backend::CallerOwner();
  ofn.lpstrFilter = L"Vexilo movies (*.vxl)\0*.vxl\0All files\0*.*\0";
  ofn.lpstrFile = path;
  // The size is counted in characters, not bytes: 4 * MAX_PATH.
  ofn.nMaxFile = sizeof path / sizeof path[0];
  ofn.lpstrTitle = caption.empty() ? nullptr : caption.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&ofn)) return {};
  return Utf8FromWide(path);
}
