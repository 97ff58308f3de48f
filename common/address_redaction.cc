#include "common/address_redaction.h"

namespace zarvo {

namespace {

constexpr std::string_view kPasswordMark = "***";

// Where an address's authority (or a schemeless word) ends in running text:
// the path, query or fragment, white space, or a quote or bracket a message
// wraps it in. ']' is left out so that an IPv6 literal stays in one piece.
bool ends_authority(char c) {
  switch (c) {
    case '/': case '?': case '#': case ' ': case '\t': case '\r': case '\n':
    case '"': case '\'': case '<': case '>': case '(': case ')': case ',': case ';':
      return true;
    default:
      return false;
  }
}

bool ends_word(char c) { return ends_authority(c) || c == '='; }

// Appends `authority` with the password of its user information masked.
void append_redacted_authority(std::string& out, std::string_view authority) {
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon >= at ||
      colon + 1 == at) {
    out += authority;
    return;
  }
  out += authority.substr(0, colon + 1);
  out += kPasswordMark;
  out += authority.substr(at);
}

}  // namespace

std::string redact_address_passwords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t scheme_end = text.find("://", i);
    // The next word of running text, to test for a schemeless address.
    size_t word_start = i;
    while (word_start < text.size() && ends_word(text[word_start])) {
      ++word_start;
    }
    size_t word_end = word_start;
    while (word_end < text.size() && !ends_word(text[word_end])) {
      ++word_end;
    }
    if (scheme_end != std::string_view::npos && scheme_end < word_end) {
      // The word holds a "://": its authority follows it.
      const size_t authority_start = scheme_end + 3;
      size_t authority_end = authority_start;
      while (authority_end < text.size() && !ends_authority(text[authority_end])) {
        ++authority_end;
      }
      out += text.substr(i, authority_start - i);
      append_redacted_authority(out, text.substr(authority_start, authority_end - authority_start));
      i = authority_end;
      continue;
    }
    out += text.substr(i, word_start - i);
    append_redacted_authority(out, text.substr(word_start, word_end - word_start));
    i = word_end;
  }
  return out;
}

}  // namespace zarvo
