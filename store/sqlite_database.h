// A small owner of an SQLite connection and its prepared statements.
//
// Every failure throws SqliteError, which carries SQLite's result code and a
// text naming what was being done; the history store catches them at its
// boundary. Neither class is thread-safe: the owner serialises all use.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zarvo {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& description)
      : std::runtime_error(description), m_code(code) {}
  // SQLite's primary result code (SQLITE_BUSY, SQLITE_FULL, ...).
  int code() const { return m_code; }

 private:
  int m_code;
};

class SqliteStatement;

class SqliteDatabase {
 public:
  // Opens or creates the file (a UTF-8 path), read-write. Throws SqliteError.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs one or more statements that return no rows (or whose rows are not
  // wanted).
  void execute(std::string_view sql);
  // Runs a statement that returns one value in one row, such as a PRAGMA,
  // and gives it as text.
  std::string text_of(std::string_view sql);
  int64_t integer_of(std::string_view sql);

  int64_t changes() const;
  // Closing then leaves the write-ahead log as it is, unapplied: for a file
  // that someone else has deleted or replaced, which that log no longer fits.
  void leave_log_at_close();
  sqlite3* handle() const { return m_handle; }

 private:
  sqlite3* m_handle = nullptr;
};

// A prepared statement; parameters are numbered from 1, columns from 0.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDatabase& database, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, double value);
  SqliteStatement& bind(int index, std::string_view value);

  // Returns true while there is a row to read, false when the statement has
  // run to its end (it is then reset for the next use, bindings kept).
  bool step();
  // Runs a statement that returns no row.
  void run();

  int64_t integer(int column) const;
  double real(int column) const;
  std::string_view text(int column) const;
  bool is_null(int column) const;

 private:
  SqliteDatabase& m_database;
  sqlite3_stmt* m_statement = nullptr;
};

// Runs statements as one transaction: committed by commit(), rolled back
// when left without it (an exception on the way).
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& database);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  void commit();

 private:
  SqliteDatabase& m_database;
  bool m_open = true;
};

}  // namespace zarvo
