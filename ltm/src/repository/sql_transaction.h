// SqlTransaction: one "BEGIN DEFERRED" ... "COMMIT" span on a connection. When it is dropped
// while the connection is still inside a transaction (a step failed, or COMMIT itself failed),
// it executes "ROLLBACK" and ignores that rollback's own error, so the caller returns the error
// of the failed step and the database is as before. Declare it before the statements it
// covers, so they are finalized first.
#pragma once

#include "ltm/src/repository/sql_result.h"
#include "ltm/src/repository/sqlite_connection.h"

namespace quarn::ltm {

class SqlTransaction {
 public:
  explicit SqlTransaction(SqliteConnection& connection) noexcept : connection_(connection) {}
  SqlTransaction(const SqlTransaction&) = delete;
  SqlTransaction& operator=(const SqlTransaction&) = delete;
  ~SqlTransaction() {
    if (begun_ && connection_.in_transaction()) {
      (void)connection_.execute_batch("ROLLBACK");
    }
  }

  [[nodiscard]] SqlResult<void> begin() {
    auto result = connection_.execute_batch("BEGIN DEFERRED");
    begun_ = result.has_value();
    return result;
  }

  [[nodiscard]] SqlResult<void> commit() { return connection_.execute_batch("COMMIT"); }

 private:
  SqliteConnection& connection_;
  bool begun_ = false;
};

}  // namespace quarn::ltm
