// The settings mapping and its error type.
#pragma once

#include <stdexcept>

#include "common/json.h"

namespace zarvo {

// Key to value, in the order in which the keys were first set. Values are
// scalars, or arrays and objects from a file edited by hand.
using Settings = JsonObject;

// Every failure of the settings subsystem; the message names the file and
// the cause, ready to be shown to the user.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvo
