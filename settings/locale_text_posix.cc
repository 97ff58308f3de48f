// Encodings through iconv, with the locale's codeset from nl_langinfo.
#include <langinfo.h>

#include <cerrno>
#include <cstring>

#include "settings/iconv_functions.h"
#include "settings/locale_text.h"
#include "settings/settings_types.h"

namespace zarvo {
namespace {

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : m_iconv(iconv_functions()), m_handle(m_iconv.open(to.c_str(), from.c_str())) {
    if (m_handle == reinterpret_cast<iconv_t>(-1)) {
      throw SettingsError("cannot convert between " + from + " and " + to + ": " +
                          std::strerror(errno));
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() { m_iconv.close(m_handle); }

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
      const size_t result = flushing ? m_iconv.convert(m_handle, nullptr, nullptr, &out, &out_left)
                                     : m_iconv.convert(m_handle, &in, &in_left, &out, &out_left);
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
  const IconvFunctions& m_iconv;
  iconv_t m_handle;
};

}  // namespace

std::string locale_codeset() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

std::optional<std::string> convert_codeset(std::string_view input, const std::string& from,
                                           const std::string& to) {
  return Converter(to, from).convert(input);
}

}  // namespace zarvo
