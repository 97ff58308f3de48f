/*
 * Turns a settings file into settings in three steps: load_config fetches the bytes,
 * read_settings_bytes decodes them to UTF-8, and read_settings_text parses the text. The middle
 * step puts the file's path in front of a parser's message. A caller that enters at the last step
 * gets that message without a path.
 */
#include "settings/load_config.h"

#include <optional>
#include <string>

#include "settings/line_reader.h"
#include "settings/locale_text.h"
#include "settings/settings_file_bytes.h"
#if ZARVO_WITH_YAML
#include "settings/yaml_reader.h"
#endif

namespace zarvo {

Settings load_config(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_settings_file_bytes(path);
  if (!bytes) {
    return {};
  }
  return read_settings_bytes(*bytes, path);
}

Settings read_settings_bytes(const std::string& bytes, const std::filesystem::path& path) {
  const std::string codeset = locale_codeset();
  const std::optional<std::string> text = codeset_to_utf8(bytes, codeset);
  if (!text) {
    fail_settings_read(path, codeset_is_utf8(codeset)
                        ? "not valid UTF-8 text"
                        : "not valid text in the locale's encoding " + codeset);
  }
  try {
    return read_settings_text(*text);
  } catch (const SettingsError& error) {
    throw SettingsError("settings file " + path.string() + ": " + error.what());
  }
}

Settings read_settings_text(std::string_view text) {
#if ZARVO_WITH_YAML
  return read_settings_yaml(text);
#else
  return read_settings_lines(text);
#endif
}

}  // namespace zarvo
