// Test helpers: a fresh temporary folder, and HOME pointed into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/json.h"
#include "common/json_text.h"

namespace zarvo::testing {

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarvo-settings-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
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

// Points HOME at a folder for the lifetime of the object, restoring it after.
class HomeOverride {
 public:
  explicit HomeOverride(const std::filesystem::path& home) {
    if (const char* old = std::getenv("HOME")) {
      m_old = old;
    }
    setenv("HOME", home.c_str(), 1);
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;
  ~HomeOverride() {
    if (m_old) {
      setenv("HOME", m_old->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> m_old;
};

// A value as JSON text, so that failures show it and NaN equals NaN.
inline std::string shown(const Json& value) { return to_json_text(value); }
inline std::string shown(const JsonObject& object) { return to_json_text(Json(object)); }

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

inline unsigned file_mode(const std::filesystem::path& path) {
  return static_cast<unsigned>(std::filesystem::status(path).permissions());
}

}  // namespace zarvo::testing
