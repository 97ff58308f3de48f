/*
 * Replaces the settings by swapping a pointer to an immutable mapping.
 */
#include "agent/config_store.h"

namespace zarvo {

std::shared_ptr<const Settings> ConfigStore::snapshot() const {
  MutexLock lock(m_mutex);
  return m_current;
}

std::shared_ptr<const Settings> ConfigStore::update(const std::function<void(Settings&)>& change) {
  MutexLock changing(m_change_mutex);
  // With the change mutex held, no other update can publish between this copy and the swap below.
  Settings next = *snapshot();
  change(next);
  auto published = std::make_shared<const Settings>(std::move(next));
  MutexLock lock(m_mutex);
  m_current = published;
  return published;
}

}  // namespace zarvo
