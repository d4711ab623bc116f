// MemoryRepository: the store database ("memory.db") behind one SQLite connection and one
// mutex. It owns the schema and its migrations, every statement that reads or changes records
// and the operation journal, the full-text candidate query, counts and online backup. It keeps
// no cache and no prepared statements between calls; every operation holds the mutex from its
// first statement to its return, so a transaction never interleaves with another operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/memory_status.h"
#include "ltm/src/lib/scope.h"
#include "ltm/src/repository/repository_types.h"
#include "ltm/src/repository/sqlite_connection.h"

namespace quarn::ltm {

class MemoryRepository {
 public:
  // Flags of the connection: read-write, create, URI names, no SQLite-level mutex (0x8046).
  static constexpr int kOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr std::int64_t kSchemaVersion = 2;

  MemoryRepository(const MemoryRepository&) = delete;
  MemoryRepository& operator=(const MemoryRepository&) = delete;

  // Opens (creating when missing) the database file at `path`: WAL journal, synchronous
  // NORMAL, foreign keys on, migrations to schema version 2, integrity check. On any failure the
  // connection is closed and the error returned (DATABASE_ERROR, or CORRUPT_STORE when the
  // integrity check reports damage).
  [[nodiscard]] static Result<std::unique_ptr<MemoryRepository>> open(
      const std::filesystem::path& path);

  // Brings the schema to version 2 in one transaction (called by open).
  [[nodiscard]] Result<void> run_migrations();
  // Runs PRAGMA integrity_check (called by open); CORRUPT_STORE unless the first row is "ok".
  [[nodiscard]] Result<void> check_integrity();

  // ---- writes and the operation journal ----

  // Inserts the record's row and, with an operation id, its pending "remember" journal row, in
  // one transaction. A duplicate record id or operation id fails and stores nothing.
  [[nodiscard]] Result<void> insert_memory(const MemoryRecord& record,
                                           std::optional<std::string_view> operation_id,
                                           std::int64_t now);
  // All records in one transaction, all or nothing. operation_ids[i] (when i is in range and
  // the entry holds an id) journals records[i].
  [[nodiscard]] Result<void> insert_memory_batch(
      std::span<const MemoryRecord> records,
      std::span<const std::optional<std::string>> operation_ids, std::int64_t now);
  // Revision-guarded update of content, hash, embedding, importance, updated_at_ms,
  // expires_at_ms, status, metadata and kind; the stored revision becomes
  // expected_revision + 1. Scope, model, dims, creation, access and source columns are kept.
  // NOT_FOUND when no row in the record's tenant and namespace has its id or the row is
  // deleted; REVISION_CONFLICT when the stored revision differs.
  [[nodiscard]] Result<void> update_memory(const MemoryRecord& record,
                                           std::uint64_t expected_revision,
                                           std::optional<std::string_view> operation_id,
                                           std::int64_t now);
  // Sets status "deleted" (an id matching nothing is no error); with an operation id writes an
  // already applied "delete" journal row.
  [[nodiscard]] Result<void> tombstone_memory(const MemoryScope& scope, std::string_view id,
                                              std::optional<std::string_view> operation_id,
                                              std::int64_t now);
  [[nodiscard]] Result<void> tombstone_batch(
      const MemoryScope& scope, std::span<const std::string> ids,
      std::span<const std::optional<std::string>> operation_ids, std::int64_t now);
  // Single statement, no transaction.
  [[nodiscard]] Result<void> set_status(std::string_view id, MemoryStatus status);
  [[nodiscard]] Result<void> set_status_batch(std::span<const std::string> ids,
                                              MemoryStatus status);
  // Single statement, no transaction; an unknown operation id changes nothing.
  [[nodiscard]] Result<void> mark_operation_applied(std::string_view operation_id,
                                                    std::int64_t applied_at_ms);
  [[nodiscard]] Result<void> mark_operation_applied_batch(
      std::span<const std::string> operation_ids, std::int64_t applied_at_ms);
  // The memory id journalled under `operation_id`, whatever its state.
  [[nodiscard]] Result<std::optional<std::string>> find_operation(std::string_view operation_id);
  // Journal rows in state "pending", oldest first.
  [[nodiscard]] Result<std::vector<PendingOperation>> pending_operations();
  // Deletes at most `limit` rows that are deleted, or expired at `now`; returns how many.
  [[nodiscard]] Result<std::uint64_t> purge_tombstones(std::uint64_t limit, std::int64_t now);

  // ---- reads ----

  // The record with `id` in the scope's tenant and namespace, any status.
  [[nodiscard]] Result<std::optional<MemoryRecord>> get_memory(const MemoryScope& scope,
                                                               std::string_view id);
  // The record with `id` in any scope, any status.
  [[nodiscard]] Result<std::optional<MemoryRecord>> get_memory_by_id(std::string_view id);
  // Every record with status "active" (expired ones included), in no defined order.
  [[nodiscard]] Result<std::vector<MemoryRecord>> active_memories();
  // Every record with status "active" or "pending", in no defined order: what the vector index
  // is rebuilt from. Pending records are included because a remember in progress has already
  // inserted its vector but not yet set its row active; a rebuild reading in between must not
  // drop it. Recall reads each record back and keeps only active ones.
  [[nodiscard]] Result<std::vector<MemoryRecord>> indexable_memories();
  // Records with status "pending" that no pending journal row names: remembers without an
  // operation id that stopped before their row was set active.
  [[nodiscard]] Result<std::vector<MemoryRecord>> unjournalled_pending_memories();
  // Up to `limit` ids of active records in the scope's tenant and namespace matching any token
  // of `query_text`, best full-text match first. No tokens: empty, without any SQL.
  [[nodiscard]] Result<std::vector<std::string>> lexical_candidates(const MemoryScope& scope,
                                                                    std::string_view query_text,
                                                                    const LexicalFilter& filter,
                                                                    std::uint64_t limit);
  [[nodiscard]] Result<StoreCounts> store_counts();
  // VACUUM INTO `target` (which must not exist or be empty). INVALID_INPUT when the path is
  // not UTF-8 (check_backup_target).
  [[nodiscard]] Result<void> backup_to(const std::filesystem::path& target);
  // INVALID_INPUT "invalid target backup path" unless `target` is UTF-8 text SQLite can take
  // whole (no NUL byte), so callers can refuse it before creating anything for the copy.
  [[nodiscard]] static Result<void> check_backup_target(const std::filesystem::path& target);

 private:
  explicit MemoryRepository(SqliteConnection connection) : connection_(std::move(connection)) {}

  // Every record matching `where` (appended to the record query). REQUIRES: mutex_ held.
  [[nodiscard]] Result<std::vector<MemoryRecord>> records_where(std::string_view where,
                                                                std::string_view prepare_context,
                                                                std::string_view query_context);

  std::mutex mutex_;
  SqliteConnection connection_;  // guarded by mutex_
};

}  // namespace quarn::ltm
