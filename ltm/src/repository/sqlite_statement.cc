// Prepared-statement wrapper: binding, stepping and storage-class-checked column reads.
#include "ltm/src/repository/sqlite_statement.h"

#include <utility>

#include "ltm/src/lib/utf8.h"

namespace quarn::ltm {

namespace {

// Zero-length values must still be bound as (empty) TEXT or BLOB, never as NULL, which is what
// SQLite makes of a null data pointer.
const char kEmpty[1] = {0};

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

// db_ is a plain copy and is not owned; only stmt_ is taken, so only one object finalizes the
// statement.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)),
      bind_error_(std::move(other.bind_error_)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

// Keeps only the first bind failure, so a chain of binds needs no checks and the first error is
// the one step() reports.
void SqliteStatement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = sqlite3_errstr(rc);
}

SqliteStatement& SqliteStatement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` only has to live through this call.
  const char* data = value.empty() ? kEmpty : value.data();
  note_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::span<const std::uint8_t> value) {
  // Same empty-value rule and copying as bind_text: a zero-length blob binds as an empty BLOB, not
  // NULL.
  const void* data = value.empty() ? static_cast<const void*>(kEmpty) : value.data();
  note_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
  return *this;
}

SqliteStatement& SqliteStatement::bind_int64(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind_double(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

SqliteStatement& SqliteStatement::bind_optional_text(int index,
                                                     const std::optional<std::string>& value) {
  // An empty optional binds SQL NULL.
  return value ? bind_text(index, *value) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind_optional_int64(int index,
                                                      std::optional<std::int64_t> value) {
  return value ? bind_int64(index, *value) : bind_null(index);
}

SqlResult<bool> SqliteStatement::step() {
  // A stored bind failure is returned without stepping, so a half-bound statement never runs.
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  // SQLITE_ROW gives true and SQLITE_DONE gives false; any other code is an error carrying the
  // connection's current message.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

// Steps until done and discards any rows, so it suits statements whose rows are not needed.
SqlResult<void> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

// Clearing bindings makes any parameter left unbound on the next use read as NULL, and dropping
// bind_error_ lets a reused statement run again after a failed bind.
void SqliteStatement::reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

// Builds messages such as "Invalid column type NULL at index 2 (kind), expected TEXT"; if SQLite
// gives no column name, "?" is used instead.
std::string SqliteStatement::type_error(int index, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string out = "Invalid column type ";
  out += storage_class_name(sqlite3_column_type(stmt_, index));
  out += " at index ";
  out += std::to_string(index);
  out += " (";
  out += name != nullptr ? name : "?";
  out += "), expected ";
  out += expected;
  return out;
}

std::string SqliteStatement::conversion_error(int index, std::string_view reason) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string out = "Conversion error at index ";
  out += std::to_string(index);
  out += " (";
  out += name != nullptr ? name : "?";
  out += "): ";
  out += reason;
  return out;
}

// Strict: an INTEGER or BLOB column is an error, not converted. The bytes must also be valid
// UTF-8, or a conversion error is returned.
SqlResult<std::string> SqliteStatement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
    return std::unexpected(type_error(index, "TEXT"));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  // A null pointer is read as empty text so the string constructor never gets null.
  std::string value(data != nullptr ? data : "", static_cast<std::size_t>(size));
  if (!is_valid_utf8(value)) return std::unexpected(conversion_error(index, "invalid UTF-8"));
  return value;
}

SqlResult<std::optional<std::string>> SqliteStatement::column_optional_text(int index) const {
  // NULL gives an empty optional; any other non-TEXT type still fails in column_text.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>{};
  auto text = column_text(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

SqlResult<std::string> SqliteStatement::column_blob(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) {
    return std::unexpected(type_error(index, "BLOB"));
  }
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  // An empty blob comes back from SQLite as a null pointer, which is read as an empty string.
  if (data == nullptr) return std::string();
  return std::string(data, static_cast<std::size_t>(size));
}

// Strict: a REAL value is an error even when it holds a whole number.
SqlResult<std::int64_t> SqliteStatement::column_int64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return std::unexpected(type_error(index, "INTEGER"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<std::optional<std::int64_t>> SqliteStatement::column_optional_int64(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(index, "INTEGER or NULL"));
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqlResult<double> SqliteStatement::column_real(int index) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
  // INTEGER values are accepted and widened, so a stored 3 reads as 3.0.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return std::unexpected(type_error(index, "REAL"));
}

// No type check and no UTF-8 check: SQLite converts any storage class to text, and NULL becomes
// "".
std::string SqliteStatement::column_as_text(int index) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (data == nullptr) return std::string();
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::uint64_t SqliteStatement::changes() const noexcept {
  // Counts rows changed by the connection's most recent completed INSERT, UPDATE or DELETE, not by
  // this statement, so read it right after run().
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

}  // namespace quarn::ltm
