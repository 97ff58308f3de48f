// The members of a reading as one flat list: a nested object's members are
// named with dots ("battery.percent"), so that every member is one column of
// the history. Today's collectors give flat readings; this keeps a nested one
// usable too.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/json.h"

namespace zarvo {

// Calls `visit` with every member that is not an object, depth first, in the
// reading's order, with its dotted name.
void for_each_flat_member(
    const JsonObject& reading,
    const std::function<void(const std::string& name, const Json& value)>& visit);

// The value of a member as a number for the per-minute figures, or nullopt
// when it is none: only JSON numbers count (not booleans), and only finite
// ones, since an infinity or NaN would spoil a whole minute's figures.
std::optional<double> finite_number(const Json& value);

}  // namespace zarvo
