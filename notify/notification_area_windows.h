// Windows: the program's one icon in the notification area. The status icon
// (tray/status_icon_windows.cc) names it here while it is shown, and the
// notifier's balloons then come from it; without it the notifier shows an
// icon of its own for its balloons.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <optional>

namespace zarvo {

struct NotificationAreaIcon {
  HWND window;
  UINT id;
  GUID guid;
  bool by_guid;  // known to the shell by its GUID, else by window and id
};

// Any thread.
void set_balloon_icon(std::optional<NotificationAreaIcon> icon);
std::optional<NotificationAreaIcon> balloon_icon();

}  // namespace zarvo
