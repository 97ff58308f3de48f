// The settings mapping, its error type and the service's default address.
#pragma once

#include <stdexcept>
#include <string_view>

#include "common/json.h"

namespace zarvo {

// Key to value, in the order in which the keys were first set. Values are
// scalars, or arrays and objects from a file edited by hand.
using Settings = JsonObject;

// The hosted inference service's base address, without a "/" at its end.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.zarvo.example";

// Every failure of the settings subsystem; the message names the file and
// the cause, ready to be shown to the user.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvo
