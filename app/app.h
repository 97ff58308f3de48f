// The start-up sequence, the run modes and the orderly stop.
#pragma once

#include <string>
#include <vector>

namespace zarvo {

// Runs the program with the given command line (program name first) and
// returns the process's exit status.
int run_app(const std::vector<std::string>& args);

}  // namespace zarvo
