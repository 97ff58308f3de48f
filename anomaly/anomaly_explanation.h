// The sentence that says why a reading was flagged: each flagged member with
// its value and the range it usually took, e.g.
//   "cpu_percent 94 %, usual 3-12 % over the last hour"
#pragma once

#include <string>
#include <string_view>

#include "anomaly/anomaly_detector.h"

namespace zarvo {

// The unit a member's value is shown in ("%", "MB", "B/s", ...; empty when the
// name does not tell).
std::string_view member_unit(std::string_view name);

// One clause per flagged member, in the reading's order, joined by "; ";
// empty when nothing is flagged.
std::string explain_anomaly(const ReadingVerdict& verdict);

}  // namespace zarvo
