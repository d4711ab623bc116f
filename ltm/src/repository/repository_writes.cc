// MemoryRepository writes: record inserts, revision-guarded updates, tombstones, status changes,
// the operation journal and the purge of tombstoned and expired rows. Each operation is one
// statement or one transaction; a failure inside a transaction rolls all of it back.
#include <limits>

#include "ltm/src/repository/database_error.h"
#include "ltm/src/repository/map_json.h"
#include "ltm/src/repository/memory_repository.h"
#include "ltm/src/repository/record_json.h"
#include "ltm/src/repository/sql_transaction.h"

namespace quarn::ltm {

namespace {

// Column list and placeholders share one order; insert_record binds by position 1 to 21, so adding
// or moving a column means changing both this list and every bind index there.
constexpr const char* kInsertMemory =
    "INSERT INTO memories ("
    "id, tenant_id, namespace, agent_id, user_id, kind, "
    "content, content_hash, embedding, embedding_model, embedding_dims, "
    "importance, created_at_ms, updated_at_ms, last_accessed_at_ms, "
    "access_count, expires_at_ms, status, revision, metadata_json, source_json"
    ") VALUES ("
    "?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, "
    "?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?"
    ")";

// A pending row gets applied_at_ms NULL; mark_operation_applied later sets state to 'applied' and
// fills that time, and pending_operations reads only rows still in 'pending'.
constexpr const char* kInsertPendingOperation =
    "INSERT INTO operations ("
    "operation_id, memory_id, kind, payload_json, state, created_at_ms, applied_at_ms"
    ") VALUES (?, ?, ?, ?, ?, ?, NULL)";

// Used only for deletes: the tombstone runs in the same transaction, so insert_applied_delete
// writes the row already 'applied' and binds `now` as both the created and the applied time.
constexpr const char* kInsertAppliedOperation =
    "INSERT INTO operations ("
    "operation_id, memory_id, kind, payload_json, state, created_at_ms, applied_at_ms"
    ") VALUES (?, ?, ?, ?, ?, ?, ?)";

// Tombstoned rows stay in the table with status 'deleted' until purge_tombstones removes them. The
// match needs id, tenant and namespace together, so an id from another scope or an unknown id
// changes no row, and the statement still succeeds.
constexpr const char* kTombstone =
    "UPDATE memories SET status = 'deleted', updated_at_ms = ? "
    "WHERE id = ? AND tenant_id = ? AND namespace = ?";

// Matches on id alone, with no scope check; an unknown id changes no row and is not an error.
constexpr const char* kSetStatus = "UPDATE memories SET status = ? WHERE id = ?";

// An unknown operation_id changes no row and still succeeds.
constexpr const char* kMarkApplied =
    "UPDATE operations SET state = 'applied', applied_at_ms = ? WHERE operation_id = ?";

// Views the string's characters as bytes without copying; the span only has to live through the
// bind call, because bind_blob copies the data.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Stores the floats' in-memory bytes, so three floats become a 12-byte blob in host byte order.
std::span<const std::uint8_t> bytes_of(const std::vector<float>& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(float)};
}

// Values above INT64_MAX wrap to negative numbers; purge_tombstones clamps its limit before
// calling this.
std::int64_t as_int64(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// Binds the record's 21 values to the memory insert statement and runs it.
SqlResult<void> insert_record(SqliteStatement& stmt, const MemoryRecord& r) {
  // Bind results are not checked one by one: the statement keeps the first bind failure, and run()
  // returns it before stepping. Content is bound as a BLOB, not TEXT, so readers need column_blob
  // for it.
  stmt.bind_text(1, r.id)
      .bind_text(2, r.scope.tenant_id)
      .bind_text(3, r.scope.namespace_)
      .bind_optional_text(4, r.scope.agent_id)
      .bind_optional_text(5, r.scope.user_id)
      .bind_text(6, kind_text(r.kind))
      .bind_blob(7, bytes_of(r.content))
      .bind_blob(8, r.content_hash)
      .bind_blob(9, bytes_of(r.embedding))
      .bind_text(10, r.embedding_model)
      .bind_int64(11, as_int64(r.embedding_dims))
      .bind_double(12, static_cast<double>(r.importance))
      .bind_int64(13, r.created_at_ms)
      .bind_int64(14, r.updated_at_ms)
      .bind_optional_int64(15, r.last_accessed_at_ms)
      .bind_int64(16, as_int64(r.access_count))
      .bind_optional_int64(17, r.expires_at_ms)
      .bind_text(18, status_text(r.status))
      .bind_int64(19, as_int64(r.revision))
      .bind_text(20, map_json_or_empty(r.metadata))
      .bind_text(21, map_json_or_empty(r.source));
  // run() steps until SQLITE_DONE; for this INSERT a single step writes the row.
  return stmt.run();
}

// Binds and runs the pending journal statement for `record` ("remember" or "update").
SqlResult<void> insert_pending(SqliteStatement& stmt, std::string_view operation_id,
                               const MemoryRecord& record, std::string_view kind,
                               std::int64_t now) {
  // payload_json holds a JSON copy of the whole record as given. created_at_ms = now is the key
  // that pending_operations sorts on.
  stmt.bind_text(1, operation_id)
      .bind_text(2, record.id)
      .bind_text(3, kind)
      .bind_text(4, record_json_or_empty(record))
      .bind_text(5, "pending")
      .bind_int64(6, now);
  return stmt.run();
}

// Binds and runs the applied journal statement of a "delete".
SqlResult<void> insert_applied_delete(SqliteStatement& stmt, std::string_view operation_id,
                                      std::string_view memory_id, std::int64_t now) {
  // A delete carries no record, so the payload is "{}". The state is already 'applied', and both
  // timestamps are `now`.
  stmt.bind_text(1, operation_id)
      .bind_text(2, memory_id)
      .bind_text(3, "delete")
      .bind_text(4, "{}")
      .bind_text(5, "applied")
      .bind_int64(6, now)
      .bind_int64(7, now);
  return stmt.run();
}

// Stamps updated_at_ms with `now`, including on rows that are already tombstoned.
SqlResult<void> tombstone(SqliteStatement& stmt, const MemoryScope& scope, std::string_view id,
                          std::int64_t now) {
  stmt.bind_int64(1, now)
      .bind_text(2, id)
      .bind_text(3, scope.tenant_id)
      .bind_text(4, scope.namespace_);
  return stmt.run();
}

}  // namespace

// Writes the record and, when an id is given, its pending "remember" journal row in one
// transaction. Any early return drops `tx` while the transaction is still open, and its destructor
// rolls back, so neither row stays.
Result<void> MemoryRepository::insert_memory(const MemoryRecord& record,
                                             std::optional<std::string_view> operation_id,
                                             std::int64_t now) {
  // The lock is held for the whole transaction, so no other repository call can interleave
  // statements on this shared connection.
  std::lock_guard lock(mutex_);
  // Declared before the statement scopes below, so each statement is finalized before `tx` can
  // roll back in its destructor.
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) return database_failure("Failed to begin transaction: ", r.error());
  {
    // The braces finalize this statement before the journal insert and the commit run.
    auto stmt = connection_.prepare(kInsertMemory);
    if (!stmt) return database_failure("Failed to insert memory: ", stmt.error());
    if (auto r = insert_record(*stmt, record); !r) {
      return database_failure("Failed to insert memory: ", r.error());
    }
  }
  // With no operation id the record is still written, but it gets no journal entry.
  if (operation_id) {
    auto stmt = connection_.prepare(kInsertPendingOperation);
    if (!stmt) return database_failure("Failed to insert operation journal: ", stmt.error());
    if (auto r = insert_pending(*stmt, *operation_id, record, "remember", now); !r) {
      return database_failure("Failed to insert operation journal: ", r.error());
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit memory transaction: ", r.error());
  }
  return {};
}

// Every record goes into one transaction, so the first failure rolls back the records already
// inserted as well. Records pair with operation_ids by index. With 3 records and ids {"a"}, only
// records[0] is journaled, and ids beyond records.size() are ignored.
Result<void> MemoryRepository::insert_memory_batch(
    std::span<const MemoryRecord> records,
    std::span<const std::optional<std::string>> operation_ids, std::int64_t now) {
  // An empty batch returns before taking the lock or opening a transaction.
  if (records.empty()) return {};
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) return database_failure("Failed to begin transaction: ", r.error());
  {
    // Both statements are prepared once and reused for every record through reset().
    auto insert = connection_.prepare(kInsertMemory);
    if (!insert) {
      return database_failure("Failed to prepare batch memory insert statement: ",
                              insert.error());
    }
    auto journal = connection_.prepare(kInsertPendingOperation);
    if (!journal) {
      return database_failure("Failed to prepare batch operation insert statement: ",
                              journal.error());
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      // reset() clears the previous row's bindings and any stored bind error before rebinding; on
      // the first pass it is a no-op.
      insert->reset();
      if (auto r = insert_record(*insert, records[i]); !r) {
        return database_failure("Failed to insert memory in batch: ", r.error());
      }
      // A missing or empty slot means this record gets no journal row.
      if (i < operation_ids.size() && operation_ids[i]) {
        journal->reset();
        if (auto r = insert_pending(*journal, *operation_ids[i], records[i], "remember", now);
            !r) {
          return database_failure("Failed to insert operation journal in batch: ", r.error());
        }
      }
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit batch memory transaction: ", r.error());
  }
  return {};
}

// Optimistic concurrency check. It reads the stored revision and status inside the same
// transaction as the write, then stores expected_revision + 1. Example: expected 4 and stored 4
// gives a row with revision 5; stored 5 gives revision_conflict(id, 4, 5) and nothing is written.
Result<void> MemoryRepository::update_memory(const MemoryRecord& record,
                                             std::uint64_t expected_revision,
                                             std::optional<std::string_view> operation_id,
                                             std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to begin update transaction: ", r.error());
  }
  {
    constexpr std::string_view kFetch = "Failed to fetch current revision: ";
    auto stmt = connection_.prepare(
        "SELECT revision, status FROM memories WHERE id = ? AND tenant_id = ? AND namespace = ?");
    if (!stmt) return database_failure(kFetch, stmt.error());
    stmt->bind_text(1, record.id)
        .bind_text(2, record.scope.tenant_id)
        .bind_text(3, record.scope.namespace_);
    auto row = stmt->step();
    if (!row) return database_failure(kFetch, row.error());
    // No row with this id in this tenant and namespace.
    if (!*row) return std::unexpected(MemoryError::not_found(record.id));
    auto revision = stmt->column_int64(0);
    if (!revision) return database_failure(kFetch, revision.error());
    auto status = stmt->column_text(1);
    if (!status) return database_failure(kFetch, status.error());
    // A tombstoned row counts as absent, so update cannot bring it back.
    if (*status == "deleted") return std::unexpected(MemoryError::not_found(record.id));
    const auto current = static_cast<std::uint64_t>(*revision);
    if (current != expected_revision) {
      return std::unexpected(
          MemoryError::revision_conflict(record.id, expected_revision, current));
    }
  }
  {
    constexpr std::string_view kUpdate = "Failed to update memory record: ";
    // Matches on id and the expected revision; the scope was already checked by the SELECT above.
    // Columns not listed here keep their stored values: scope, created_at_ms, embedding_model,
    // embedding_dims, access fields and source_json. record.revision is not used; the new revision
    // comes from expected_revision.
    auto stmt = connection_.prepare(
        "UPDATE memories SET content = ?, content_hash = ?, embedding = ?, importance = ?, "
        "updated_at_ms = ?, expires_at_ms = ?, status = ?, revision = ?, metadata_json = ?, "
        "kind = ? WHERE id = ? AND revision = ?");
    if (!stmt) return database_failure(kUpdate, stmt.error());
    stmt->bind_blob(1, bytes_of(record.content))
        .bind_blob(2, record.content_hash)
        .bind_blob(3, bytes_of(record.embedding))
        .bind_double(4, static_cast<double>(record.importance))
        .bind_int64(5, record.updated_at_ms)
        .bind_optional_int64(6, record.expires_at_ms)
        .bind_text(7, status_text(record.status))
        .bind_int64(8, as_int64(expected_revision + 1))
        .bind_text(9, map_json_or_empty(record.metadata))
        .bind_text(10, kind_text(record.kind))
        .bind_text(11, record.id)
        .bind_int64(12, as_int64(expected_revision));
    // If the WHERE matches no row, run() still succeeds.
    if (auto r = stmt->run(); !r) return database_failure(kUpdate, r.error());
  }
  // The journal kind is "update", and the payload is the record as passed in.
  if (operation_id) {
    constexpr std::string_view kJournal = "Failed to record update operation: ";
    auto stmt = connection_.prepare(kInsertPendingOperation);
    if (!stmt) return database_failure(kJournal, stmt.error());
    if (auto r = insert_pending(*stmt, *operation_id, record, "update", now); !r) {
      return database_failure(kJournal, r.error());
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit update transaction: ", r.error());
  }
  return {};
}

// Tombstones the row and, when an id is given, writes an applied "delete" journal row in one
// transaction. A missing id or an already deleted row still returns success and still gets a
// journal row.
Result<void> MemoryRepository::tombstone_memory(const MemoryScope& scope, std::string_view id,
                                                std::optional<std::string_view> operation_id,
                                                std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to begin delete transaction: ", r.error());
  }
  {
    auto stmt = connection_.prepare(kTombstone);
    if (!stmt) return database_failure("Failed to tombstone memory: ", stmt.error());
    if (auto r = tombstone(*stmt, scope, id, now); !r) {
      return database_failure("Failed to tombstone memory: ", r.error());
    }
  }
  if (operation_id) {
    auto stmt = connection_.prepare(kInsertAppliedOperation);
    if (!stmt) return database_failure("Failed to insert delete operation: ", stmt.error());
    if (auto r = insert_applied_delete(*stmt, *operation_id, id, now); !r) {
      return database_failure("Failed to insert delete operation: ", r.error());
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit delete transaction: ", r.error());
  }
  return {};
}

// Same steps as tombstone_memory for each id, all in one transaction, so one failure undoes every
// tombstone and journal row in the batch. Ids pair with operation_ids by index, as in
// insert_memory_batch.
Result<void> MemoryRepository::tombstone_batch(
    const MemoryScope& scope, std::span<const std::string> ids,
    std::span<const std::optional<std::string>> operation_ids, std::int64_t now) {
  // An empty batch returns before locking or opening a transaction.
  if (ids.empty()) return {};
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to begin delete batch transaction: ", r.error());
  }
  {
    auto update = connection_.prepare(kTombstone);
    if (!update) {
      return database_failure("Failed to prepare delete batch statement: ", update.error());
    }
    auto journal = connection_.prepare(kInsertAppliedOperation);
    if (!journal) {
      return database_failure("Failed to prepare delete operation batch statement: ",
                              journal.error());
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      update->reset();
      if (auto r = tombstone(*update, scope, ids[i], now); !r) {
        return database_failure("Failed to tombstone memory in batch: ", r.error());
      }
      if (i < operation_ids.size() && operation_ids[i]) {
        journal->reset();
        if (auto r = insert_applied_delete(*journal, *operation_ids[i], ids[i], now); !r) {
          return database_failure("Failed to insert delete operation in batch: ", r.error());
        }
      }
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit delete batch transaction: ", r.error());
  }
  return {};
}

// A single statement in SQLite's autocommit mode, with no explicit transaction.
Result<void> MemoryRepository::set_status(std::string_view id, MemoryStatus status) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(kSetStatus);
  if (!stmt) return database_failure("Failed to update status: ", stmt.error());
  stmt->bind_text(1, status_text(status)).bind_text(2, id);
  if (auto r = stmt->run(); !r) return database_failure("Failed to update status: ", r.error());
  return {};
}

