// Opening the store database: creation, migrations, integrity check and open failures, on real
// files in a temporary directory.
#include "ltm/src/repository/memory_repository.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ltm/tests/repository_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::make_record;
using test_support::open_repository;
using test_support::RawDb;
using test_support::TempDir;

// Wall-clock milliseconds since the epoch, the unit of applied_at_ms. Readings taken before and
// after an open bracket the time the migration rows record.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string open_error(const std::filesystem::path& path) {
  auto repo = MemoryRepository::open(path);
  return repo ? "opened" : repo.error().display();
}

// Both migration rows must carry one shared applied_at_ms that lies between the readings taken
// around the open.
TEST(MemoryRepositoryOpenTest, FreshFileGetsBothVersionsAtOneTime) {
  TempDir dir;
  const std::int64_t before = wall_ms();
  ASSERT_NE(open_repository(dir.db()), nullptr);
  const std::int64_t after = wall_ms();

  RawDb raw(dir.db());
  const auto rows = raw.rows("SELECT version, applied_at_ms FROM schema_migrations ORDER BY 1");
  ASSERT_EQ(rows.size(), 2U);
  // substr(2) strips the "1|" prefix, which works only because the version is a single digit.
  const std::string t1 = rows[0].substr(2);
  EXPECT_EQ(rows[0], "1|" + t1);
  EXPECT_EQ(rows[1], "2|" + t1);
  EXPECT_GE(std::stoll(t1), before);
  EXPECT_LE(std::stoll(t1), after);
  // FTS5 shadow tables and SQLite's internal objects are excluded, leaving exactly the schema the
  // two versions create.
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type IN ('table','index','trigger') "
                     "AND name NOT LIKE 'memories_fts_%' AND name NOT LIKE 'sqlite_%' "
                     "ORDER BY name"),
            (std::vector<std::string>{"memories", "memories_ad", "memories_ai", "memories_au",
                                      "memories_fts", "memories_scope_active", "operations",
                                      "schema_migrations"}));
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
}

TEST(MemoryRepositoryOpenTest, ReopenRunsNoSchemaBatch) {
  TempDir dir;
  ASSERT_NE(open_repository(dir.db()), nullptr);
  RawDb raw(dir.db());
  const auto before = raw.rows("SELECT * FROM schema_migrations ORDER BY 1");
  // Were the version-2 batch run again, its IF NOT EXISTS would bring the trigger back.
  ASSERT_EQ(raw.exec("DROP TRIGGER memories_ai"), "");
  ASSERT_NE(open_repository(dir.db()), nullptr);
  // With both versions recorded, the reopen leaves the migration rows untouched and the dropped
  // trigger stays gone, so no batch ran.
  EXPECT_EQ(raw.rows("SELECT * FROM schema_migrations ORDER BY 1"), before);
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name = 'memories_ai'"), "0");
}

TEST(MemoryRepositoryOpenTest, VersionOneFileIsBackfilledExceptTombstones) {
  TempDir dir;
  {
    auto repo = open_repository(dir.db());
    ASSERT_NE(repo, nullptr);
    MemoryRecord live = make_record("live", "alpha words");
    MemoryRecord pending = make_record("pending", "beta words");
    pending.status = MemoryStatus::Pending;
    MemoryRecord gone = make_record("gone", "gamma words");
    gone.status = MemoryStatus::Deleted;
    for (const auto& r : {live, pending, gone}) ASSERT_TRUE(repo->insert_memory(r, {}, 1));
  }
  RawDb raw(dir.db());
  // Dropping every version-2 object and its migration row turns the file back into a version-1
  // store that still holds three memories.
  ASSERT_EQ(raw.exec("DROP TRIGGER memories_ai; DROP TRIGGER memories_ad; "
                     "DROP TRIGGER memories_au; DROP TABLE memories_fts; "
                     "DELETE FROM schema_migrations WHERE version = 2"),
            "");
  // Taken before the reopen, so the new version-2 row must be stamped with a fresh time.
  const std::int64_t before = wall_ms();
  ASSERT_NE(open_repository(dir.db()), nullptr);
  // The version-2 backfill copies active and pending memories but skips the deleted one.
  EXPECT_EQ(raw.rows("SELECT id, tenant_id, namespace, content FROM memories_fts ORDER BY id"),
            (std::vector<std::string>{"live|t1|n1|alpha words", "pending|t1|n1|beta words"}));
  const auto v2 = raw.value("SELECT applied_at_ms FROM schema_migrations WHERE version = 2");
  EXPECT_GE(std::stoll(v2), before);
  EXPECT_EQ(raw.value("SELECT count(*) FROM schema_migrations"), "2");
}

// With the migration table emptied, both batches run again over the existing tables. The memory
// row survives, and the backfill does not duplicate a full-text row that already exists.
TEST(MemoryRepositoryOpenTest, EmptyMigrationTableRerunsBatchesOverExistingTables) {
  TempDir dir;
  {
    auto repo = open_repository(dir.db());
    ASSERT_NE(repo, nullptr);
    ASSERT_TRUE(repo->insert_memory(make_record("r1", "kept once"), {}, 1));
  }
  RawDb raw(dir.db());
  ASSERT_EQ(raw.exec("DELETE FROM schema_migrations"), "");
  auto repo = open_repository(dir.db());
  ASSERT_NE(repo, nullptr);
  EXPECT_EQ(raw.value("SELECT group_concat(version) FROM schema_migrations"), "1,2");
  EXPECT_EQ(raw.value("SELECT count(*) FROM memories"), "1");
  // The full-text row is not copied a second time, so the id comes back once.
  EXPECT_EQ(raw.value("SELECT count(*) FROM memories_fts"), "1");
  auto ids = repo->lexical_candidates(make_record("x").scope, "kept", {}, 10);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::string>{"r1"}));
}

