/*
 * Checks the CSV writer from its single fields up to whole tables. The first tests call csv_field,
 * csv_value and utc_second_text directly on tables of cases; the later ones fill a CsvTable
 * through add_row and compare text() byte for byte, line ends included. The last large test fills
 * tables until add_row refuses a row, and checks the cut and the use made of the limit.
 */
#include "store/csv_text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"

namespace zarvo {
namespace {

TEST(CsvText, QuotesOnlyFieldsThatNeedIt) {
  const struct {
    std::string text;
    std::string field;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\"", "\"\"\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_field(c.text), c.field) << c.text;
  }
}

TEST(CsvText, ValuesAsTheyAreShown) {
  EXPECT_EQ(csv_value(Json(12)), "12");
  EXPECT_EQ(csv_value(Json(0.5)), "0.5");
  EXPECT_EQ(csv_value(Json(1e300)), "1e+300");
  // The quotes come back undoubled, since csv_value leaves quoting to csv_field.
  EXPECT_EQ(csv_value(Json("a \"text\"")), "a \"text\"");
  EXPECT_EQ(csv_value(Json()), "");
  EXPECT_EQ(csv_value(Json(true)), "true");
  EXPECT_EQ(csv_value(Json(JsonArray{Json(1), Json("x")})), "[1, \"x\"]");
}

TEST(CsvText, TextsThatASpreadsheetWouldRunAreShownAsText) {
  const struct {
    Json value;
    std::string field;
  } cases[] = {
      {Json("=1+1"), "'=1+1"},
      {Json("=HYPERLINK(\"http://127.0.0.1/\")"), "\"'=HYPERLINK(\"\"http://127.0.0.1/\"\")\""},
      {Json("+41 22"), "'+41 22"},
      {Json("-2"), "'-2"},
      {Json("@SUM(A1)"), "'@SUM(A1)"},
      {Json("\tx"), "'\tx"},
      {Json("\rx"), "\"'\rx\""},
      {Json("a=b"), "a=b"},
      {Json(" =1"), " =1"},
      {Json(""), ""},
      {Json(-2), "-2"},
      {Json(-0.5), "-0.5"},
  };
  for (const auto& c : cases) {
    // Applies the two steps in the order a table's cell goes through them: csv_value first,
    // csv_field last.
    EXPECT_EQ(csv_field(csv_value(c.value)), c.field) << to_json_text(c.value);
  }
  CsvTable table;
  // The column name is given raw and text() adds its '.
  table.add_row(0, {{"=cmd", "1"}});
  EXPECT_EQ(table.text(), "time,'=cmd\r\n1970-01-01T00:00:00Z,1\r\n");
}

TEST(CsvText, TimesAreWholeUtcSecondsInEitherForm) {
  const struct {
    double time;
    const char* plain;
    const char* sheet;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z", "1970-01-01 00:00:00"},
      {1797454525.0, "2026-12-16T20:55:25Z", "2026-12-16 20:55:25"},
      {1797454525.999, "2026-12-16T20:55:25Z", "2026-12-16 20:55:25"},
      {951782400.0, "2000-02-29T00:00:00Z", "2000-02-29 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_second_text(c.time), c.plain) << c.time;
    EXPECT_EQ(utc_second_text(c.time, CsvForm::sheet), c.sheet) << c.time;
  }
  CsvTable sheet(CsvForm::sheet);
  sheet.add_row(1797454525.0, {{"cpu_percent", "1.5"}});
  EXPECT_EQ(sheet.text(), "time (UTC),cpu_percent\r\n2026-12-16 20:55:25,1.5\r\n");
}

TEST(CsvText, ColumnsInFirstSeenOrderWithMissingMembersEmpty) {
  CsvTable table;
  table.add_row(1797454525.0, {{"cpu_percent", "1.5"}, {"serial_error", "port, \"gone\"\nagain"}});
  // Names cpu_percent second, yet its value must land in the first column, where the row before
  // put it.
  table.add_row(1797454526.0, {{"mem_percent", "40"}, {"cpu_percent", "2"}});
  // A row without cells still gets one comma per column.
  table.add_row(1797454527.0, {});

  EXPECT_EQ(table.text(),
            "time,cpu_percent,serial_error,mem_percent\r\n"
            "2026-12-16T20:55:25Z,1.5,\"port, \"\"gone\"\"\nagain\",\r\n"
            "2026-12-16T20:55:26Z,2,,40\r\n"
            "2026-12-16T20:55:27Z,,,\r\n");
}

TEST(CsvText, TrailingColumnsComeAfterEveryOtherWhenEverTheyAreFirstSeen) {
  CsvTable table;
  // verdict is the first column the table learns of, but is written after a and b, which come
  // later.
  table.add_row(1797454525.0, {}, {{"verdict", "Normal"}});
  // answer.score stands before verdict here and still follows it in the text: trailing columns
  // keep first-seen order among themselves.
  table.add_row(1797454526.0, {{"a", "1"}}, {{"answer.score", "0.5"}, {"verdict", "Error"}});
  table.add_row(1797454527.0, {{"b", "2"}});

  EXPECT_EQ(table.text(),
            "time,a,b,verdict,answer.score\r\n"
            "2026-12-16T20:55:25Z,,,Normal,\r\n"
            "2026-12-16T20:55:26Z,1,,Error,0.5\r\n"
            "2026-12-16T20:55:27Z,,2,,\r\n");
}

TEST(CsvText, RowsThatWouldPassTheLimitAreLeftOutFromTheFirstOn) {
  const std::string wide(100, '7');
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas below can capture nothing and take `wide` as an
    // argument.
    CsvTable::Cells (*cells)(int row, const std::string& wide);
    bool trailing;
    CsvForm form;
  } cases[] = {
      {"long values",
       [](int, const std::string& wide) {
         return CsvTable::Cells{{"v", wide}};
       },
       false, CsvForm::plain},
      // Each row a member of its own: every line gets a comma for each.
      {"many columns",
       [](int row, const std::string&) {
         return CsvTable::Cells{{"member_" + std::to_string(row), "1"}};
       },
       false, CsvForm::plain},
      {"long trailing values",
       [](int, const std::string& wide) {
         return CsvTable::Cells{{"v", wide}};
       },
       true, CsvForm::sheet},
      {"many trailing columns",
       [](int row, const std::string&) {
         return CsvTable::Cells{{"answer." + std::to_string(row), "1"}};
       },
       true, CsvForm::sheet},
  };
  constexpr size_t kLimit = 4096;
  for (const auto& c : cases) {
    CsvTable table(c.form, kLimit);
    int kept = 0;
    const auto add = [&](double time, const CsvTable::Cells& cells) {
      return c.trailing ? table.add_row(time, {}, cells) : table.add_row(time, cells);
    };
    // Ends at the first refused row; `kept` is then both the number of rows taken and that row's
    // offset in seconds, which the marker must name. With the plain long values each row takes 100
    // + 23 bytes, so 33 fit.
    while (add(1797454525.0 + kept, c.cells(kept, wide))) {
      ++kept;
    }
    EXPECT_GT(kept, 3) << c.what;
    // This later refusal must not move the time in the marker.
    EXPECT_FALSE(table.add_row(1797454525.0 + kept + 1, {})) << "nothing after the cut";
    const std::string text = table.text();
    const std::string marker = "# cut at 0 MiB: the rows from " +
                               utc_second_text(1797454525.0 + kept, c.form) +
                               " on are left out\r\n";
    // Stops the test here if the text is too short, as the subtractions below would wrap around.
    ASSERT_GT(text.size(), marker.size()) << c.what;
    EXPECT_EQ(text.substr(text.size() - marker.size()), marker) << c.what;
    EXPECT_LE(text.size() - marker.size(), kLimit) << c.what;
    // Guards against a count that is far too high and would cut early: more than 3072 of the 4096
    // bytes must be filled.
    EXPECT_GT(text.size() - marker.size(), kLimit * 3 / 4) << c.what << ": the limit is used";
  }
}

TEST(CsvText, NoRowsIsTheHeaderAlone) { EXPECT_EQ(CsvTable().text(), "time\r\n"); }

}  // namespace
}  // namespace zarvo
