/*
 * Flattens a nested reading by recursion, passing each value that is not an object to the caller's
 * function under its dotted path, and separately picks out the values usable as finite numbers.
 */
#include "store/flat_members.h"

#include <cmath>

namespace zarvo {

namespace {

void visit_members(const JsonObject& object, const std::string& prefix,
                   const std::function<void(const std::string&, const Json&)>& visit) {
  for (const auto& [name, value] : object) {
    const std::string flat_name = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object()) {
      // The path so far becomes the prefix, and an empty object produces no visit.
      visit_members(value.as_object(), flat_name, visit);
    } else {
      visit(flat_name, value);
    }
  }
}

}  // namespace

void for_each_flat_member(
    const JsonObject& reading,
    const std::function<void(const std::string& name, const Json& value)>& visit) {
  visit_members(reading, "", visit);
}

std::optional<double> finite_number(const Json& value) {
  if (!value.is_number()) {
    return std::nullopt;
  }
  const double real = value.number_as_real();
  if (!std::isfinite(real)) {
    return std::nullopt;
  }
  return real;
}

}  // namespace zarvo
