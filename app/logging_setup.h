// The process-wide log: every line as "2024-05-01 12:34:56,789 [INFO] text",
// first to standard error, then appended to the log file, flushed at once.
#pragma once

#include <string>

namespace zarvo {

inline constexpr const char* LOG_PATTERN = "%Y-%m-%d %H:%M:%S,%e [%*] %&";

// Sets the threshold (DEBUG when verbose, else INFO) and attaches the
// console output on standard error.
void setup_console_logging(bool verbose);

// Creates the log folder (get_log_folder()) with its parents, opens the log
// file in it for appending, attaches it as the second output and returns the
// file's full path.
// Throws std::runtime_error with a description when it cannot.
std::string setup_file_logging();

}  // namespace zarvo
