/*
 * Decides whether a key is usable and cuts keys to their masked forms, counting code points so
 * that a multi-byte character counts once.
 */
#include "agent/api_key.h"

#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr size_t kShortestShownKey = 32;  // code points

}  // namespace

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
  // A key of exactly 32 shows 14 code points and hides 18.
  return first_code_points(key, 10) + "****" + last_code_points(key, 4);
}

std::string mask_api_key_for_log(const std::string& key) {
  // Usability is not checked here: an empty key or the 17-character placeholder is under 32 and
  // gives the stars.
  if (code_point_count(key) >= kShortestShownKey) {
    return first_code_points(key, 10) + "****";
  }
  return "*******";
}

}  // namespace zarvo
