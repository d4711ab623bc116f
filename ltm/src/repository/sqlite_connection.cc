// Connection wrapper: open with explicit flags, batch execution and statement preparation.
#include "ltm/src/repository/sqlite_connection.h"

#include <utility>

namespace quarn::ltm {

// The source is left with a null handle, so only one object ever closes it.
SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    // Closes the handle this object already owns before taking the other's, so it is not leaked.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqlResult<SqliteConnection> SqliteConnection::open(const std::string& path, int flags,
                                                   int busy_timeout_ms) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  SqliteConnection connection(raw);  // closes the handle on every failure path below
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when open fails, and that handle carries the message.
    // If allocation failed, raw is null and only the code's generic text is available.
    std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return std::unexpected(message + ": " + path);
  }
  sqlite3_extended_result_codes(raw, 1);
  // Makes a locked database wait up to busy_timeout_ms before a statement fails with SQLITE_BUSY.
  if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(raw)));
  }
  return connection;
}

SqlResult<void> SqliteConnection::execute_batch(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Prefers the message sqlite3_exec allocated and falls back to the connection's own message;
    // sqlite3_free releases the allocated one and accepts null.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected(std::move(text));
  }
  return {};
}

SqlResult<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the length means the string_view needs no terminating NUL.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  return SqliteStatement(db_, stmt);
}

bool SqliteConnection::in_transaction() const noexcept {
  // SQLite leaves autocommit mode while a transaction is open; a closed or moved-from connection
  // reports false.
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

}  // namespace quarn::ltm
