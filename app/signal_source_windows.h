// The console control handler that SignalWatcher installs on Windows
// (signal_source_windows.cc). Declared for the tests of the events that a
// test cannot have the system deliver.
#pragma once

#include <windows.h>

namespace zarvo::signal_source {

// Posts the watcher's semaphore for Ctrl+C, Ctrl+Break and the closing events
// (console closed, log-off, shutdown) and returns TRUE; for a closing event
// only once restore() has run, since the system ends the process as soon as
// the handler returns. Returns FALSE for other events.
BOOL WINAPI on_console_event(DWORD event);

}  // namespace zarvo::signal_source
