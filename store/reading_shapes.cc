/*
 * Splits a reading into a shape id and a body of bare value texts, and joins the two again on the
 * way back. The writer gives out an id only once a list of names repeats or is already known, and
 * the reader looks the names up by that id. Both keep what they looked up in memory, so a shape
 * costs a query once. Values are matched to names by position alone, so their order must stay as
 * encoded.
 */
#include "store/reading_shapes.h"

#include <sqlite3.h>

#include <exception>

#include "common/json_text.h"

namespace zarvo {

ShapeWriter::ShapeWriter(SqliteDatabase& database)
    : m_find(database, "SELECT id FROM shapes WHERE names = ?1"),
      m_insert(database, "INSERT INTO shapes (names) VALUES (?1)"),
      m_database(database) {}

EncodedReading ShapeWriter::encode(const JsonObject& reading) {
  std::string names = "[";
  std::string values;
  for (const auto& [name, value] : reading) {
    if (names.size() > 1) {
      names += ',';
      values += ',';
    }
    names += to_json_text(Json(name));
    values += to_json_text(value);
  }
  names += ']';
  // Compared before m_last_names is overwritten. With a new writer and an empty table, three
  // readings of {"cpu"} in a row give whole text, then a new shape, then the same id from m_ids.
  const bool repeated = names == m_last_names;
  if (names.size() > kLargestShape || (!repeated && !m_ids.contains(names))) {
    m_last_names = std::move(names);
    return {kWholeText, to_json_text(Json(reading))};
  }
  const int64_t shape = shape_id(names);
  if (!repeated) {
    m_last_names = std::move(names);
  }
  return {shape, std::move(values)};
}

int64_t ShapeWriter::shape_id(const std::string& names) {
  if (const auto known = m_ids.find(names); known != m_ids.end()) {
    return known->second;
  }
  int64_t id = 0;
  m_find.bind(1, names);
  if (m_find.step()) {
    id = m_find.integer(0);
    m_find.run();
  } else {
    m_insert.bind(1, names).run();
    // Must directly follow the insert: SQLite reports the latest row inserted on this connection,
    // whatever its table.
    id = sqlite3_last_insert_rowid(m_database.handle());
  }
  m_ids.emplace(names, id);
  return id;
}

// An id kept after a rollback would point rows at a shape that is gone. m_last_names may stay,
// since it holds no id: the next equal reading looks its shape up or inserts it again.
void ShapeWriter::forget() { m_ids.clear(); }

ShapeReader::ShapeReader(SqliteDatabase& database)
    : m_find(database, "SELECT names FROM shapes WHERE id = ?1") {}

const std::vector<std::string>& ShapeReader::names(int64_t shape) {
  if (const auto known = m_names.find(shape); known != m_names.end()) {
    return known->second;
  }
  std::vector<std::string> names;
  m_find.bind(1, shape);
  if (m_find.step()) {
    try {
      const Json list = parse_json(m_find.text(0));
      for (const Json& name : list.as_array()) {
        names.push_back(to_json_text(Json(name.as_text())) + ": ");
      }
    } catch (const std::exception&) {
      names.clear();  // not written by this program: its rows cannot be read
    }
    m_find.run();
  }
  // A shape not found is kept as an empty list too. Map nodes do not move, so the returned
  // reference outlives later insertions.
  return m_names.emplace(shape, std::move(names)).first->second;
}

std::string_view ShapeReader::text(int64_t shape, std::string_view body) {
  if (shape == kWholeText) {
    return body;
  }
  thread_local std::vector<std::string_view> values;
  const std::vector<std::string>& shape_names = names(shape);
  // The views in values point into body, which must stay unchanged until the text is joined.
  if (!split_values(body, values) || values.size() != shape_names.size() ||
      (shape_names.empty() && !body.empty())) {
    return {};
  }
  m_text = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      m_text += ", ";
    }
    m_text += shape_names[i];
    m_text += values[i];
  }
  m_text += "}";
  return m_text;
}

bool split_values(std::string_view body, std::vector<std::string_view>& values) {
  values.clear();
  if (body.empty()) {
    return true;
  }
  int depth = 0;
  bool in_text = false;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_text) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the text.
        ++i;
      } else if (c == '"') {
        in_text = false;
      }
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth < 0) {
        return false;
      }
    } else if (c == ',' && depth == 0) {
      // Commas inside brackets or texts belong to a value: [1,2],3 gives [1,2] and 3.
      values.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // No comma follows the last value; after a trailing comma this adds an empty one, refused below.
  values.push_back(body.substr(start));
  if (in_text || depth != 0) {
    return false;
  }
  for (const std::string_view value : values) {
    if (value.empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace zarvo
