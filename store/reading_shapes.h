// Readings as the file keeps them: the names of a reading's members once,
// as a shape in the `shapes` table, and in each row only the texts of its
// values. Host and instrument readings repeat their names every second, and
// the names are most of the text: without them a row is about a quarter of
// the size, and so is what each batch's commit writes.
//
// A row of shape kWholeText holds the reading's whole JSON text: the rows of
// files written before shapes, the first reading of a shape not seen just
// before (so that readings whose members keep changing add no shape rows),
// and readings whose names alone pass kLargestShape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "store/sqlite_database.h"

namespace zarvo {

constexpr int64_t kWholeText = 0;
constexpr size_t kLargestShape = 4096;

struct EncodedReading {
  int64_t shape = kWholeText;
  std::string body;
};

// Used under the writer's transaction: a shape it adds is gone again when
// that transaction is undone, so forget() must be called then.
class ShapeWriter {
 public:
  explicit ShapeWriter(SqliteDatabase& database);

  EncodedReading encode(const JsonObject& reading);
  void forget();

 private:
  int64_t shape_id(const std::string& names);

  SqliteStatement m_find;
  SqliteStatement m_insert;
  SqliteDatabase& m_database;
  std::unordered_map<std::string, int64_t> m_ids;  // names' JSON to id
  std::string m_last_names;                        // of the reading encoded last
};

class ShapeReader {
 public:
  explicit ShapeReader(SqliteDatabase& database);

  // The reading's JSON text, as the writer was given it, valid until the
  // next call; empty when the row cannot be read back (its shape gone, or
  // values that do not match it).
  std::string_view text(int64_t shape, std::string_view body);

 private:
  // Each name as JSON with its colon, `"cpu_percent": `; empty when the
  // shape is not there.
  const std::vector<std::string>& names(int64_t shape);

  SqliteStatement m_find;
  std::unordered_map<int64_t, std::vector<std::string>> m_names;
  std::string m_text;
};

// The texts of the values of `body`, a list of JSON values separated by
// commas; false when it is not one (an unclosed string or bracket).
bool split_values(std::string_view body, std::vector<std::string_view>& values);

}  // namespace zarvo
