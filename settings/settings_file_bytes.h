// The settings file's bytes, read with the platform's calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "settings/load_settings.h"
#include "settings/settings_types.h"

namespace zarvo {

[[noreturn]] inline void fail_settings_read(const std::filesystem::path& path,
                                            const std::string& cause) {
  throw SettingsError("cannot read " + path.string() + ": " + cause);
}

inline std::string settings_file_too_large() {
  return "the file is larger than " + std::to_string(kMaxSettingsFileBytes) +
         " bytes (1 MiB), the most a settings file may hold";
}

// The file's bytes, or nullopt when nothing exists at the path. Refuses
// anything but a regular file, so that a FIFO or a device cannot make
// start-up hang, and a file above kMaxSettingsFileBytes.
std::optional<std::string> read_settings_file_bytes(const std::filesystem::path& path);

}  // namespace zarvo
