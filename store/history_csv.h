// The history's CSV download, written by the one CSV writer (csv_text.h)
// from the rows of a window (history_query.h), in one of two forms
// (common/history_window.h).
//
// A raw window (up to kLongestRawRange, or rows without minutes) gives
// every reading, nested members flattened with dots; a longer one a row per
// minute with the figures of its numeric members: in the plain form each
// one's mean under its name, in the sheet form "NAME", "NAME min" and
// "NAME max" side by side (mean, lowest, highest).
//
// The sheet form adds the inference results where they fall. A result falls
// in a row's step: a reading's runs from its time to the next reading's (the
// last one's to the window's end), a minute's is that minute. A result in no
// row's step (before the first reading, in a minute without readings) gets
// a row of its own, at its time or its minute. Their columns:
//   verdict      the page's word: Normal, Needs attention, Error, Other
//                answer, or Result not kept (a text too large to keep); of
//                several results in one step the most urgent, in the order
//                Needs attention, Error, Other answer, Result not kept, Normal
//   results      how many results fell in the step
//   answer.NAME  each top-level number of the answers, the mean of the
//                step's results that have it
//
// Within CsvTable::kTextLimit: the rows after it are not read, and the
// text's last line says from when they were left out.
#pragma once

#include <string>

#include "common/history_window.h"
#include "store/history_query.h"

namespace zarvo {

std::string history_csv(HistoryRows& rows, const HistoryWindow& window, CsvForm form, double now);
// The same from the file.
std::string history_csv(SqliteDatabase& database, const HistoryWindow& window, CsvForm form,
                        double now);

}  // namespace zarvo
