// MemoryRepository: opening the database, the schema and its migrations, and the integrity
// check run at every open.
#include "ltm/src/repository/memory_repository.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "ltm/src/repository/database_error.h"
#include "ltm/src/repository/sql_transaction.h"

namespace quarn::ltm {

namespace {

// Version 1 is the record table, its scope index and the operation journal. IF NOT EXISTS lets the
// batch run again over a file that already has these tables.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS memories (
    id TEXT PRIMARY KEY,
    tenant_id TEXT NOT NULL,
    namespace TEXT NOT NULL,
    agent_id TEXT,
    user_id TEXT,
    kind TEXT NOT NULL,
    content BLOB NOT NULL,
    content_hash BLOB NOT NULL,
    embedding BLOB NOT NULL,
    embedding_model TEXT NOT NULL,
    embedding_dims INTEGER NOT NULL,
    importance REAL NOT NULL DEFAULT 0.5,
    created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL,
    last_accessed_at_ms INTEGER,
    access_count INTEGER NOT NULL DEFAULT 0,
    expires_at_ms INTEGER,
    status TEXT NOT NULL,
    revision INTEGER NOT NULL DEFAULT 1,
    metadata_json TEXT NOT NULL DEFAULT '{}',
    source_json TEXT NOT NULL DEFAULT '{}'
);

CREATE INDEX IF NOT EXISTS memories_scope_active
    ON memories(tenant_id, namespace, status, expires_at_ms);

CREATE TABLE IF NOT EXISTS operations (
    operation_id TEXT PRIMARY KEY,
    memory_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload_json TEXT NOT NULL,
    state TEXT NOT NULL,
    created_at_ms INTEGER NOT NULL,
    applied_at_ms INTEGER
);
)sql";

// Version 2 adds an FTS5 table that mirrors id, tenant, namespace and content, kept in step by
// three triggers. Insert adds a row and delete removes it. Update removes the old row and adds a
// new one, so edited content is indexed again. Content is a BLOB column and is cast to TEXT for
// the tokenizer. Only content is tokenized; the other columns are stored UNINDEXED.
constexpr const char* kSchemaV2 = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS memories_fts USING fts5(
    id UNINDEXED,
    tenant_id UNINDEXED,
    namespace UNINDEXED,
    content,
    tokenize='unicode61'
);

CREATE TRIGGER IF NOT EXISTS memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts(id, tenant_id, namespace, content)
    VALUES (new.id, new.tenant_id, new.namespace, CAST(new.content AS TEXT));
END;

CREATE TRIGGER IF NOT EXISTS memories_ad AFTER DELETE ON memories BEGIN
    DELETE FROM memories_fts WHERE id = old.id;
END;

CREATE TRIGGER IF NOT EXISTS memories_au AFTER UPDATE ON memories BEGIN
    DELETE FROM memories_fts WHERE id = old.id;
    INSERT INTO memories_fts(id, tenant_id, namespace, content)
    VALUES (new.id, new.tenant_id, new.namespace, CAST(new.content AS TEXT));
END;
)sql";

// FTS5 tables enforce no uniqueness, so OR IGNORE alone would copy a row a second time when
// the migration re-runs over a file whose full-text table already holds it (an emptied
// schema_migrations table); the NOT IN keeps the backfill to rows not yet indexed.
constexpr const char* kBackfillFts =
    "INSERT OR IGNORE INTO memories_fts(id, tenant_id, namespace, content) "
    "SELECT id, tenant_id, namespace, CAST(content AS TEXT) "
    "FROM memories "
    "WHERE status != 'deleted' AND id NOT IN (SELECT id FROM memories_fts)";

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t migration_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Clamps to 0 so a clock set before 1970 never stores a negative applied_at_ms.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Runs a statement that may return rows (a pragma) and ignores them.
SqlResult<void> run_ignoring_rows(SqliteConnection& connection, const char* sql) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->run();
}

// version is the primary key of schema_migrations, so recording a version that is already present
// fails the insert, and with it the whole migration transaction.
SqlResult<void> record_version(SqliteConnection& connection, std::int64_t version,
                               std::int64_t now) {
  auto stmt =
      connection.prepare("INSERT INTO schema_migrations (version, applied_at_ms) VALUES (?, ?)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  stmt->bind_int64(1, version).bind_int64(2, now);
  return stmt->run();
}

}  // namespace

