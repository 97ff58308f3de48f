/*
 * Converts settings text to and from the locale's encoding. Where codeset_is_utf8 holds, the bytes
 * are just validated and copied; other codesets go through convert_codeset with UTF-8 on one side.
 * Both directions give nullopt for text that does not convert.
 */
#include "settings/locale_text.h"

#include "common/ascii.h"
#include "common/utf8.h"

namespace zarvo {
namespace {

// Codeset names compared without letter case, "-" and "_", as iconv does.
std::string canonical_name(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') {
      name += ascii_lower(c);
    }
  }
  return name;
}

}  // namespace

bool codeset_is_utf8(std::string_view codeset) {
  const std::string name = canonical_name(codeset);
  // The dot survives canonical_name, so "ANSI_X3.4-1968" arrives as "ansix3.41968". A codeset
  // without a name counts as UTF-8.
  return name.empty() || name == "utf8" || name == "ansix3.41968" || name == "ascii" ||
         name == "usascii" || name == "cp65001";
}

std::optional<std::string> utf8_to_codeset(std::string_view text, const std::string& codeset) {
  if (codeset_is_utf8(codeset)) {
    return is_valid_utf8(text) ? std::optional<std::string>(text) : std::nullopt;
  }
  return convert_codeset(text, "UTF-8", codeset);
}

std::optional<std::string> codeset_to_utf8(std::string_view bytes, const std::string& codeset) {
  if (codeset_is_utf8(codeset)) {
    return is_valid_utf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
  }
  return convert_codeset(bytes, codeset, "UTF-8");
}

}  // namespace zarvo
