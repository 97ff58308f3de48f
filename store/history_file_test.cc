/*
 * Checks what opening a history file does when the path is unusable, the file is damaged or
 * another connection holds it. The tests prepare the file on disk, open it through
 * HistoryStore::open or open_store, and then compare three things: the returned store or error
 * text, the names left in the folder, and the captured log lines. A store that did open must also
 * take a reading and give it back, which expect_usable checks.
 */
#include "store/history_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/testing/log_capture.h"
#include "store/sqlite_database.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using testing::answer;
using ::testing::ElementsAre;
using testing::kNow;
using testing::LogCapture;
using testing::member_list;
using testing::open_store;
using ::testing::StartsWith;
using testing::written_on_flush;

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class HistoryFileTest : public testing::StoreTest {
 protected:
  // The names in the test's folder other than the database's own files.
  std::vector<std::string> names_beside() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "history.sqlite3" && name != "history.sqlite3-wal") {
        names.push_back(name);
      }
    }
    // Directory order is unspecified. Sorted, a moved database comes before its own log, because a
    // name sorts ahead of the same name with "-wal" added, so callers can take element 0 as the
    // database.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A store at the path keeps what it is given.
  void expect_usable(HistoryStore& store) {
    store.add_reading(kNow, JsonObject{{"n", Json(1)}});
    EXPECT_EQ(member_list(answer(store, 60, kNow), "readings"),
              JsonArray{Json(JsonObject{{"n", Json(1)}})});
  }
};

TEST_F(HistoryFileTest, AFolderThatCannotBeMadeIsAnErrorAndOneWarning) {
  LogCapture log("[%l] %v");
  // A file where the folder should be stops root too, unlike permissions.
  write_file(m_dir.path() / "data", "a file");
  const std::filesystem::path path = m_dir.path() / "data" / "history.sqlite3";

  auto opened = HistoryStore::open(path);

  ASSERT_TRUE(std::holds_alternative<std::string>(opened));
  const std::string& error = std::get<std::string>(opened);
  EXPECT_THAT(error,
              StartsWith("cannot create the folder " + utf8_path(m_dir.path() / "data") + ": "));
  // ElementsAre also fixes the count: a second log line would fail the test. The returned error
  // text is reused word for word inside the warning.
  EXPECT_THAT(log.lines(),
              ElementsAre("[warning] History: " + error + "; readings are not kept on disk"));
}

TEST_F(HistoryFileTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  const struct {
    const char* name;
    void (*damage)(const std::filesystem::path& path);
  } cases[] = {
      {"garbage bytes with a log beside them",
       [](const std::filesystem::path& path) {
         std::string garbage;
         for (int i = 0; i < 500; ++i) {
           garbage += "not a database, ";
         }
         write_file(path, garbage);
         write_file(path.string() + "-wal", "not a log either");
       }},
      {"a database whose pages were overwritten",
       [](const std::filesystem::path& path) {
         {
           // The inner scope destroys the store, whose writer thread writes the queued rows before
           // it ends, so the file is complete and closed when it is read below.
           auto store = open_store(path, written_on_flush());
           for (int i = 0; i < 300; ++i) {
             store->add_reading(kNow + i, JsonObject{{"n", Json(i)}, {"t", Json("some text")}});
           }
         }
         std::string bytes = read_file(path);
         // A failing ASSERT in a lambda leaves only the lambda, so the test body would go on with
         // an undamaged file and fail there too.
         ASSERT_GT(bytes.size(), 3 * 4096u);
         // The first 4096 bytes stay, so the file still starts with a proper SQLite header and the
         // damage shows only further in. The garbage case fails at the header already.
         std::fill(bytes.begin() + 4096, bytes.end(), '\xa5');
         write_file(path, bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases use the same path, so files moved aside by the first must not be counted in the
    // second.
    std::filesystem::remove_all(m_dir.path());
    std::filesystem::create_directory(m_dir.path());
    c.damage(m_path);
    // Taken before opening, which moves the file away.
    const std::string damaged = read_file(m_path);
    LogCapture log("[%l] %v");

    auto store = open_store(m_path, written_on_flush());
    ASSERT_NE(store, nullptr);
    expect_usable(*store);

    const std::vector<std::string> aside = names_beside();
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(
        std::regex_match(aside[0], std::regex(R"(history\.sqlite3\.corrupt-20[0-9]{6}-[0-9]{6})")))
        << aside[0];
    // SQLite may have touched the header before it found the damage.
    const std::string moved = read_file(m_dir.path() / aside[0]);
    // The SQLite header is the first 100 bytes; everything after it must be unchanged, and so must
    // the size.
    EXPECT_TRUE(moved.size() == damaged.size() && moved.substr(100) == damaged.substr(100))
        << "the damaged bytes are kept";
    // A log need not be there. If one was moved, it must keep the database's new name plus "-wal",
    // the name under which SQLite looks for it.
    if (aside.size() > 1) {
      EXPECT_EQ(aside[1], aside[0] + "-wal");
    }
    EXPECT_THAT(log.lines(), ElementsAre(StartsWith("[warning] History: " + utf8_path(m_path) +
                                                    " is damaged (")));
    EXPECT_THAT(log.text(),
                ::testing::HasSubstr("; moved it to " + utf8_path(m_dir.path() / aside[0]) +
                                     " and started a new one"));
  }
}

TEST_F(HistoryFileTest, AFileHeldByAnotherConnectionIsAnErrorAtOnce) {
  auto first = open_store(m_path, written_on_flush());
  ASSERT_NE(first, nullptr);
  {
    LogCapture log("[%l] %v");
    auto second = HistoryStore::open(m_path, written_on_flush());
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_THAT(std::get<std::string>(second),
                StartsWith(utf8_path(m_path) + " is in use by another program ("));
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
  }
  // The refused second open must leave the first store working.
  expect_usable(*first);
  first.reset();

  // Another program's connection in the middle of a transaction.
  SqliteDatabase other(utf8_path(m_path));
  // IMMEDIATE takes the write lock at once, before any write. The connection stays open until the
  // test ends, so the lock is still held during the third open.
  other.execute("BEGIN IMMEDIATE");
  auto third = HistoryStore::open(m_path, written_on_flush());
  EXPECT_TRUE(std::holds_alternative<std::string>(third));
}

TEST(HistoryFileName, ADamagedFileIsNamedByTheUtcTimeItWasFound) {
  const std::chrono::system_clock::time_point when{std::chrono::seconds(1797454525)};
  // The extra 900 ms must be cut off, not rounded up: the name ends in 205525, not 205526.
  EXPECT_EQ(corrupt_file_name("data/history.sqlite3", when + std::chrono::milliseconds(900)),
            std::filesystem::path("data/history.sqlite3.corrupt-20261216-205525"));
}

}  // namespace
}  // namespace zarvo
