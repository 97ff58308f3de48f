// For tests: sets an environment variable for the lifetime of the object and
// restores its earlier value (or its absence) after. Not thread-safe, like
// the environment itself.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zarvo::testing {

class EnvOverride {
 public:
  EnvOverride(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) {
      m_old = old;
    }
    setenv(m_name.c_str(), value.c_str(), 1);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    if (m_old) {
      setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace zarvo::testing
