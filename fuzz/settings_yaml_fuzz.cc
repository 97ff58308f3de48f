// The settings file's readers on whole files: the YAML reader either gives a
// mapping or refuses the text with a SettingsError, and what it gives, once
// written by the settings writer, is read again (a save never leaves a file
// that the next start refuses). The line reader never refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "fuzz/check.h"
#include "settings/line_reader.h"
#include "settings/settings_writer.h"
#include "settings/yaml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(text)) {
    return 0;  // start-up refuses such a file before either reader sees it
  }
  read_settings_lines(text);
  Settings settings;
  try {
    settings = read_settings_yaml(text);
  } catch (const SettingsError&) {
    return 0;
  }
  const std::string written = format_settings_text(settings);
  try {
    read_settings_yaml(written);
  } catch (const SettingsError& error) {
    fuzz::check(false, "written settings read again", written + "\n" + error.what());
  }
  return 0;
}
