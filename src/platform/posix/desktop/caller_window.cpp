// No desktop window can start the player here: nothing to greet or report to.
#include "platform/caller_window.h"

int32_t CallerWindowGreet(int32_t window) { return window; }

void CallerWindowReport(int32_t window, uint32_t tag, const void* data, uint32_t length) {
  (void)window;
  (void)tag;
  (void)data;
  (void)length;
}
