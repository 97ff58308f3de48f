#include "agent/api_key.h"

#include "common/json_text.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr size_t kShortestShownKey = 32;  // code points

}  // namespace

std::string api_key_text(const Json* value) {
  if (value == nullptr) {
    return {};
  }
  switch (value->kind()) {
    case Json::Kind::null:
      return {};
    case Json::Kind::text:
      return value->as_text();
    case Json::Kind::boolean:
      return value->as_bool() ? "true" : "false";
    case Json::Kind::integer:
      return std::to_string(value->as_integer());
    case Json::Kind::big_integer:
      return value->big_integer_text();
    case Json::Kind::real:
      return format_real(value->as_real());
    case Json::Kind::array:
    case Json::Kind::object:
      return to_json_text(*value);
  }
  return {};
}

bool is_usable_api_key(const std::string& key) {
  return !key.empty() && key != API_KEY_PLACEHOLDER;
}

std::string mask_api_key(const std::string& key) {
  if (!is_usable_api_key(key)) {
    return {};
  }
  if (code_point_count(key) < kShortestShownKey) {
    return "********";
  }
  return first_code_points(key, 10) + "****" + last_code_points(key, 4);
}

std::string mask_api_key_for_log(const std::string& key) {
  if (code_point_count(key) > 10) {
    return first_code_points(key, 10) + "****";
  }
  return "*******";
}

}  // namespace zarvo
