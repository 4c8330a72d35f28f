// The message box of the Win32 backend: the desktop's own, owned by the
// player window, or by the window that started the player while there is
// none. The text goes to the console too, for scripts and logs.
#include "platform/message.h"

#include <cstdio>
#include <string>

#include "platform/stop_signals.h"
#include "platform/win32/desktop/win32_internal.h"

namespace {

PlatformWindow* g_owner = nullptr;

}  // namespace

void ShowMessage(const char* title, const char* text, const char* more1, const char* more2,
                 int isError) {
  const std::string body = MessageBody(text, more1, more2);
  const char* boxTitle = MessageTitle(title);

  EchoMessage(body, isError);

  if (StopSignalPending()) return;
  // The box draws line feeds alone and shows tabs as blanks, as everywhere.
  std::string boxed;
  for (char c : MessageBoxText(body)) {
    if (c == '\n') boxed += '\r';
    boxed += c;
  }
  HWND owner = g_owner && g_owner->hwnd ? g_owner->hwnd : win32backend::CallerOwner();
  const UINT flags = MB_OK | (isError == 1 ? MB_ICONHAND : 0);
  // The box runs its own loop; a stop request then ends the program.
  StopSignalsModal(true);
  MessageBoxA(owner, boxed.c_str(), boxTitle, flags);
  StopSignalsModal(false);
}

void SetMessageOwner(PlatformWindow* window) { g_owner = window; }
