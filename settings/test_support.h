// Test helpers: a fresh temporary folder (common/testing/temp_dir.h), and the
// home folder pointed into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/testing/env_override.h"
#include "common/testing/temp_dir.h"
#include "common/json_text.h"
#include "common/line_end.h"

namespace zarvo::testing {

// Points the home folder (HOME, on Windows USERPROFILE) at a folder for the
// lifetime of the object, restoring it after.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home) : m_home(kHomeVariable, home.string()) {}

 private:
#ifdef _WIN32
  static constexpr const char* kHomeVariable = "USERPROFILE";
#else
  static constexpr const char* kHomeVariable = "HOME";
#endif
  EnvOverride m_home;
};

// A value as JSON text, so that failures show it and NaN equals NaN.
inline std::string shown(const Json& value) { return to_json_text(value); }
inline std::string shown(const JsonObject& object) { return to_json_text(Json(object)); }

// What the program writes for `text` (lines ending in "\n"): the platform's
// line ends.
inline std::string written_lines(std::string_view text) { return with_platform_line_ends(text); }

// How many files and folders `folder` holds directly.
inline size_t entry_count(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether files and folders have POSIX modes here; Windows has access lists.
#ifdef _WIN32
inline constexpr bool kFileModes = false;
#else
inline constexpr bool kFileModes = true;
#endif

inline unsigned file_mode(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions());
}

}  // namespace zarvo::testing
