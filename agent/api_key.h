// The API key as the agent sees it: whether it is usable, and the two masked
// forms in which it may ever be shown.
#pragma once

#include <string>

#include "common/json.h"
#include "settings/setting_conversions.h"  // api_key_text

namespace zarvo {

inline constexpr const char* API_KEY_PLACEHOLDER = "YOUR_API_KEY_HERE";

// Usable: not empty and not exactly the placeholder. White space counts.
bool is_usable_api_key(const std::string& key);

// For the dashboard: empty for an unusable key; "********" for a usable key
// of fewer than 32 code points; else its first 10 code points, "****" and
// its last 4. Short keys are masked whole, since showing 14 of 15 characters
// would give the key away.
std::string mask_api_key(const std::string& key);

// For the log line of a saved key: its first 10 code points followed by
// "****" for a key of 32 code points or more, else "*******", so that the log
// never shows a third or more of a short key.
std::string mask_api_key_for_log(const std::string& key);

}  // namespace zarvo
