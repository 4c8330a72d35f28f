// The Windows backend's window in this process: what a drop of files from
// the desktop becomes. (The player under Wine is driven from outside by
// tests/windows/check_player.sh, but a drop's handle cannot be handed from
// one process to another.)
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window.h"

namespace {

// A drop's handle as the shell makes it: the list of wide names after its header.
HDROP MakeDrop(const std::vector<std::wstring>& names) {
  size_t chars = 1;
  for (const std::wstring& n : names) chars += n.size() + 1;
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* text = reinterpret_cast<wchar_t*>(header + 1);
  for (const std::wstring& n : names) {
    std::memcpy(text, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    text += n.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

// Each dropped name comes as one drop event, in order, its path in UTF-8.
TEST(Win32Window, DroppedFilesComeAsTheirPathsInOrder) {
  PlatformWindow* w = PlatformWindowCreate("vexilo drop test", 0, 0, 64, 48, WINDOW_CAPTION);
  // Wine makes windows only on an X display (scripts/test gives it Xvfb).
  if (!w) GTEST_SKIP() << "no desktop to make a window on";
  HWND hwnd = FindWindowA(nullptr, "vexilo drop test");
  ASSERT_NE(hwnd, nullptr);
  struct Case {
    std::vector<std::wstring> names;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{L"C:\\films\\a.vxl"}, {"C:\\films\\a.vxl"}},
      {{L"C:\\films\\b.vxl", L"D:\\\u00e9t\u00e9 \u65e5\u672c", L"E:\\x.vxl"},
       {"C:\\films\\b.vxl", "D:\\\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "E:\\x.vxl"}},
  };
  for (const Case& c : cases) {
    WindowEvent e{};
    while (PlatformPollEvent(&e)) {
    }
    // The window takes the handle and gives it back to the system.
    SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(c.names)), 0);
    std::vector<std::string> got;
    while (PlatformPollEvent(&e)) {
      if (e.type != WINDOW_EVENT_DROP) continue;
      EXPECT_EQ(e.window, w);
      got.push_back(e.text);
    }
    EXPECT_EQ(got, c.paths);
  }
  PlatformWindowDestroy(w);
}

}  // namespace
