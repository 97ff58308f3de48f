// The settings in force, shared between the thread that changes them (the
// server's, for a dashboard save) and the workers, which read them.
//
// Readers take a snapshot: an immutable copy that a later change never
// touches, so no reader ever sees a half-written mapping. A change builds
// the next mapping aside and publishes it whole, with the typed settings the
// table of keys makes of it (settings/agent_settings.h). Changes run one at
// a time, whichever threads make them, so that none is lost.
#pragma once

#include <functional>
#include <memory>

#include "common/mutex.h"
#include "settings/agent_settings.h"
#include "settings/settings_types.h"

namespace zarvo {

class SettingsStore {
 public:
  // Logs what the table refuses in `initial` (log_new_refusals).
  explicit SettingsStore(Settings initial);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The mapping in force, as the file has it.
  std::shared_ptr<const Settings> snapshot() const EXCLUDES(m_mutex);
  // The same settings, typed.
  std::shared_ptr<const AgentSettings> typed() const EXCLUDES(m_mutex);

  // Applies `change` to a copy of the current mapping, publishes the result
  // and returns it; a refusal that the result brings is logged once. When
  // `change` throws, nothing is published and the exception goes on. A
  // second change waits until the first is done, so it starts from the first
  // one's result. `change` must not use this store.
  std::shared_ptr<const Settings> update(const std::function<void(Settings&)>& change)
      EXCLUDES(m_change_mutex, m_mutex);

 private:
  struct InForce {
    Settings values;
    AgentSettings typed;
  };
  std::shared_ptr<const InForce> current() const EXCLUDES(m_mutex);

  // Held through one whole change; readers never take it, so a change that
  // takes its time holds up no snapshot.
  Mutex m_change_mutex;
  mutable Mutex m_mutex;  // guards the pointer only, never held for long
  std::shared_ptr<const InForce> m_current GUARDED_BY(m_mutex);
};

}  // namespace zarvo
