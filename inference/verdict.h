// What an inference answer says, in one word: the rule that the dashboard
// page colours results by (README, "The dashboard"), for the status icon and
// for the history's lane of every result in a range (store/result_lane.h),
// which the page draws as the agent decided.
// tests/shared/verdict_cases.json holds the cases both must agree on.
#pragma once

#include <string_view>

#include "common/json.h"

namespace zarvo {

enum class Verdict { normal, attention, error, other };

// 1. An object with a member "error" is an error.
// 2. Else the first member named label, status, verdict, class or state (in
//    any case) whose text, trimmed and in lower case, is a known word decides:
//    normal (ok, healthy, ...) or attention (anomaly, warning, ...).
// 3. Else the first boolean member: true needs attention, false is normal;
//    the other way round for members that say all is well (ok, normal,
//    healthy, pass, passed, valid, success).
// 4. Anything else is other.
Verdict verdict_of(const Json& answer);

// "Normal", "Needs attention", "Error", "Other answer": the page's words.
std::string_view verdict_name(Verdict verdict);

}  // namespace zarvo
