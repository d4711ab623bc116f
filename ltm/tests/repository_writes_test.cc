// Repository writes and the operation journal, checked against the rows actually stored.
#include <gtest/gtest.h>

#include "ltm/src/repository/memory_repository.h"
#include "ltm/src/repository/record_json.h"
#include "ltm/tests/repository_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::make_record;
using test_support::RawDb;

// Test fixture for the repository's write methods. Its helpers read rows straight from the
// database through raw_, so each test checks what was actually stored rather than what the
// repository reports back.
class RepositoryWritesTest : public test_support::RepositoryFixture {
 protected:
  // Rows are sorted by id, so comparisons don't depend on insertion order.
  std::vector<std::string> ids() { return raw_->rows("SELECT id FROM memories ORDER BY id"); }
  // Each journal row comes back as its columns joined by '|', with a NULL column shown as "NULL".
  // The rows are ordered by operation id, not by time, so "op-b" sorts before "op-d" and
  // "op-early" before "op-late" before "op-mid".
  std::vector<std::string> journal() {
    return raw_->rows(
        "SELECT operation_id, memory_id, kind, state, created_at_ms, applied_at_ms "
        "FROM operations ORDER BY operation_id");
  }
  // The operation id is pasted into the SQL text as it is, so callers pass only ids without a
  // single quote.
  std::string payload(const std::string& operation_id) {
    return raw_->value("SELECT payload_json FROM operations WHERE operation_id = '" +
                       operation_id + "'");
  }

};

// rfind starting at position 0 can only match at index 0. The result is true exactly when prefix
// opens text, and always true for an empty prefix.
bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// typeof reports SQLite's storage class per column. The expected list shows that content is kept
// as a blob even though it holds words, and that an unset user_id and last_accessed_at_ms are
// stored as NULL.
TEST_F(RepositoryWritesTest, InsertStoresEachColumnWithItsStorageClass) {
  MemoryRecord r = make_record("r1");
  r.scope.agent_id = "bot";
  r.expires_at_ms = 5000;
  r.access_count = 3;
  r.revision = 7;
  r.metadata = {{"topic", std::string("news")}};
  ASSERT_EQ(display(repo_->insert_memory(r, std::nullopt, 1)), "ok");
  EXPECT_EQ(raw_->value(
                "SELECT typeof(id), typeof(tenant_id), typeof(namespace), typeof(agent_id), "
                "typeof(user_id), typeof(kind), typeof(content), typeof(content_hash), "
                "typeof(embedding), typeof(embedding_model), typeof(embedding_dims), "
                "typeof(importance), typeof(created_at_ms), typeof(updated_at_ms), "
                "typeof(last_accessed_at_ms), typeof(access_count), typeof(expires_at_ms), "
                "typeof(status), typeof(revision), typeof(metadata_json), typeof(source_json) "
                "FROM memories"),
            "text|text|text|text|null|text|blob|blob|blob|text|integer|real|integer|integer|"
            "null|integer|integer|text|integer|text|text");
  // The values not set above come from make_record: tenant t1, namespace n1, an 8-byte hash, three
  // floats stored as 12 bytes with embedding_dims 3, and "test-model". An empty source is written
  // as "{}" rather than NULL.
  EXPECT_EQ(raw_->value("SELECT id, tenant_id, namespace, agent_id, kind, hex(content_hash), "
                        "hex(embedding), embedding_model, embedding_dims, importance, "
                        "expires_at_ms, status, access_count, revision, metadata_json, "
                        "source_json FROM memories"),
            "r1|t1|n1|bot|fact|0102030405060708|0000803E0000C0BF00004040|test-model|3|0.5|"
            "5000|active|3|7|{\"topic\":\"news\"}|{}");
  // Content is read back through a cast because typeof showed it is stored as a blob.
  EXPECT_EQ(raw_->value("SELECT CAST(content AS TEXT) FROM memories"), "the cat sat on the mat");
  EXPECT_TRUE(journal().empty());

  // Empty content, hash and embedding are still stored as (empty) blobs, never as NULL.
  MemoryRecord empty = make_record("r2", "");
  empty.content_hash.clear();
  empty.embedding.clear();
  // A record with empty content, hash and embedding is still accepted; the check below shows all
  // three become zero-length blobs.
  ASSERT_EQ(display(repo_->insert_memory(empty, std::nullopt, 1)), "ok");
  EXPECT_EQ(raw_->value("SELECT typeof(content) || typeof(content_hash) || typeof(embedding) "
                        "FROM memories WHERE id = 'r2'"),
            "blobblobblob");
}

