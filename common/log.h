// The one named logger of the program, "zarvo-desktop".
//
// Every subsystem logs through it. The application attaches its outputs at
// start-up; before that (and in unit tests that attach none) records go
// nowhere. Thread-safe.
#pragma once

#include <spdlog/logger.h>

namespace zarvo {

spdlog::logger& logger();

}  // namespace zarvo
