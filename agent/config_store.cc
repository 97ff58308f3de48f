#include "agent/config_store.h"

namespace zarvo {

std::shared_ptr<const Settings> ConfigStore::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

void ConfigStore::replace(Settings settings) {
  auto next = std::make_shared<const Settings>(std::move(settings));
  std::lock_guard lock(m_mutex);
  m_current = std::move(next);
}

void ConfigStore::update(const std::function<void(Settings&)>& change) {
  // Only the server thread changes the settings, so copying outside the
  // lock cannot lose a concurrent change; the lock covers the swap alone.
  Settings next = *snapshot();
  change(next);
  replace(std::move(next));
}

}  // namespace zarvo
