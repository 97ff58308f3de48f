/*
 * Checks that readings survive being stored as shapes and values, and that shapes are added only
 * where names repeat. The store tests write through a store, close it, and then count rows over a
 * connection of their own or reopen the store to read the readings back. One starts from a file
 * built by hand with the older tables. The last test runs the splitter alone on well-formed and
 * broken lists.
 */
#include "store/reading_shapes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_text.h"
#include "store/sqlite_database.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::answer;
using testing::kHour;
using testing::kNow;
using testing::member_list;
using testing::open_store;
using testing::written_on_flush;

class ReadingShapesTest : public testing::StoreTest {
 protected:
  // Opens a second connection to the file, so the tests call it after store.reset(), when the rows
  // are written and the store is closed.
  int64_t count_of(const char* sql) {
    SqliteDatabase database(m_path.string());
    return database.integer_of(sql);
  }
};

TEST_F(ReadingShapesTest, ReadingsComeBackAsTheyWereGivenWhateverTheirValues) {
  // The values hold what could mislead the splitter: quotes, brackets, backslashes, commas in
  // nested values and an empty text. The empty reading comes twice so that its second copy takes a
  // shape with no names and an empty body.
  const JsonObject readings[] = {
      {{"cpu", Json(1.5)}, {"note", Json("a, \"quoted\" [text] {x} \\")}},
      {{"cpu", Json(2)}, {"note", Json("")}},
      {{"cpu", Json(-3e-9)}, {"note", Json(JsonObject{{"deep", Json(JsonArray{Json(1), Json()})}})}},
      {{"cpu", Json(true)}, {"note", Json(JsonArray{})}},
      {},
      {},
      {{"other", Json(1)}},
      {{"cpu", Json(4)}, {"note", Json("\\\"")}},
  };
  {
    auto store = open_store(m_path, written_on_flush());
    double time = kNow - 100;
    // One second apart, because the history keeps a single reading for each second.
    for (const JsonObject& reading : readings) {
      store->add_reading(time++, reading);
    }
    store.reset();
  }
  // By the encoder's rules readings 2, 3, 4, 6 and 8 take a shape: the first four repeat the names
  // just before them, and the eighth finds names already known. Readings 1, 5 and 7 stay whole
  // text.
  EXPECT_GE(count_of("SELECT count(*) FROM readings WHERE shape != 0"), 4)
      << "a shape seen again is stored once";
  // A new store starts with no names in memory, so the shapes have to come from the file.
  auto store = open_store(m_path, written_on_flush());
  const JsonObject hour = answer(*store, kHour, kNow);
  const JsonArray& back = member_list(hour, "readings");
  ASSERT_EQ(back.size(), std::size(readings));
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(to_json_text(back[i]), to_json_text(Json(readings[i]))) << i;
  }
}

TEST_F(ReadingShapesTest, MembersThatChangeEveryReadingAddNoShapes) {
  auto store = open_store(m_path, written_on_flush());
  // No two neighbours share their names, so each reading stays whole text.
  for (int i = 0; i < 50; ++i) {
    store->add_reading(kNow - 100 + i, JsonObject{{"channel_" + std::to_string(i), Json(i)}});
  }
  // Only the value is long here; the row stays whole text because its names are new.
  store->add_reading(kNow - 10, JsonObject{{"wide", Json(std::string(kLargestShape, 'w'))}});
  store->add_reading(kNow - 9, JsonObject{{std::string(kLargestShape, 'n'), Json(1)}});
  // The names repeat, which would earn a shape, but their JSON is 4096 + 4 = 4100 bytes and passes
  // kLargestShape.
  store->add_reading(kNow - 8, JsonObject{{std::string(kLargestShape, 'n'), Json(2)}});
  // 50 channels, one wide value and two long names: leaving out shapes must lose no reading.
  EXPECT_EQ(member_list(answer(*store, kHour, kNow), "readings").size(), 53u);
  store.reset();
  EXPECT_EQ(count_of("SELECT count(*) FROM shapes"), 0) << "only a repeated shape is named";
}

TEST_F(ReadingShapesTest, AFileOfTheFirstSchemaOpensWithItsRowsAndTakesShapedOnes) {
  {
    // The inner scope closes this connection before the store opens the file. The readings table
    // has no shape column yet.
    SqliteDatabase database(m_path.string());
    database.execute(
        "CREATE TABLE readings (second INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL);"
        "CREATE TABLE members (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE minutes (minute INTEGER NOT NULL, member INTEGER NOT NULL, "
        "count INTEGER NOT NULL, low REAL NOT NULL, total REAL NOT NULL, high REAL NOT NULL, "
        "PRIMARY KEY (minute, member)) WITHOUT ROWID;"
        "CREATE TABLE inferences (id INTEGER PRIMARY KEY, time REAL NOT NULL, body TEXT NOT NULL);"
        "CREATE INDEX inferences_by_time ON inferences (time);"
        "PRAGMA user_version = 1;");
    SqliteStatement insert(database, "INSERT INTO readings VALUES (?1, ?2, ?3)");
    insert.bind(1, int64_t{1797454000}).bind(2, 1797454000.5).bind(3, R"({"cpu": 7})").run();
  }
  auto store = open_store(m_path, written_on_flush());
  // The first of these is whole text and the next two are shaped, so the answer below joins an old
  // row with both newer kinds.
  for (int i = 1; i <= 3; ++i) {
    store->add_reading(1797454000.5 + i, JsonObject{{"cpu", Json(7 + i)}});
  }
  EXPECT_EQ(member_list(answer(*store, kHour, kNow), "readings"),
            (JsonArray{Json(JsonObject{{"cpu", Json(7)}}), Json(JsonObject{{"cpu", Json(8)}}),
                       Json(JsonObject{{"cpu", Json(9)}}), Json(JsonObject{{"cpu", Json(10)}})}));
  store.reset();
  // Opening the file must also have raised its version from 1.
  EXPECT_EQ(count_of("PRAGMA user_version"), 3);
}

TEST(SplitValues, ListsOfValuesAndWhatIsNone) {
  const struct {
    const char* body;
    bool ok;
    std::vector<std::string_view> values;
  } cases[] = {
      {"", true, {}},
      {"1,\"a,b\",[1,2],{\"k\": [3]},null", true, {"1", "\"a,b\"", "[1,2]", "{\"k\": [3]}", "null"}},
      {R"("\",",2)", true, {R"("\",")", "2"}},
      {"1,,2", false, {}},
      {"1,", false, {}},
      {"\"open", false, {}},
      {"[1,2", false, {}},
      {"1]", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> values;
    EXPECT_EQ(split_values(c.body, values), c.ok) << c.body;
    // After a failure the list may hold leftovers, such as 1, an empty view and 2 for "1,,2", so
    // it is compared only on success.
    if (c.ok) {
      EXPECT_EQ(values, c.values) << c.body;
    }
  }
}

}  // namespace
}  // namespace zarvo
