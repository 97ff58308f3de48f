// Keeping the passwords of addresses out of every text the program shows or
// logs. An address such as "http://user:secret@host" may come from the
// settings (api_url) or from the environment (a proxy variable), and failure
// texts (libcurl's among them) repeat it whole.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The text with the password of every address in it replaced by "***": the
// part after the first ':' of an address's user information, up to its last
// '@'. The user name stays. An address is found by its "://" (any scheme,
// valid or not) or, for the "user:password@host" form that proxy variables
// allow, as a word with a ':' before an '@'. Text without such a part is
// returned unchanged; an empty password is left as it is.
std::string redact_address_passwords(std::string_view text);

}  // namespace zarvo
