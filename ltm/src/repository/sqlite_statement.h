// SqliteStatement: one prepared statement, finalized when dropped. Binding never fails on the
// spot: the first bind error is kept and reported by the next step(), so call sites stay a flat
// list of binds. Column readers are strict about SQLite storage classes: a value of another
// class is an error naming the column, its index and the class found.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ltm/src/repository/sql_result.h"

namespace quarn::ltm {

class SqliteStatement {
 public:
  // Takes ownership of `stmt` (prepared on `db`).
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1, as in SQLite.
  SqliteStatement& bind_text(int index, std::string_view value);
  SqliteStatement& bind_blob(int index, std::span<const std::uint8_t> value);
  SqliteStatement& bind_int64(int index, std::int64_t value);
  SqliteStatement& bind_double(int index, double value);
  SqliteStatement& bind_null(int index);
  SqliteStatement& bind_optional_text(int index, const std::optional<std::string>& value);
  SqliteStatement& bind_optional_int64(int index, std::optional<std::int64_t> value);

  // Runs to the next row: true when a row is ready, false when the statement is done.
  [[nodiscard]] SqlResult<bool> step();
  // Steps until done, ignoring rows.
  [[nodiscard]] SqlResult<void> run();
  // Makes the statement ready to run again; bindings are replaced by the next binds.
  void reset() noexcept;

  // Strict column readers (index from 0).
  [[nodiscard]] SqlResult<std::string> column_text(int index) const;  // TEXT, valid UTF-8
  [[nodiscard]] SqlResult<std::optional<std::string>> column_optional_text(int index) const;
  [[nodiscard]] SqlResult<std::string> column_blob(int index) const;  // BLOB, raw bytes
  [[nodiscard]] SqlResult<std::int64_t> column_int64(int index) const;
  [[nodiscard]] SqlResult<std::optional<std::int64_t>> column_optional_int64(int index) const;
  [[nodiscard]] SqlResult<double> column_real(int index) const;  // REAL or INTEGER
  // Any value converted to text by SQLite (NULL gives ""), for diagnostics such as pragmas.
  [[nodiscard]] std::string column_as_text(int index) const;
  // The error text of a column whose value failed a conversion after it was read.
  [[nodiscard]] std::string conversion_error(int index, std::string_view reason) const;

  // Rows changed by the last completed INSERT, UPDATE or DELETE on this connection.
  [[nodiscard]] std::uint64_t changes() const noexcept;

 private:
  [[nodiscard]] std::string type_error(int index, std::string_view expected) const;
  void note_bind(int rc);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::optional<std::string> bind_error_;
};

}  // namespace quarn::ltm
