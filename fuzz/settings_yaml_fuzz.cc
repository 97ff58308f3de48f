// The settings file's readers on whole files: the YAML reader either gives a
// mapping or refuses the text with a SettingsError, and what it gives, once
// written by the settings writer, reads back as the same settings, value for
// value (a save never changes a setting, nor leaves a file that the next
// start refuses), and a save takes it. The line reader never refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_text.h"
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
  Settings again;
  try {
    again = read_settings_yaml(written);
  } catch (const SettingsError& error) {
    fuzz::check(false, "written settings read again", written + "\n" + error.what());
  }
  // As JSON text, so that NaN equals NaN and 0.0 differs from -0.0.
  const std::string first = to_json_text(Json(settings));
  fuzz::check(to_json_text(Json(again)) == first, "written settings read back unchanged",
              first + "\n" + written);
  try {
    encode_settings_text(settings, "UTF-8");
  } catch (const SettingsError& error) {
    fuzz::check(false, "a save takes what the reader gave", written + "\n" + error.what());
  }
  return 0;
}