TEST_F(RepositoryWritesTest, InsertJournalsRememberAsPending) {
  const MemoryRecord r = make_record("r1");
  // The operation id and the time 42 become the journal's operation_id and created_at_ms.
  // applied_at_ms stays NULL while the state is pending.
  ASSERT_EQ(display(repo_->insert_memory(r, "op1", 42)), "ok");
  EXPECT_EQ(journal(), (std::vector<std::string>{"op1|r1|remember|pending|42|NULL"}));
  // The journal payload is exactly record_json of the record that was inserted.
  EXPECT_EQ(payload("op1"), *record_json(r));
}

TEST_F(RepositoryWritesTest, DuplicatesFailAndStoreNothing) {
  ASSERT_EQ(display(repo_->insert_memory(make_record("r1"), "op1", 1)), "ok");

  const std::string same_op = display(repo_->insert_memory(make_record("r2"), "op1", 2));
  EXPECT_TRUE(starts_with(same_op,
                          "[DATABASE_ERROR] Database error: Failed to insert operation journal: "))
      << same_op;
  const std::string same_id = display(repo_->insert_memory(make_record("r1"), "op2", 3));
  EXPECT_TRUE(starts_with(same_id, "[DATABASE_ERROR] Database error: Failed to insert memory: "))
      << same_id;

  EXPECT_EQ(ids(), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(journal(), (std::vector<std::string>{"op1|r1|remember|pending|1|NULL"}));
  // Only one full-text row exists, so neither failed insert left an FTS row behind either.
  EXPECT_EQ(raw_->value("SELECT count(*) FROM memories_fts"), "1");
}

TEST_F(RepositoryWritesTest, InsertBatchJournalsByPositionAndIsAllOrNothing) {
  const std::vector<MemoryRecord> three = {make_record("a"), make_record("b"), make_record("c")};
  // Operation ids pair with records by position. With one id for three records, only "a" is
  // journalled, and records past the end of the list get no journal row.
  const std::vector<std::optional<std::string>> one_op = {"op-a"};
  ASSERT_EQ(display(repo_->insert_memory_batch(three, one_op, 9)), "ok");
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(journal(), (std::vector<std::string>{"op-a|a|remember|pending|9|NULL"}));

  // The third record repeats a stored id: none of the batch stays, journal rows included.
  const std::vector<MemoryRecord> failing = {make_record("d"), make_record("e"),
                                             make_record("a")};
  // std::nullopt gives "d" no journal row. "op-e" would journal "e", but the batch fails on "a".
  const std::vector<std::optional<std::string>> ops = {std::nullopt, "op-e", "op-x"};
  const std::string error = display(repo_->insert_memory_batch(failing, ops, 10));
  EXPECT_TRUE(
      starts_with(error, "[DATABASE_ERROR] Database error: Failed to insert memory in batch: "))
      << error;
  // "d" and "e" are gone and the journal still has one row, so op-e was rolled back along with the
  // memory rows.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(journal().size(), 1U);

  // A repeated operation id fails on the journal insert, with the same all-or-nothing outcome.
  const std::vector<MemoryRecord> dup_op = {make_record("f")};
  const std::vector<std::optional<std::string>> dup = {"op-a"};
  // "op-a" already exists from the first batch, so this call fails on its journal insert.
  const std::string journal_error = display(repo_->insert_memory_batch(dup_op, dup, 11));
  EXPECT_TRUE(starts_with(journal_error,
                          "[DATABASE_ERROR] Database error: Failed to insert operation journal "
                          "in batch: "))
      << journal_error;
  // "f" was not kept, even though its memory row is written before the failing journal row.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(RepositoryWritesTest, EmptyBatchesTouchNothing) {
  // Another connection holds the write lock: any statement that wrote would wait out the busy
  // timeout and fail, so success shows that nothing was run.
  RawDb writer(dir_.db());
  // BEGIN IMMEDIATE takes the database write lock on this second connection; exec returns "" on
  // success.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE"), "");
  // Only a well-formed scope is needed here; the record itself is never stored.
  const MemoryScope scope = make_record("x").scope;
  EXPECT_EQ(display(repo_->insert_memory_batch({}, {}, 1)), "ok");
  EXPECT_EQ(display(repo_->tombstone_batch(scope, {}, {}, 1)), "ok");
  EXPECT_EQ(display(repo_->set_status_batch({}, MemoryStatus::Active)), "ok");
  EXPECT_EQ(display(repo_->mark_operation_applied_batch({}, 1)), "ok");
  // The commit succeeding shows that this connection held the lock for the whole time.
  ASSERT_EQ(writer.exec("COMMIT"), "");
}

TEST_F(RepositoryWritesTest, UpdateChecksRevisionAndWritesOnlyItsColumns) {
  MemoryRecord stored = make_record("r1", "old words");
  stored.revision = 4;
  stored.scope.agent_id = "bot";
  ASSERT_EQ(display(repo_->insert_memory(stored, std::nullopt, 1)), "ok");
  const std::string before = raw_->value("SELECT * FROM memories");

  MemoryRecord changed = stored;
  changed.content = "new words";
  changed.content_hash = {9, 9, 9, 9, 9, 9, 9, 9};
  changed.embedding = {1.0F};
  changed.importance = 0.75F;
  changed.updated_at_ms = 2000;
  changed.expires_at_ms = 3000;
  changed.status = MemoryStatus::Expired;
  changed.metadata = {{"n", std::int64_t{2}}};
  changed.kind = MemoryKind::Instruction;
  // Columns the update must leave alone:
  changed.scope.agent_id = "other";
  changed.embedding_model = "other-model";
  changed.embedding_dims = 1;
  changed.created_at_ms = 5;
  changed.last_accessed_at_ms = 6;
  changed.access_count = 7;
  changed.source = {{"s", true}};

  // Expected revision 3 against a stored revision of 4 is a conflict, and the message names both
  // numbers.
  EXPECT_EQ(display(repo_->update_memory(changed, 3, "op-u", 50)),
            "[REVISION_CONFLICT] Revision conflict for record r1: expected revision 3, current "
            "revision 4");
  EXPECT_EQ(raw_->value("SELECT * FROM memories"), before);
  EXPECT_TRUE(journal().empty());

  // The expected revision matches the stored 4. The row's revision becomes 5, one more than the
  // stored value, not the value carried in changed.
  ASSERT_EQ(display(repo_->update_memory(changed, 4, "op-u", 50)), "ok");
  EXPECT_EQ(raw_->value("SELECT CAST(content AS TEXT), hex(content_hash), hex(embedding), "
                        "importance, updated_at_ms, expires_at_ms, status, revision, "
                        "metadata_json FROM memories"),
            "new words|0909090909090909|0000803F|0.75|2000|3000|expired|5|{\"n\":2}");
  EXPECT_EQ(raw_->value("SELECT kind FROM memories"), "instruction");
  // These columns keep their insert-time values: agent "bot" set above, and 1000, NULL and 0 from
  // make_record. This holds even though changed carries other values for all of them.
  EXPECT_EQ(raw_->value("SELECT agent_id, embedding_model, embedding_dims, created_at_ms, "
                        "last_accessed_at_ms, access_count, source_json FROM memories"),
            "bot|test-model|3|1000|NULL|0|{}");
  // The full-text row follows the new content.
  EXPECT_EQ(raw_->value("SELECT content FROM memories_fts"), "new words");
  EXPECT_EQ(journal(), (std::vector<std::string>{"op-u|r1|update|pending|50|NULL"}));
  // The payload is the record as passed: its own kind and revision.
  EXPECT_EQ(payload("op-u"), *record_json(changed));
  EXPECT_NE(payload("op-u").find("\"kind\":\"instruction\""), std::string::npos);
}

TEST_F(RepositoryWritesTest, UpdateOfMissingOrTombstonedRecordIsNotFound) {
  MemoryRecord expired = make_record("expired");
  expired.status = MemoryStatus::Expired;
  MemoryRecord deleted = make_record("deleted");
  deleted.status = MemoryStatus::Deleted;
  for (const auto& r : {make_record("live"), expired, deleted}) {
    ASSERT_EQ(display(repo_->insert_memory(r, std::nullopt, 1)), "ok");
  }
  struct Case {
    MemoryRecord record;
    const char* outcome;
  };
  // The first two cases differ from the stored "live" only in namespace or in tenant, so lookup is
  // bounded by both. A tombstoned record counts as not found, while an expired one can still be
  // updated.
  const Case cases[] = {
      {make_record("live", "x", "t1", "other-ns"),
       "[NOT_FOUND] Memory record not found: live"},
      {make_record("live", "x", "other-tenant", "n1"),
       "[NOT_FOUND] Memory record not found: live"},
      {make_record("nobody"), "[NOT_FOUND] Memory record not found: nobody"},
      {make_record("deleted"), "[NOT_FOUND] Memory record not found: deleted"},
      {make_record("expired"), "ok"},
  };
  for (const Case& c : cases) {
    // Every case passes revision 1, which the "ok" for "expired" shows to be the stored revision.
    // The not-found outcomes therefore come from scope or status, not from the revision check.
    EXPECT_EQ(display(repo_->update_memory(c.record, 1, "op-" + c.record.id, 5)), c.outcome);
  }
  // Only the one successful update left a journal row.
  EXPECT_EQ(journal(), (std::vector<std::string>{"op-expired|expired|update|pending|5|NULL"}));
}

TEST_F(RepositoryWritesTest, TombstonesAndDeleteJournal) {
  ASSERT_EQ(display(repo_->insert_memory(make_record("r1"), std::nullopt, 1)), "ok");
  ASSERT_EQ(display(repo_->insert_memory(make_record("r2"), std::nullopt, 1)), "ok");
  const MemoryScope scope = make_record("x").scope;
  // This scope differs from the records' own only in namespace.
  const MemoryScope elsewhere = make_record("x", "", "t1", "n2").scope;

  ASSERT_EQ(display(repo_->tombstone_memory(elsewhere, "r1", std::nullopt, 70)), "ok");
  // Tombstoning sets the status to deleted and updated_at_ms to the given time.
  ASSERT_EQ(display(repo_->tombstone_memory(scope, "r1", "op-d", 77)), "ok");
  // An unknown id is not an error, and it is still journalled as a delete.
  ASSERT_EQ(display(repo_->tombstone_memory(scope, "ghost", "op-g", 78)), "ok");
  EXPECT_EQ(raw_->rows("SELECT id, status, updated_at_ms FROM memories ORDER BY id"),
            (std::vector<std::string>{"r1|deleted|77", "r2|active|1000"}));
  // Delete rows are written already applied, with applied_at_ms equal to the time they were
  // created.
  EXPECT_EQ(journal(), (std::vector<std::string>{"op-d|r1|delete|applied|77|77",
                                                 "op-g|ghost|delete|applied|78|78"}));
  // Deletes carry an empty JSON object as their payload.
  EXPECT_EQ(payload("op-d"), "{}");
  // The tombstone keeps its full-text row until the record itself is deleted.
  EXPECT_EQ(raw_->value("SELECT count(*) FROM memories_fts WHERE id = 'r1'"), "1");

  // A batch whose second journal row repeats an operation id leaves both records untouched.
  const std::vector<std::string> both = {"r2", "r1"};
  const std::vector<std::optional<std::string>> ops = {"op-new", "op-d"};
  const std::string error = display(repo_->tombstone_batch(scope, both, ops, 90));
  EXPECT_TRUE(starts_with(
      error, "[DATABASE_ERROR] Database error: Failed to insert delete operation in batch: "))
      << error;
  EXPECT_EQ(raw_->rows("SELECT id, status, updated_at_ms FROM memories ORDER BY id"),
            (std::vector<std::string>{"r1|deleted|77", "r2|active|1000"}));

  // Positions pair again: r2 gets no journal row and r1 gets "op-b".
  const std::vector<std::optional<std::string>> second_only = {std::nullopt, "op-b"};
  ASSERT_EQ(display(repo_->tombstone_batch(scope, both, second_only, 91)), "ok");
  // Tombstoning r1 a second time restamps its updated_at_ms to 91.
  EXPECT_EQ(raw_->rows("SELECT id, status, updated_at_ms FROM memories ORDER BY id"),
            (std::vector<std::string>{"r1|deleted|91", "r2|deleted|91"}));
  // "op-b" sorts first by operation id, ahead of "op-d" and "op-g".
  EXPECT_EQ(journal().front(), "op-b|r1|delete|applied|91|91");
}

TEST_F(RepositoryWritesTest, StatusChanges) {
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_EQ(display(repo_->insert_memory(make_record(id), std::nullopt, 1)), "ok");
  }
  // set_status takes no scope. An unknown id returns ok, and the batch below skips "ghost" the
  // same way.
  ASSERT_EQ(display(repo_->set_status("a", MemoryStatus::Pending)), "ok");
  ASSERT_EQ(display(repo_->set_status("ghost", MemoryStatus::Deleted)), "ok");
  const std::vector<std::string> bc = {"b", "c", "ghost"};
  ASSERT_EQ(display(repo_->set_status_batch(bc, MemoryStatus::Expired)), "ok");
  EXPECT_EQ(raw_->rows("SELECT id, status FROM memories ORDER BY id"),
            (std::vector<std::string>{"a|pending", "b|expired", "c|expired"}));
}

