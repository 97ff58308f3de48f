/*
 * Keeps one process-wide slot for the icon that balloons may come from, replaced and read under
 * the same lock.
 */
#include "notify/notification_area_windows.h"

#include "common/mutex.h"

namespace zarvo {

namespace {

struct Shared {
  Mutex lock;
  std::optional<NotificationAreaIcon> icon GUARDED_BY(lock);
};

Shared& shared() {
  static Shared* kept = new Shared;  // never destroyed: detached workers notify
  return *kept;
}

}  // namespace

void set_balloon_icon(std::optional<NotificationAreaIcon> icon) {
  Shared& state = shared();
  MutexLock lock(state.lock);
  state.icon = icon;
}

std::optional<NotificationAreaIcon> balloon_icon() {
  Shared& state = shared();
  MutexLock lock(state.lock);
  // A copy, so the slot may change while the caller still uses it.
  return state.icon;
}

}  // namespace zarvo
