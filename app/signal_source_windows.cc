// Windows: the console's control events stand for the stop signals. Ctrl+C
// is SIGINT's counterpart; Ctrl+Break, closing the console window, logging
// off and shutting down ask for the stop as SIGTERM would. The system runs
// the handler on a thread of its own, so it may post a semaphore.
#include <windows.h>

#include <climits>
#include <stdexcept>

#include "app/signal_source.h"
#include "app/signal_source_windows.h"

namespace zarvo::signal_source {
namespace {

// Created once and never closed: a handler the system started just before
// restore() may still be about to post.
HANDLE g_signal_posted = nullptr;
// Set by restore(); until then a handler for the closing events holds on.
HANDLE g_restored = nullptr;

}  // namespace

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      ReleaseSemaphore(g_signal_posted, 1, nullptr);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ReleaseSemaphore(g_signal_posted, 1, nullptr);
      // The system ends the process as soon as this returns, so hold it
      // until the stop has run; the system's own time limit bounds the wait.
      WaitForSingleObject(g_restored, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

void open() {
  if (g_signal_posted == nullptr) {
    g_signal_posted = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    g_restored = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  if (g_signal_posted == nullptr || g_restored == nullptr) {
    throw std::runtime_error("cannot create the signal semaphore");
  }
  // An earlier watcher's posts are not for this one.
  while (WaitForSingleObject(g_signal_posted, 0) == WAIT_OBJECT_0) {
  }
  ResetEvent(g_restored);
}

void install() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void wait() { WaitForSingleObject(g_signal_posted, INFINITE); }

void post() { ReleaseSemaphore(g_signal_posted, 1, nullptr); }

void restore() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  SetEvent(g_restored);
}

void close() {}

}  // namespace zarvo::signal_source
