// Which stretch of the history a request asks for, and the CSV form it is
// written in: read from the request by http/, passed on by the agent,
// answered by store/.
#pragma once

#include <cstdint>
#include <optional>

namespace zarvo {

// `seconds` long, ending now (no `end`: GET ...?range=SECONDS) or at `end`
// (from=..&to=..: the seconds end - seconds .. end, the start included, the
// end not). Times are seconds since the epoch as the history's answers give
// them.
struct HistoryWindow {
  int64_t seconds = 0;
  std::optional<int64_t> end;

  bool operator==(const HistoryWindow&) const = default;
};

// plain: the columns the CSV has always had, times as "2026-12-16T20:55:25Z".
// sheet: for a spreadsheet: "2026-12-16 20:55:25" under "time (UTC)", each
// bucket's lowest and highest beside its mean, and the inference results'
// verdicts and numbers (store/history_csv.h).
enum class CsvForm { plain, sheet };

}  // namespace zarvo
