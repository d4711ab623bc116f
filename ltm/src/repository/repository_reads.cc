// MemoryRepository reads: single records, all active records, the full-text candidate query,
// counts and the online backup. Reads never change the database (no access bookkeeping).
#include <filesystem>

#include "ltm/src/lib/utf8.h"
#include "ltm/src/repository/database_error.h"
#include "ltm/src/repository/lexical_query.h"
#include "ltm/src/repository/memory_repository.h"
#include "ltm/src/repository/record_row.h"

namespace quarn::ltm {

namespace {

// Steps `stmt` once and decodes the row, if any; `context` prefixes run and decode failures.
Result<std::optional<MemoryRecord>> first_record(SqliteStatement& stmt,
                                                 std::string_view context) {
  // Steps only once, so at most one row is decoded and any further rows are left unread.
  auto row = stmt.step();
  if (!row) return database_failure(context, row.error());
  // No matching row is an empty optional, not an error.
  if (!*row) return std::optional<MemoryRecord>{};
  auto record = decode_record_row(stmt);
  if (!record) return database_failure(context, record.error());
  return std::optional<MemoryRecord>(std::move(*record));
}

// Returns column 0 of the first row. COUNT(*) always yields a row, so "no result row" is only a
// guard.
SqlResult<std::int64_t> count(SqliteConnection& connection, const char* sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("no result row"));
  return stmt->column_int64(0);
}

}  // namespace

// Matches id, tenant and namespace only. Agent and user are not compared, and tombstoned records
// are returned too.
Result<std::optional<MemoryRecord>> MemoryRepository::get_memory(const MemoryScope& scope,
                                                                 std::string_view id) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(std::string(kRecordColumns) +
                                  " WHERE id = ? AND tenant_id = ? AND namespace = ?");
  if (!stmt) return database_failure("Failed to prepare query: ", stmt.error());
  stmt->bind_text(1, id).bind_text(2, scope.tenant_id).bind_text(3, scope.namespace_);
  return first_record(*stmt, "Query failed: ");
}

Result<std::optional<MemoryRecord>> MemoryRepository::get_memory_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(std::string(kRecordColumns) + " WHERE id = ?");
  if (!stmt) return database_failure("Failed to prepare internal record query: ", stmt.error());
  stmt->bind_text(1, id);
  return first_record(*stmt, "Internal query failed: ");
}

// Status is the only filter, so records past expires_at_ms are still returned.
Result<std::vector<MemoryRecord>> MemoryRepository::active_memories() {
  std::lock_guard lock(mutex_);
  return records_where(" WHERE status = 'active'", "Failed to prepare active records query: ",
                       "Query active records failed: ");
}

Result<std::vector<MemoryRecord>> MemoryRepository::indexable_memories() {
  std::lock_guard lock(mutex_);
  return records_where(" WHERE status IN ('active', 'pending')",
                       "Failed to prepare indexable records query: ",
                       "Query indexable records failed: ");
}

// A pending record is left out when any pending journal row names its id, because replaying that
// operation will handle it.
Result<std::vector<MemoryRecord>> MemoryRepository::unjournalled_pending_memories() {
  std::lock_guard lock(mutex_);
  return records_where(
      " WHERE status = 'pending' AND NOT EXISTS (SELECT 1 FROM operations "
      "WHERE operations.memory_id = memories.id AND operations.state = 'pending')",
      "Failed to prepare pending records query: ", "Query pending records failed: ");
}

// Callers hold mutex_. Only the first step's failure gets `query_context`; a step failure after
// one or more rows, or any decode failure, is reported with "Row error: ".
Result<std::vector<MemoryRecord>> MemoryRepository::records_where(std::string_view where,
                                                                  std::string_view prepare_context,
                                                                  std::string_view query_context) {
  auto stmt = connection_.prepare(std::string(kRecordColumns) + std::string(where));
  if (!stmt) return database_failure(prepare_context, stmt.error());
  std::vector<MemoryRecord> records;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return database_failure(first ? query_context : "Row error: ", row.error());
    if (!*row) break;
    auto record = decode_record_row(*stmt);
    if (!record) return database_failure("Row error: ", record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::vector<std::string>> MemoryRepository::lexical_candidates(
    const MemoryScope& scope, std::string_view query_text, const LexicalFilter& filter,
    std::uint64_t limit) {
  // Tokenizing and query building happen before locking, so a query with no tokens returns without
  // touching the mutex or the database.
  const std::vector<std::string> tokens = lexical_tokens(query_text);
  if (tokens.empty()) return std::vector<std::string>{};
  const LexicalQuery query =
      build_lexical_query(scope.tenant_id, scope.namespace_, tokens, filter, limit);

  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(query.sql);
  if (!stmt) return database_failure("Failed to prepare FTS query: ", stmt.error());
  int index = 1;
  // SQLite parameters are 1-based and are bound in the order build_lexical_query listed them. Any
  // value that is neither an int64 nor a double is bound as text.
  for (const SqlValue& value : query.parameters) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      stmt->bind_int64(index, *i);
    } else if (const auto* d = std::get_if<double>(&value)) {
      stmt->bind_double(index, *d);
    } else {
      stmt->bind_text(index, std::get<std::string>(value));
    }
    ++index;
  }
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return database_failure("FTS query failed: ", row.error());
    if (!*row) break;
    // Ids are collected in the order the query returns them.
    auto id = stmt->column_text(0);
    if (!id) return database_failure("FTS query failed: ", id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Three separate statements run under one lock. They are not in a transaction, but no other
// operation on this repository can run between them.
Result<StoreCounts> MemoryRepository::store_counts() {
  std::lock_guard lock(mutex_);
  auto active = count(connection_, "SELECT COUNT(*) FROM memories WHERE status = 'active'");
  if (!active) return database_failure("Failed to count active records: ", active.error());
  auto deleted = count(connection_, "SELECT COUNT(*) FROM memories WHERE status = 'deleted'");
  if (!deleted) return database_failure("Failed to count tombstoned records: ", deleted.error());
  auto pending = count(connection_, "SELECT COUNT(*) FROM operations WHERE state = 'pending'");
  if (!pending) return database_failure("Failed to count pending operations: ", pending.error());
  // COUNT(*) is never negative, so the casts to unsigned keep the values.
  return StoreCounts{static_cast<std::uint64_t>(*active), static_cast<std::uint64_t>(*deleted),
                     static_cast<std::uint64_t>(*pending)};
}

// Static and needs no connection, so a caller can validate a target before the repository or the
// copy exists.
Result<void> MemoryRepository::check_backup_target(const std::filesystem::path& target) {
  const std::string& text = target.native();
  if (!is_valid_utf8(text) || text.find('\0') != std::string::npos) {
    return std::unexpected(MemoryError::invalid_input("invalid target backup path"));
  }
  return {};
}

Result<void> MemoryRepository::backup_to(const std::filesystem::path& target) {
  // Validation runs before taking the lock, so a bad path never waits for other operations.
  if (auto r = check_backup_target(target); !r) return r;
  const std::string& text = target.native();
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare("VACUUM INTO ?");
  if (!stmt) return database_failure("SQLite VACUUM INTO failed: ", stmt.error());
  // The path is bound as a parameter, so quotes or other special characters in it need no escaping
  // in the SQL.
  stmt->bind_text(1, text);
  if (auto r = stmt->run(); !r) return database_failure("SQLite VACUUM INTO failed: ", r.error());
  return {};
}

}  // namespace quarn::ltm
