/*
 * Wraps an SQLite connection, its prepared statements and transactions so that failed calls become
 * SqliteError. A statement is prepared on a database, bound, then stepped until step returns
 * false, which also resets it for another run. Statements and transactions hold a reference to
 * their SqliteDatabase and must end before it does.
 */
#include "store/sqlite_database.h"

#include <sqlite3.h>

namespace zarvo {

namespace {

// Takes the message from the connection, which holds that of its latest failure, so call this
// before any other use of the handle. The mask keeps the primary code: 266, a read error, becomes
// 10, SQLITE_IOERR.
[[noreturn]] void fail(sqlite3* handle, int code, std::string_view doing) {
  const char* detail = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(code);
  throw SqliteError(code & 0xff, std::string(doing) + ": " + detail);
}

// The statement's text, shortened, to name it in an error.
std::string shown_sql(std::string_view sql) {
  constexpr size_t kShown = 60;
  return sql.size() <= kShown ? std::string(sql) : std::string(sql.substr(0, kShown)) + "...";
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path) {
  const int code =
      sqlite3_open_v2(path.c_str(), &m_handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (code != SQLITE_OK) {
    const std::string detail =
        m_handle != nullptr ? sqlite3_errmsg(m_handle) : sqlite3_errstr(code);
    // A failed open can still leave a handle, and the destructor does not run after a throwing
    // constructor. The message belongs to the handle, so it is copied before the close.
    sqlite3_close(m_handle);
    m_handle = nullptr;
    throw SqliteError(code & 0xff, "cannot open " + path + ": " + detail);
  }
  sqlite3_extended_result_codes(m_handle, 0);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(m_handle); }

void SqliteDatabase::execute(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  const int code = sqlite3_exec(m_handle, text.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    const std::string detail = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    throw SqliteError(code & 0xff, shown_sql(sql) + ": " + detail);
  }
}

std::string SqliteDatabase::text_of(std::string_view sql) {
  SqliteStatement statement(*this, sql);
  if (!statement.step()) {
    return {};
  }
  // Copied before the next step, which ends the life of the row's text.
  std::string value(statement.text(0));
  while (statement.step()) {
  }
  return value;
}

int64_t SqliteDatabase::integer_of(std::string_view sql) {
  SqliteStatement statement(*this, sql);
  if (!statement.step()) {
    return 0;
  }
  const int64_t value = statement.integer(0);
  while (statement.step()) {
  }
  return value;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as it
// was.
int64_t SqliteDatabase::changes() const { return sqlite3_changes(m_handle); }

void SqliteDatabase::leave_log_at_close() {
  sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteStatement::SqliteStatement(SqliteDatabase& database, std::string_view sql)
    : m_database(database) {
  // The length is passed, so the text needs no terminating zero. Only the first statement in it is
  // prepared.
  const int code = sqlite3_prepare_v2(database.handle(), sql.data(), static_cast<int>(sql.size()),
                                      &m_statement, nullptr);
  if (code != SQLITE_OK) {
    fail(database.handle(), code, shown_sql(sql));
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_statement); }

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  const int code = sqlite3_bind_int64(m_statement, index, value);
  if (code != SQLITE_OK) {
    fail(m_database.handle(), code, "binding a parameter");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
  const int code = sqlite3_bind_double(m_statement, index, value);
  if (code != SQLITE_OK) {
    fail(m_database.handle(), code, "binding a parameter");
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before step.
  const int code = sqlite3_bind_text64(m_statement, index, value.data(), value.size(),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
  if (code != SQLITE_OK) {
    fail(m_database.handle(), code, "binding a parameter");
  }
  return *this;
}

bool SqliteStatement::step() {
  const int code = sqlite3_step(m_statement);
  if (code == SQLITE_ROW) {
    return true;
  }
  // Resets on failure as well as at the end, so the statement can be run again. The reset reports
  // the step's error once more, so fail still finds its message.
  sqlite3_reset(m_statement);
  if (code != SQLITE_DONE) {
    fail(m_database.handle(), code, shown_sql(sqlite3_sql(m_statement)));
  }
  return false;
}

void SqliteStatement::run() {
  while (step()) {
  }
}

int64_t SqliteStatement::integer(int column) const {
  return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const {
  return sqlite3_column_double(m_statement, column);
}

std::string_view SqliteStatement::text(int column) const {
  // The text is fetched before its length because fetching may convert the value to UTF-8 and
  // change the size. The view lasts until the next step or the statement's end; NULL gives an
  // empty one, which is_null can tell from empty text.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
  if (bytes == nullptr) {
    return {};
  }
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column))};
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& database) : m_database(database) {
  // Takes the write lock at once, so a busy database fails here and not halfway through the
  // writes.
  m_database.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  if (m_open) {
    // A failed statement may have ended the transaction already; then this
    // fails too, and there is nothing left to undo.
    sqlite3_exec(m_database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void SqliteTransaction::commit() {
  m_database.execute("COMMIT");
  // Cleared only after COMMIT has succeeded: if it throws, the destructor still rolls back.
  m_open = false;
}

}  // namespace zarvo
