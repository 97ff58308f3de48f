// The program's icon in the desktop's tray: the verdict at a glance
// (tray_view.h), the dashboard on a click, and a menu with Open dashboard,
// Pause sampling / Resume sampling and Quit.
//
// One file per platform, chosen by CMake: a StatusNotifierItem on the
// session D-Bus on Linux (status_icon_sni.cc), the notification area on
// Windows (status_icon_windows.cc), none on macOS (status_icon_none.cc:
// NSStatusItem needs AppKit).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "tray/tray_view.h"

namespace zarvo {

// What the icon does. Each is called on the icon's own thread and must
// return soon (ask, do not wait).
struct TrayActions {
  std::function<void()> open_dashboard;  // a click on the icon, or Open dashboard
  std::function<void(bool paused)> set_paused;
  std::function<void()> quit;
  // The icon appeared in the tray or left it (the tray went away).
  std::function<void(bool shown)> shown_changed;
};

class StatusIcon {
 public:
  // Takes the icon away and ends its thread (a call to the desktop in
  // progress is waited for: two seconds at most).
  virtual ~StatusIcon() = default;

  // Waits until the first attempt to show the icon has its answer, at most
  // `timeout`; returns whether the icon is in the tray.
  virtual bool wait_until_settled(std::chrono::milliseconds timeout) = 0;
};

// Starts the icon on a thread of its own, which asks `facts` about once a
// second (from that thread) and shows what changed. Where the desktop has no
// tray (no session bus, no StatusNotifierWatcher), one INFO line says so and
// nothing else changes; the icon appears should a tray come later.
std::unique_ptr<StatusIcon> start_status_icon(std::function<TrayFacts()> facts,
                                              TrayActions actions);

}  // namespace zarvo
