// The settings in force, shared between the thread that changes them (the
// server's, for a dashboard save) and the workers, which read them.
//
// Readers take a snapshot: an immutable copy that a later change never
// touches, so no reader ever sees a half-written mapping. A change builds
// the next mapping aside and publishes it whole. Changes run one at a time,
// whichever threads make them, so that none is lost.
#pragma once

#include <functional>
#include <memory>

#include "common/json.h"
#include "common/mutex.h"

namespace zarvo {

using Settings = JsonObject;

class ConfigStore {
 public:
  explicit ConfigStore(Settings initial)
      : m_current(std::make_shared<const Settings>(std::move(initial))) {}
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  std::shared_ptr<const Settings> snapshot() const EXCLUDES(m_mutex);
  // Applies `change` to a copy of the current mapping, publishes the result
  // and returns it. A second change waits until the first is published, so it
  // starts from the first one's result. `change` must not use this store.
  std::shared_ptr<const Settings> update(const std::function<void(Settings&)>& change)
      EXCLUDES(m_change_mutex, m_mutex);

 private:
  // Held through one whole change; readers never take it, so a change that
  // takes its time holds up no snapshot.
  Mutex m_change_mutex;
  mutable Mutex m_mutex;  // guards the pointer only, never held for long
  std::shared_ptr<const Settings> m_current GUARDED_BY(m_mutex);
};

}  // namespace zarvo
