#include "common/log.h"

#include <memory>

namespace zarvo {

spdlog::logger& logger() {
  // Not put in spdlog's registry: nothing looks it up by name, and the
  // application attaches its sinks directly.
  static const std::shared_ptr<spdlog::logger> instance = [] {
    auto created = std::make_shared<spdlog::logger>("zarvo-desktop");
    created->set_level(spdlog::level::trace);
    return created;
  }();
  return *instance;
}

}  // namespace zarvo