Result<std::unique_ptr<MemoryRepository>> MemoryRepository::open(
    const std::filesystem::path& path) {
  constexpr std::string_view kOpenFailed = "Failed to open SQLite database: ";
  const std::string& native = path.native();
  // SQLite takes the name as a C string, so an embedded NUL would cut the name short and open a
  // different file. The name is refused before anything is opened or created.
  if (native.find('\0') != std::string::npos) {
    return database_failure(kOpenFailed, "path contains a NUL character: " + native);
  }
  auto connection = SqliteConnection::open(native, kOpenFlags, kBusyTimeoutMs);
  if (!connection) return database_failure(kOpenFailed, connection.error());

  struct Pragma {
    const char* sql;
    std::string_view context;
  };
  const Pragma pragmas[] = {
      {"PRAGMA journal_mode = WAL", "Failed to set WAL mode: "},
      {"PRAGMA synchronous = NORMAL", "Failed to set synchronous mode: "},
      {"PRAGMA foreign_keys = ON", "Failed to enable foreign keys: "},
  };
  for (const Pragma& pragma : pragmas) {
    if (auto r = run_ignoring_rows(*connection, pragma.sql); !r) {
      return database_failure(pragma.context, r.error());
    }
  }

  // The repository owns the connection from here on; dropping it on failure closes the file.
  std::unique_ptr<MemoryRepository> repository(new MemoryRepository(std::move(*connection)));
  // The order is migrations first, then the integrity check. On either error the unique_ptr is
  // destroyed on return, which closes the connection.
  if (auto r = repository->run_migrations(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = repository->check_integrity(); !r) return std::unexpected(std::move(r.error()));
  return repository;
}

// Reads the highest recorded version, then applies each missing step in ascending order inside one
// transaction. Any early return leaves that transaction uncommitted.
Result<void> MemoryRepository::run_migrations() {
  std::lock_guard lock(mutex_);
  SqlTransaction tx(connection_);
  if (auto r = tx.begin(); !r) {
    return database_failure("Failed to start migration transaction: ", r.error());
  }

  // On a new file schema_migrations does not exist yet, and selecting from it would fail. The
  // sqlite_master probe decides whether there is a version to read.
  bool table_exists = false;
  {
    auto stmt = connection_.prepare(
        "SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_migrations'");
    if (!stmt) return database_failure("Failed to check table existence: ", stmt.error());
    auto row = stmt->step();
    if (!row) return database_failure("Failed to check table existence: ", row.error());
    table_exists = *row;
  }

  std::int64_t version = 0;
  if (table_exists) {
    auto stmt = connection_.prepare("SELECT MAX(version) FROM schema_migrations");
    if (!stmt) return database_failure("Failed to check migration version: ", stmt.error());
    auto row = stmt->step();
    if (!row) return database_failure("Failed to check migration version: ", row.error());
    // MAX over an empty table still yields one row, holding NULL, which value_or turns into 0. An
    // emptied table therefore reruns both steps. For example, rows 1 and 2 give version 2, and
    // only the commit runs.
    if (*row) {
      auto value = stmt->column_optional_int64(0);
      if (!value) return database_failure("Failed to check migration version: ", value.error());
      version = value->value_or(0);
    }
  }

  // One timestamp is shared by every version recorded in this run.
  const std::int64_t now = migration_time_ms();
  if (version < 1) {
    if (auto r = connection_.execute_batch(kSchemaV1); !r) {
      return database_failure("Failed to apply schema v1: ", r.error());
    }
    if (auto r = record_version(connection_, 1, now); !r) {
      return database_failure("Failed to record schema v1 migration: ", r.error());
    }
  }
  // A file at version 1 skips the block above and receives only the full-text table, its triggers,
  // the backfill and the row for version 2.
  if (version < 2) {
    if (auto r = connection_.execute_batch(kSchemaV2); !r) {
      return database_failure("Failed to apply schema v2: ", r.error());
    }
    // The backfill writes into memories_fts directly, so the new triggers do not fire. It indexes
    // rows that predate the triggers, leaving out tombstoned ones.
    if (auto r = connection_.execute_batch(kBackfillFts); !r) {
      return database_failure("Failed to backfill memories_fts: ", r.error());
    }
    if (auto r = record_version(connection_, 2, now); !r) {
      return database_failure("Failed to record schema v2 migration: ", r.error());
    }
  }

  if (auto r = tx.commit(); !r) {
    return database_failure("Failed to commit migration transaction: ", r.error());
  }
  return {};
}

// Holds the mutex like every other operation, even though open calls it before the repository is
// shared.
Result<void> MemoryRepository::check_integrity() {
  std::lock_guard lock(mutex_);
  constexpr std::string_view kFailed = "Failed to run PRAGMA integrity_check: ";
  auto stmt = connection_.prepare("PRAGMA integrity_check;");
  if (!stmt) return database_failure(kFailed, stmt.error());
  auto row = stmt->step();
  if (!row) return database_failure(kFailed, row.error());
  // A check that returns no row is treated as a failure, not as a pass.
  if (!*row) return database_failure(kFailed, "no result row");
  // Only the first row is read: it is "ok" on a sound file, else the first problem found.
  const std::string first = stmt->column_as_text(0);
  // The comparison ignores case, so "OK" also passes. The error message keeps the original text.
  std::string lowered = first;
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered != "ok") {
    return std::unexpected(MemoryError::corrupt_store("SQLite integrity check failed: " + first));
  }
  return {};
}

}  // namespace quarn::ltm