// One transaction, so either every id gets the new status or none does.
Result<void> MemoryRepository::set_status_batch(std::span<const std::string> ids,
                                                MemoryStatus status) {
  if (ids.empty()) return {};
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to begin transaction for set_status_batch: ", r.error());
  }
  {
    auto stmt = connection_.prepare(kSetStatus);
    if (!stmt) {
      return database_failure("Failed to prepare set_status_batch statement: ", stmt.error());
    }
    for (const std::string& id : ids) {
      stmt->reset();
      // The status is bound again for each id because reset() cleared all bindings.
      stmt->bind_text(1, status_text(status)).bind_text(2, id);
      if (auto r = stmt->run(); !r) {
        return database_failure("Failed to update status in batch: ", r.error());
      }
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit set_status_batch transaction: ", r.error());
  }
  return {};
}

// A single autocommit statement; marking an operation that is already applied just overwrites
// applied_at_ms.
Result<void> MemoryRepository::mark_operation_applied(std::string_view operation_id,
                                                      std::int64_t applied_at_ms) {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(kMarkApplied);
  if (!stmt) return database_failure("Failed to mark operation applied: ", stmt.error());
  stmt->bind_int64(1, applied_at_ms).bind_text(2, operation_id);
  if (auto r = stmt->run(); !r) {
    return database_failure("Failed to mark operation applied: ", r.error());
  }
  return {};
}

