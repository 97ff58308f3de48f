#include "settings/settings_writer.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "common/json_text.h"
#include "common/line_end.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "settings/atomic_file.h"
#include "settings/load_config.h"
#include "settings/locale_text.h"
#include "settings/yaml_scalar.h"

namespace zarvo {
namespace {

// Lines end in LF here; the file's bytes get the platform's line ends.
constexpr std::string_view LINE_END = "\n";

std::string hex_escape(const char* prefix, unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
  return buffer;
}

// The escape for the control character that starts text[i], advancing i
// past it; nullopt when text[i] starts no control character. Control
// characters are C0, DEL, C1 and U+2028/U+2029 (line breaks in YAML 1.1),
// and the non-characters U+FFFE/U+FFFF, which YAML does not allow raw.
std::optional<std::string> control_escape(std::string_view text, size_t& i) {
  const auto byte = [&text](size_t at) {
    return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
  };
  const unsigned lead = byte(i);
  if (lead < 0x20 || lead == 0x7F) {
    ++i;
    switch (lead) {
      case '\n':
        return "\\n";
      case '\r':
        return "\\r";
      case '\t':
        return "\\t";
      default:
        return hex_escape("\\x", lead, 2);
    }
  }
  if (lead == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
    const unsigned code = byte(i + 1);
    i += 2;
    return hex_escape("\\x", code, 2);
  }
  const bool line_separator =
      lead == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9);
  const bool non_character =
      lead == 0xEF && byte(i + 1) == 0xBF && (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF);
  if (line_separator || non_character) {
    const unsigned code =
        ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    i += 3;
    return hex_escape("\\u", code, 4);
  }
  return std::nullopt;
}

bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    size_t at = i;
    if (control_escape(text, at)) {
      return true;
    }
  }
  return false;
}

// Text between double quotes; unchanged unless it holds a character that a
// YAML reader would not give back as written.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    if (std::optional<std::string> escape = control_escape(text, i)) {
      out += *escape;
      continue;
    }
    if (text[i] == '"' || text[i] == '\\') {
      out += '\\';
    }
    out += text[i++];
  }
  return out + "\"";
}

// The YAML reader takes a key that is not marked by "? " only when it ends
// within 1024 bytes of its start.
bool key_needs_indicator(std::string_view written_key) { return written_key.size() > 1024; }

// A real in the form that YAML 1.1 reads back as a real: an exponent needs a
// point before it (1.0e-05, not 1e-05), and the non-finite reals are .inf,
// -.inf and .nan; other forms read back as text.
std::string real_text(double value) {
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-.inf" : ".inf";
  }
  std::string text = format_real(value);
  const size_t exponent = text.find('e');
  if (exponent != std::string::npos && text.find('.') == std::string::npos) {
    text.insert(exponent, ".0");
  }
  return text;
}

std::string value_text(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::null:
      return "null";
    case Json::Kind::boolean:
      return value.as_bool() ? "true" : "false";
    case Json::Kind::integer:
      return std::to_string(value.as_integer());
    case Json::Kind::big_integer:
      return value.big_integer_text();
    case Json::Kind::real:
      return real_text(value.as_real());
    case Json::Kind::text:
      return double_quoted(value.as_text());
    case Json::Kind::array: {
      std::string out = "[";
      std::string_view separator;
      for (const Json& item : value.as_array()) {
        out += separator;
        out += value_text(item);
        separator = ", ";
      }
      return out + "]";
    }
    case Json::Kind::object: {
      std::string out = "{";
      std::string_view separator;
      for (const auto& [name, member] : value.as_object()) {
        out += separator;
        const std::string key = double_quoted(name);
        out += (key_needs_indicator(key) ? "? " : "") + key + ": " + value_text(member);
        separator = ", ";
      }
      return out + "}";
    }
  }
  return "null";
}

