// Test helpers: a fresh temporary folder, and HOME pointed into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/testing/env_override.h"
#include "common/json_text.h"
#include "common/line_end.h"

namespace zarvo::testing {

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() / ("zarvo-settings-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        m_path = candidate;
      }
    }
    if (m_path.empty()) {
      throw std::runtime_error("cannot create a temporary folder");
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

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
