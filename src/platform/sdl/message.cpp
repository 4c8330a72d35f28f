#include "platform/message.h"

#include "platform/sdl/sdl_internal.h"
#include "platform/stop_signals.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

PlatformWindow* g_owner = nullptr;

// A box needs a display: none under the dummy video driver, and on X11 or
// Wayland systems none when neither display variable is set.
bool DisplayAvailable() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (SDL_strcasecmp(driver, "dummy") == 0 || SDL_strcasecmp(driver, "offscreen") == 0))
    return false;
#if defined(__linux__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return false;
#endif
  return true;
}

}  // namespace

void ShowMessage(const char* title, const char* text, const char* more1, const char* more2,
                 int isError) {
  const std::string body = MessageBody(text, more1, more2);
  const char* box_title = MessageTitle(title);

  EchoMessage(body, isError);

  if (!DisplayAvailable() || StopSignalPending()) return;
  const std::string boxed = MessageBoxText(body);
  Uint32 flags = isError == 1 ? SDL_MESSAGEBOX_ERROR : 0;
  // A failed box leaves the terminal copy as the only one, which is enough.
  // The box runs its own loop; Ctrl+C and SIGTERM must still end the program.
  StopSignalsModal(true);
  SDL_ShowSimpleMessageBox(flags, box_title, boxed.c_str(), g_owner ? g_owner->sdl : nullptr);
  StopSignalsModal(false);
}

void SetMessageOwner(PlatformWindow* window) { g_owner = window; }
