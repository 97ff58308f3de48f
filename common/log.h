// The one named logger of the program, "zarvo-desktop".
//
// Every subsystem logs through it. The application attaches its outputs at
// start-up; before that (and in unit tests that attach none) records go
// nowhere. Thread-safe.
#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace zarvo {

inline spdlog::logger& logger() {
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
