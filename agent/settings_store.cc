/*
 * Keeps the raw settings and their typed form together in one immutable object and replaces that
 * object whole on each change. Readers copy the pointer under a short lock, and what they hold
 * stays valid after a replacement.
 */
#include "agent/settings_store.h"

namespace zarvo {

SettingsStore::SettingsStore(Settings initial) {
  AgentSettings typed = read_agent_settings(initial);
  log_new_refusals(typed, nullptr);
  MutexLock lock(m_mutex);
  m_current = std::make_shared<const InForce>(InForce{std::move(initial), std::move(typed)});
}

std::shared_ptr<const SettingsStore::InForce> SettingsStore::current() const {
  MutexLock lock(m_mutex);
  return m_current;
}

// Both point into one published InForce, which they keep alive.
std::shared_ptr<const Settings> SettingsStore::snapshot() const {
  std::shared_ptr<const InForce> in_force = current();
  return std::shared_ptr<const Settings>(in_force, &in_force->values);
}

std::shared_ptr<const AgentSettings> SettingsStore::typed() const {
  std::shared_ptr<const InForce> in_force = current();
  return std::shared_ptr<const AgentSettings>(in_force, &in_force->typed);
}

std::shared_ptr<const Settings> SettingsStore::update(
    const std::function<void(Settings&)>& change) {
  // Taken before m_mutex, and held to the end. A `change` that called update() again would wait on
  // this lock forever.
  MutexLock changing(m_change_mutex);
  const std::shared_ptr<const InForce> before = current();
  Settings next = before->values;
  // Works on a private copy, so an exception here leaves m_current as it was.
  change(next);
  AgentSettings typed = read_agent_settings(next);
  auto published = std::make_shared<const InForce>(InForce{std::move(next), std::move(typed)});
  {
    MutexLock lock(m_mutex);
    m_current = published;
  }
  // Runs after m_mutex is released, so logging holds up no reader. The earlier typed settings are
  // passed along so that only new refusals are reported.
  log_new_refusals(published->typed, &before->typed);
  return std::shared_ptr<const Settings>(published, &published->values);
}

}  // namespace zarvo
