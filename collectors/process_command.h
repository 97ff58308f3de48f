// A process's command line as the dashboard may show it: secrets taken out, cut.
#pragma once

#include <span>
#include <string>

namespace zarvo {

// The arguments joined by blanks, at most `max_code_points` long (cut with
// "…"), valid UTF-8. An argument that looks like a secret loses its value,
// shown as "***": "--password=x", "token=x", "--api-key x" (a secret-named
// flag's next argument). Names are
// secret-looking when one of their words (split at '-', '_' and '.') is
// password, passwd, pass, pwd, secret, token, key, apikey, auth, credential,
// credentials or cookie, in any case. Passwords of addresses
// ("https://user:pw@host") are masked too. `max_code_points` is at least 1.
std::string shown_command(std::span<const std::string> arguments, size_t max_code_points);

}  // namespace zarvo