// Whether a YAML reader gives `key` back as written when it stands plain:
// nothing that starts another construct (an indicator, a document marker),
// ends the key early (": "), starts a comment (" #") or is lost (blanks at
// either end, a byte order mark first, which the first key would lose), and
// text by the YAML 1.1 type rules (not 1, true, ~, 2001-12-14, the merge
// key <<, or empty, which is null).
bool can_stand_plain(std::string_view key) {
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  return plain_scalar_type(key) == PlainScalarType::text &&
         kIndicators.find(key.front()) == std::string_view::npos && !key.starts_with("...") &&
         !key.starts_with("\xEF\xBB\xBF") && key.front() != ' ' && key.back() != ' ' &&
         !key.ends_with(':') && key.find(": ") == std::string_view::npos &&
         key.find(" #") == std::string_view::npos && !has_control_character(key);
}

// A line without its line end; a null value leaves nothing after the colon.
// A key too long to stand on its own gets a line of its own.
std::string settings_line(const std::string& key, const Json& value) {
  std::string line = can_stand_plain(key) ? key : double_quoted(key);
  line = key_needs_indicator(line) ? "? " + line + std::string(LINE_END) + ':' : line + ':';
  if (!value.is_null()) {
    line += ' ' + value_text(value);
  }
  return line;
}

// A value's kind in an error message, which shows no value: it may be a key.
std::string_view kind_name(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::null:
      return "null";
    case Json::Kind::boolean:
      return "a boolean";
    case Json::Kind::integer:
    case Json::Kind::big_integer:
      return "an integer";
    case Json::Kind::real:
      return "a real number";
    case Json::Kind::text:
      return "text";
    case Json::Kind::array:
      return "a list";
    case Json::Kind::object:
      return "a mapping";
  }
  return "a value";
}

// Throws SettingsError when the settings file reader of this build does not
// give `line` (UTF-8, with its line end) back as the one setting `key` with
// `value`: the writer never leaves a value that the next start reads as
// another. The YAML reader takes back every value the settings can hold but
// one nested past its depth limit; the line reader of a build without it
// knows no escapes, quotes or null, so it refuses more (see line_reader.h).
void check_reads_back(const std::string& key, const Json& value, std::string_view line) {
  std::string problem;
  try {
    const Settings back = read_settings_text(line);
    const Json* back_value = back.size() == 1 ? back.find(key) : nullptr;
    if (back_value != nullptr && to_json_text(*back_value) == to_json_text(value)) {
      return;
    }
    problem = "its value (" + std::string(kind_name(value)) + ") would read back as ";
    if (back_value == nullptr) {
      problem += "other settings";
    } else if (back_value->kind() == value.kind()) {
      problem += "a different value";
    } else {
      problem += kind_name(*back_value);
    }
  } catch (const SettingsError& error) {
    problem = std::string("its line would not read back: ") + error.what();
  }
  throw SettingsError("the setting \"" + decode_utf8_lossy(key) +
                      "\" cannot be written so that it reads back unchanged: " + problem);
}

}  // namespace

std::string format_settings_text(const Settings& settings) {
  std::string text;
  for (const auto& [key, value] : settings) {
    text += settings_line(key, value);
    text += LINE_END;
  }
  return settings.empty() ? std::string(LINE_END) : text;
}

std::string encode_settings_text(const Settings& settings, const std::string& codeset) {
  if (settings.empty()) {
    return std::string(PLATFORM_LINE_END);
  }
  std::string bytes;
  for (const auto& [key, value] : settings) {
    const std::string text = settings_line(key, value) + std::string(LINE_END);
    std::optional<std::string> line = utf8_to_codeset(with_platform_line_ends(text), codeset);
    if (!line) {
      const std::string problem =
          codeset_is_utf8(codeset)
              ? "is not valid UTF-8 text"
              : "holds a character that the locale's encoding " + codeset + " cannot represent";
      throw SettingsError("the setting \"" + decode_utf8_lossy(key) + "\" " + problem);
    }
    check_reads_back(key, value, text);
    bytes += *line;
  }
  return bytes;
}

void save_config(const std::filesystem::path& path, const Settings& settings) {
  std::string bytes;
  try {
    bytes = encode_settings_text(settings, locale_codeset());
  } catch (const SettingsError& error) {
    throw SettingsError("cannot write " + path.string() + ": " + error.what());
  }
  replace_file_atomically(path, bytes);
}

}  // namespace zarvo
