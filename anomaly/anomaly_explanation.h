// Why a reading was flagged: each flagged member with its value and the range
// it usually took, as a sentence, e.g.
//   "cpu_percent 94 %, usual 3-12 % over the last hour"
// and as JSON for the answers and the page.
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

// {"time": t, "score": s, "members": {NAME: {"value": v, "usual_low": a,
// "usual_high": b, "score": m}}, "explanation": the sentence}, the flagged
// members only; usual_low and usual_high are null when there is no range yet.
JsonObject flagged_entry_json(const ReadingVerdict& verdict);

// Consecutive flagged readings are one spell, one entry: `spell` (a
// flagged_entry_json) grown by the flagged reading after it keeps its time and
// takes the highest figures: each member at its highest score, the highest
// reading score with its explanation.
void grow_spell(JsonObject& spell, const ReadingVerdict& verdict);

}  // namespace zarvo