// One transaction, so every listed operation gets the same applied_at_ms, or the batch changes
// nothing.
Result<void> MemoryRepository::mark_operation_applied_batch(
    std::span<const std::string> operation_ids, std::int64_t applied_at_ms) {
  if (operation_ids.empty()) return {};
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to begin transaction for mark_operation_applied_batch: ",
                            r.error());
  }
  {
    auto stmt = connection_.prepare(kMarkApplied);
    if (!stmt) {
      return database_failure("Failed to prepare mark_operation_applied_batch statement: ",
                              stmt.error());
    }
    for (const std::string& operation_id : operation_ids) {
      stmt->reset();
      stmt->bind_int64(1, applied_at_ms).bind_text(2, operation_id);
      if (auto r = stmt->run(); !r) {
        return database_failure("Failed to mark operation applied in batch: ", r.error());
      }
    }
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit mark_operation_applied_batch transaction: ",
                            r.error());
  }
  return {};
}

// Looks up the journal row in any state and returns its memory_id, or an empty optional when there
// is none; only the first matching row is read.
Result<std::optional<std::string>> MemoryRepository::find_operation(
    std::string_view operation_id) {
  constexpr std::string_view kFailed = "Failed to query operation: ";
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare("SELECT memory_id FROM operations WHERE operation_id = ?");
  if (!stmt) return database_failure(kFailed, stmt.error());
  stmt->bind_text(1, operation_id);
  auto row = stmt->step();
  if (!row) return database_failure(kFailed, row.error());
  if (!*row) return std::optional<std::string>{};
  auto memory_id = stmt->column_text(0);
  if (!memory_id) return database_failure(kFailed, memory_id.error());
  return std::optional<std::string>(std::move(*memory_id));
}

