// The settings in force, shared between the server thread, which changes
// them, and the workers, which read them.
//
// Readers take a snapshot: an immutable copy that a later change never
// touches, so no reader ever sees a half-written mapping. A change builds
// the next mapping aside and publishes it whole.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/json.h"

namespace zarvo {

using Settings = JsonObject;

class ConfigStore {
 public:
  ConfigStore() : m_current(std::make_shared<const Settings>()) {}
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  std::shared_ptr<const Settings> snapshot() const;
  void replace(Settings settings);
  // Applies `change` to a copy of the current mapping and publishes the
  // result. Meant for one writing thread (the server's): two concurrent
  // updates could lose one of them.
  void update(const std::function<void(Settings&)>& change);

 private:
  mutable std::mutex m_mutex;  // guards the pointer only, never held for long
  std::shared_ptr<const Settings> m_current;
};

}  // namespace zarvo