TEST_F(RepositoryWritesTest, JournalStatesAndLookups) {
  // The three inserts are made out of time order on purpose.
  ASSERT_EQ(display(repo_->insert_memory(make_record("late"), "op-late", 30)), "ok");
  ASSERT_EQ(display(repo_->insert_memory(make_record("early"), "op-early", 10)), "ok");
  ASSERT_EQ(display(repo_->insert_memory(make_record("mid"), "op-mid", 20)), "ok");

  auto pending = repo_->pending_operations();
  ASSERT_TRUE(pending.has_value());
  // Pending operations are listed by created_at_ms (10, 20, 30), not by operation id, which would
  // put "op-late" before "op-mid".
  EXPECT_EQ(*pending, (std::vector<PendingOperation>{{"op-early", "early", "remember"},
                                                     {"op-mid", "mid", "remember"},
                                                     {"op-late", "late", "remember"}}));

  ASSERT_EQ(display(repo_->mark_operation_applied("op-mid", 99)), "ok");
  // Marking an unknown operation is not an error.
  ASSERT_EQ(display(repo_->mark_operation_applied("op-none", 99)), "ok");
  pending = repo_->pending_operations();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(*pending, (std::vector<PendingOperation>{{"op-early", "early", "remember"},
                                                     {"op-late", "late", "remember"}}));

  const std::vector<std::string> rest = {"op-early", "op-late", "op-none"};
  ASSERT_EQ(display(repo_->mark_operation_applied_batch(rest, 100)), "ok");
  // An already applied operation can be marked again; its applied_at_ms is rewritten from 99 to
  // 101.
  ASSERT_EQ(display(repo_->mark_operation_applied("op-mid", 101)), "ok");  // overwritten
  EXPECT_EQ(journal(), (std::vector<std::string>{"op-early|early|remember|applied|10|100",
                                                 "op-late|late|remember|applied|30|100",
                                                 "op-mid|mid|remember|applied|20|101"}));
  EXPECT_TRUE(repo_->pending_operations()->empty());

  // The outer result carries errors; the inner optional holds the journalled memory id.
  auto found = repo_->find_operation("op-mid");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, std::optional<std::string>("mid"));
  // An unknown operation id gives an empty optional, not an error.
  EXPECT_EQ(*repo_->find_operation("op-none"), std::nullopt);
}