// Returns pending rows oldest first by created_at_ms; rows with equal times come back in no set
// order.
Result<std::vector<PendingOperation>> MemoryRepository::pending_operations() {
  std::lock_guard lock(mutex_);
  auto stmt = connection_.prepare(
      "SELECT operation_id, memory_id, kind FROM operations WHERE state = 'pending' "
      "ORDER BY created_at_ms ASC");
  if (!stmt) return database_failure("Failed to prepare pending operations query: ", stmt.error());
  std::vector<PendingOperation> operations;
  // `first` only picks the error text: a failure on the first step is reported as the query
  // failing, and a later one as a row error.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return database_failure(first ? "Query pending operations failed: " : "Row error: ",
                              row.error());
    }
    // A false step means no rows are left.
    if (!*row) break;
    auto operation_id = stmt->column_text(0);
    if (!operation_id) return database_failure("Row error: ", operation_id.error());
    auto memory_id = stmt->column_text(1);
    if (!memory_id) return database_failure("Row error: ", memory_id.error());
    auto kind = stmt->column_text(2);
    if (!kind) return database_failure("Row error: ", kind.error());
    operations.push_back({std::move(*operation_id), std::move(*memory_id), std::move(*kind)});
  }
  return operations;
}

// Deletes up to `limit` rows that are tombstoned or expired at `now`, and returns how many it
// removed. With now = 1000, a row with expires_at_ms 1000 goes, one with 1001 stays, and NULL
// never expires. limit 0 deletes nothing.
Result<std::uint64_t> MemoryRepository::purge_tombstones(std::uint64_t limit, std::int64_t now) {
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to start vacuum transaction: ", r.error());
  }
  std::uint64_t deleted = 0;
  {
    constexpr std::string_view kDelete = "Failed to vacuum tombstoned records: ";
    // LIMIT sits in a subquery because standard SQLite builds reject LIMIT on DELETE. With no
    // ORDER BY, which rows are picked when more than `limit` qualify is not fixed.
    auto stmt = connection_.prepare(
        "DELETE FROM memories WHERE id IN ("
        "SELECT id FROM memories "
        "WHERE status = 'deleted' OR (expires_at_ms IS NOT NULL AND expires_at_ms <= ?) "
        "LIMIT ?)");
    if (!stmt) return database_failure(kDelete, stmt.error());
    // UINT64_MAX would wrap to -1 in as_int64, which SQLite reads as "no limit". Clamping keeps
    // the bound value non-negative and in range.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    stmt->bind_int64(1, now).bind_int64(2, as_int64(limit > max ? max : limit));
    if (auto r = stmt->run(); !r) return database_failure(kDelete, r.error());
    // Read right after run(), before any other statement on the connection can replace the
    // connection-wide change count.
    deleted = stmt->changes();  // rows of `memories` only; trigger deletes are not counted
  }
  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit vacuum transaction: ", r.error());
  }
  return deleted;
}

}  // namespace quarn::ltm
