/*
 * Looks first in the environment and then in the password database, taking a null pointer or an
 * empty HOME as no answer before giving up.
 */
#include "common/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace zarvo {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  throw std::runtime_error("cannot determine the home directory: HOME is not set");
}

}  // namespace zarvo