// A file recording a version above 2 opens without running either batch: no tables are created and
// the existing row is left as it was.
TEST(MemoryRepositoryOpenTest, LaterVersionIsLeftAlone) {
  TempDir dir;
  {
    RawDb raw(dir.db());
    ASSERT_EQ(raw.exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, "
                       "applied_at_ms INTEGER NOT NULL); "
                       "INSERT INTO schema_migrations VALUES (5, 123)"),
              "");
  }
  ASSERT_NE(open_repository(dir.db()), nullptr);
  RawDb raw(dir.db());
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master"),
            (std::vector<std::string>{"schema_migrations"}));
  EXPECT_EQ(raw.rows("SELECT * FROM schema_migrations"), (std::vector<std::string>{"5|123"}));
}

// The squatting table makes the version-2 backfill fail. Open reports a DATABASE_ERROR, and the
// version-1 row and the absence of any trigger show the failed batch left nothing behind.
TEST(MemoryRepositoryOpenTest, FailedMigrationLeavesFileAsItWas) {
  TempDir dir;
  {
    RawDb raw(dir.db());
    // A version-1 file where a plain table squats on the full-text table's name.
    ASSERT_EQ(raw.exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, "
                       "applied_at_ms INTEGER NOT NULL); "
                       "INSERT INTO schema_migrations VALUES (1, 7); "
                       "CREATE TABLE memories (id TEXT PRIMARY KEY, tenant_id TEXT, "
                       "namespace TEXT, content BLOB, status TEXT); "
                       "INSERT INTO memories VALUES ('a', 't', 'n', x'61', 'active'); "
                       "CREATE TABLE memories_fts (other TEXT)"),
              "");
  }
  const std::string error = open_error(dir.db());
  EXPECT_EQ(error.rfind("[DATABASE_ERROR] Database error: Failed to backfill memories_fts: ", 0),
            0U)
      << error;
  RawDb raw(dir.db());
  EXPECT_EQ(raw.rows("SELECT * FROM schema_migrations"), (std::vector<std::string>{"1|7"}));
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
}

TEST(MemoryRepositoryOpenTest, DamagedFileFailsIntegrityCheck) {
  TempDir dir;
  {
    auto repo = open_repository(dir.db());
    ASSERT_NE(repo, nullptr);
    // Twenty rows give the scope index entries that the redirected b-tree cannot match.
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(repo->insert_memory(make_record("r" + std::to_string(i)), {}, 1));
    }
  }
  {
    // Point the scope index at another b-tree: every row of memories is then missing from it.
    RawDb raw(dir.db());
    ASSERT_EQ(raw.exec("CREATE TABLE other (x); CREATE INDEX other_x ON other(x); "
                       "INSERT INTO other VALUES (1); PRAGMA writable_schema = ON; "
                       "UPDATE sqlite_master SET rootpage = (SELECT rootpage FROM sqlite_master "
                       "WHERE name = 'other_x') WHERE name = 'memories_scope_active'; "
                       "PRAGMA writable_schema = OFF;"),
              "");
  }
  // Open must fail with CORRUPT_STORE, carrying a non-empty detail from the integrity check that
  // is not "ok".
  const std::string error = open_error(dir.db());
  const std::string prefix = "[CORRUPT_STORE] Corrupt store state: SQLite integrity check failed: ";
  ASSERT_EQ(error.rfind(prefix, 0), 0U) << error;
  EXPECT_GT(error.size(), prefix.size());
  EXPECT_NE(error.substr(prefix.size()), "ok");
}

TEST(MemoryRepositoryOpenTest, OpenFailuresNameThePath) {
  TempDir dir;
  // The missing parent directory is not created by the repository, and the message ends with the
  // path it tried.
  const auto missing = dir.path() / "no-such-dir" / "memory.db";
  EXPECT_EQ(open_error(missing),
            "[DATABASE_ERROR] Database error: Failed to open SQLite database: unable to open "
            "database file: " + missing.string());
  // The length constructor keeps the embedded NUL, which a plain C-string literal would cut off.
  // Only the message prefix is checked.
  const std::string with_nul = dir.path().string() + std::string("/a\0b", 4);
  EXPECT_EQ(open_error(with_nul).rfind(
                "[DATABASE_ERROR] Database error: Failed to open SQLite database: ", 0),
            0U);
  // A file that is not a database fails at the first pragma.
  {
    std::FILE* f = std::fopen(dir.db().c_str(), "wb");
    std::fputs("this is not an SQLite database file, just some text padding it out....", f);
    std::fclose(f);
  }
  EXPECT_EQ(open_error(dir.db()),
            "[DATABASE_ERROR] Database error: Failed to set WAL mode: file is not a database");
}

}  // namespace
}  // namespace quarn::ltm