TEST_F(RepositoryWritesTest, PurgeRemovesTombstonesAndExpiredUpToLimit) {
  const std::int64_t now = 10'000;
  MemoryRecord deleted = make_record("deleted");
  deleted.status = MemoryStatus::Deleted;
  MemoryRecord at_now = make_record("at-now");
  // An expiry equal to now counts as expired, while now + 1 does not.
  at_now.expires_at_ms = now;
  MemoryRecord later = make_record("later");
  later.expires_at_ms = now + 1;
  MemoryRecord pending_expired = make_record("pending-expired");
  pending_expired.status = MemoryStatus::Pending;
  pending_expired.expires_at_ms = 1;
  for (const auto& r : {deleted, at_now, later, pending_expired, make_record("forever")}) {
    ASSERT_EQ(display(repo_->insert_memory(r, "op-" + r.id, 1)), "ok");
  }

  // The first argument caps how many rows one call removes. A cap of 0 removes none, 1 removes
  // one, and 100 takes the remaining two of the three candidates: deleted, at-now and
  // pending-expired.
  auto purged = repo_->purge_tombstones(0, now);
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 0U);
  purged = repo_->purge_tombstones(1, now);
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 1U);
  purged = repo_->purge_tombstones(100, now);
  ASSERT_TRUE(purged.has_value());
  EXPECT_EQ(*purged, 2U);

  EXPECT_EQ(ids(), (std::vector<std::string>{"forever", "later"}));
  // Purged records lose their full-text rows too.
  EXPECT_EQ(raw_->rows("SELECT id FROM memories_fts ORDER BY id"),
            (std::vector<std::string>{"forever", "later"}));
  // Purging leaves all five journal rows in place.
  EXPECT_EQ(raw_->value("SELECT count(*) FROM operations"), "5");
}

}  // namespace
}  // namespace quarn::ltm
