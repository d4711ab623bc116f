// SqliteConnection: owns one sqlite3 handle and closes it when dropped. It adds nothing of its
// own: no lock (the repository serialises use), no statement cache.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "ltm/src/repository/sql_result.h"
#include "ltm/src/repository/sqlite_statement.h"

namespace quarn::ltm {

class SqliteConnection {
 public:
  SqliteConnection() noexcept = default;
  explicit SqliteConnection(sqlite3* db) noexcept : db_(db) {}
  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  // Opens `path` with `flags`, extended result codes and the busy timeout. On failure the
  // error is SQLite's message, ": " and the path.
  [[nodiscard]] static SqlResult<SqliteConnection> open(const std::string& path, int flags,
                                                        int busy_timeout_ms);

  // Runs one or more statements, ignoring any rows.
  [[nodiscard]] SqlResult<void> execute_batch(const char* sql);
  [[nodiscard]] SqlResult<SqliteStatement> prepare(std::string_view sql);
  // True while a transaction is open on this connection.
  [[nodiscard]] bool in_transaction() const noexcept;
  [[nodiscard]] sqlite3* handle() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace quarn::ltm
