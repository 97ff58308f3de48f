// The C interface of the window module, "zarvo-desktop-window.so": the
// program (window/window.cc) loads it at run time and finds these four
// functions by name, so that only a window-mode run maps GTK and WebKit.
// Plain C types only: the module and the program share no C++ objects.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ZARVO_WINDOW_EXPORT __attribute__((visibility("default")))

// Shows `url` in a native window (made hidden when `start_hidden` is non-zero
// and no zarvo_window_show came first) and runs the event loop on the calling
// thread (the main thread) until the window is closed, by the user or by
// zarvo_window_close. Returns 0 then. On a failure (no display, no web view)
// returns non-zero and writes a description, cut to fit and NUL-terminated,
// into `error`. Called at most once per process.
ZARVO_WINDOW_EXPORT int zarvo_window_run(const char* url, int start_hidden, char* error,
                                         unsigned long error_size);

// Closes the window through its event loop, so that zarvo_window_run returns.
// Safe on any thread, at any time: before the window exists it makes the
// coming zarvo_window_run return as soon as it has shown the window; after the
// window has closed it does nothing. Not async-signal-safe.
ZARVO_WINDOW_EXPORT void zarvo_window_close(void);

// Shows the window (a hidden one again) and brings it to the front, through
// its event loop. Safe on any thread, at any time: before the window exists
// it makes the window start shown.
ZARVO_WINDOW_EXPORT void zarvo_window_show(void);

// From now on, non-zero: the user's close only hides the window (the event
// loop goes on); zero: it closes the window, as by default. Safe on any
// thread, at any time. zarvo_window_close always closes.
ZARVO_WINDOW_EXPORT void zarvo_window_hide_on_close(int hide);

typedef int (*ZarvoWindowRun)(const char* url, int start_hidden, char* error,
                              unsigned long error_size);
typedef void (*ZarvoWindowClose)(void);
typedef void (*ZarvoWindowShow)(void);
typedef void (*ZarvoWindowHideOnClose)(int hide);

#define ZARVO_WINDOW_RUN_SYMBOL "zarvo_window_run"
#define ZARVO_WINDOW_CLOSE_SYMBOL "zarvo_window_close"
#define ZARVO_WINDOW_SHOW_SYMBOL "zarvo_window_show"
#define ZARVO_WINDOW_HIDE_ON_CLOSE_SYMBOL "zarvo_window_hide_on_close"

#ifdef __cplusplus
}  // extern "C"
#endif
