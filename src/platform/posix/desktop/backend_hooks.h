// What the process-level POSIX code (stop signals) asks of the window
// backend it is linked with. Only backend files include this.
#pragma once

// Before the backend starts anything: it installs no signal handlers of its own.
void BackendKeepSignals();
// Closes whatever the backend opened, before the process ends by a signal.
void BackendShutdown();
