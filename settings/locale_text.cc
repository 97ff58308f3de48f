#include "settings/locale_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/ascii.h"
#include "common/utf8.h"
#include "settings/settings_types.h"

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

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : m_handle(iconv_open(to.c_str(), from.c_str())) {
    if (m_handle == reinterpret_cast<iconv_t>(-1)) {
      throw SettingsError("cannot convert between " + from + " and " + to + ": " +
                          std::strerror(errno));
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { iconv_close(m_handle); }

  // The whole input converted, with the shift sequence that returns a
  // stateful encoding to its initial state; nullopt on an invalid or
  // unrepresentable character.
  std::optional<std::string> convert(std::string_view input) {
    std::string output(input.size() + 16, '\0');
    char* in = const_cast<char*>(input.data());  // iconv's signature, never written
    size_t in_left = input.size();
    size_t done = 0;
    bool flushing = false;
    while (true) {
      char* out = output.data() + done;
      size_t out_left = output.size() - done;
      const size_t result = flushing ? iconv(m_handle, nullptr, nullptr, &out, &out_left)
                                     : iconv(m_handle, &in, &in_left, &out, &out_left);
      done = output.size() - out_left;
      if (result != static_cast<size_t>(-1)) {
        if (flushing) {
          output.resize(done);
          return output;
        }
        flushing = true;
      } else if (errno == E2BIG) {
        output.resize(output.size() * 2);
      } else {
        return std::nullopt;  // EILSEQ or EINVAL: a character that does not convert
      }
    }
  }

 private:
  iconv_t m_handle;
};

}  // namespace

std::string locale_codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool codeset_is_utf8(std::string_view codeset) {
  const std::string name = canonical_name(codeset);
  return name.empty() || name == "utf8" || name == "ansix3.41968" || name == "ascii" ||
         name == "usascii";
}

std::optional<std::string> utf8_to_codeset(std::string_view text, const std::string& codeset) {
  if (codeset_is_utf8(codeset)) {
    return is_valid_utf8(text) ? std::optional<std::string>(text) : std::nullopt;
  }
  return Converter(codeset, "UTF-8").convert(text);
}

std::optional<std::string> codeset_to_utf8(std::string_view bytes, const std::string& codeset) {
  if (codeset_is_utf8(codeset)) {
    return is_valid_utf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
  }
  return Converter("UTF-8", codeset).convert(bytes);
}

}  // namespace zarvo
