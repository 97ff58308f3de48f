// For tests: sets an environment variable for the lifetime of the object and
// restores its earlier value (or its absence) after. Not thread-safe, like
// the environment itself.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zarvo::testing {

// Sets (or, given nullopt, removes) a variable of this process's environment.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

class EnvOverride {
 public:
  EnvOverride(std::string name, const std::string& value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str())) {
      m_old = old;
    }
    set_env(m_name, value);
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() { set_env(m_name, m_old); }

 private:
  std::string m_name;
  std::optional<std::string> m_old;
};

}  // namespace zarvo::testing
