// Open and crash recovery. The database is written with raw SQL in the states that interrupted
// writes leave behind, then the store is opened and each outcome checked: journal rows finished
// or left pending, records set active or not, and what vector search finds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ltm/src/index_adapter/index_adapter.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/tests/repository_test_support.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::open_store;
using test_support::random_vector;
using test_support::remember_request;
using test_support::RawDb;
using test_support::scope_of;
using test_support::TempDir;

// The dimension every store here is opened with, unless a test says otherwise. Records written
// with another length model a mismatch.
constexpr std::uint64_t kDims = 8;

// X'...' literal of the vector's little-endian float bytes, as the embedding column holds it.
std::string blob_literal(const std::vector<float>& v) {
  // Each float's four bytes are copied in memory order and written as two uppercase hex digits
  // each, high nibble first. On a little-endian host, 1.0F gives 0000803F.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "X'";
  for (float f : v) {
    unsigned char bytes[4];
    std::memcpy(bytes, &f, 4);
    for (unsigned char b : bytes) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "'";
}

// SQL for one record in tenant 't' and namespace 'n'. Its embedding is random_vector(seed, dims)
// and embedding_dims is dims, so a dims other than kDims gives a record whose length disagrees
// with the store. The id is pasted into the SQL as is, so it must hold no quote.
std::string insert_record(const std::string& id, const std::string& status, std::uint64_t seed,
                          std::size_t dims = kDims) {
  return "INSERT INTO memories (id, tenant_id, namespace, kind, content, content_hash, "
         "embedding, embedding_model, embedding_dims, created_at_ms, updated_at_ms, status) "
         "VALUES ('" + id + "', 't', 'n', 'fact', CAST('content of " + id +
         "' AS BLOB), X'0000000000000000', " + blob_literal(random_vector(seed, dims)) +
         ", 'test-model', " + std::to_string(dims) + ", 1000, 1000, '" + status + "')";
}

// SQL for a journal row in state 'pending' with an empty JSON payload. The kind text is stored
// verbatim, so tests can write kinds the store does not recognise.
std::string insert_operation(const std::string& operation_id, const std::string& memory_id,
                             const std::string& kind, int created_at_ms) {
  return "INSERT INTO operations (operation_id, memory_id, kind, payload_json, state, "
         "created_at_ms) VALUES ('" + operation_id + "', '" + memory_id + "', '" + kind +
         "', '{}', 'pending', " + std::to_string(created_at_ms) + ")";
}

// An empty store directory with its schema in place.
void create_store(const std::filesystem::path& path) { ASSERT_NE(open_store(path, kDims), nullptr); }

// Searches the whole index for the record's own vector with k = 5 and reports whether id is among
// the hits. This relies on distinct seeds giving vectors far apart. A failed search is also
// recorded as a test failure.
bool found(MemoryStore& store, const std::string& id, std::uint64_t seed) {
  auto hits = store.index()->search(random_vector(seed, kDims), 5);
  EXPECT_TRUE(hits.has_value());
  for (const VectorHit& hit : *hits) {
    if (hit.id == id) return true;
  }
  return false;
}

TEST(StoreRecoveryTest, InterruptedWritesAreFinishedAtOpen) {
  struct Case {
    const char* what;
    std::vector<std::string> sql;
    std::string record_id;
    std::uint64_t seed;
    const char* status_after;  // "<none>": no record
    const char* journal_after;  // state of the case's journal row, "" when it has none
    bool searchable;
  };
  // Taken together, the cases show which journal rows get finished. Rows are set applied only for
  // the exact kinds 'remember', 'update' and 'delete', and only when their record exists. Rows
  // with 'Remember' or 'bogus', or whose record is gone, stay pending and leave their record's
  // status as it was. A pending record without a row becomes active only if its length is right,
  // and wrong-length records are never indexed.
  const Case cases[] = {
      {"remember stopped after the database insert",
       {insert_record("r1", "pending", 1), insert_operation("op1", "r1", "remember", 10)},
       "r1", 1, "active", "applied", true},
      {"update whose record was forgotten afterwards",
       {insert_record("r2", "deleted", 2), insert_operation("op2", "r2", "update", 20)},
       "r2", 2, "deleted", "applied", false},
      {"row whose record was purged",
       {insert_operation("op3", "r3", "remember", 30)}, "r3", 3, "<none>", "pending", false},
      {"unknown kind text, even in letter case only",
       {insert_record("r4", "active", 4), insert_operation("op4", "r4", "Remember", 40)},
       "r4", 4, "active", "pending", true},
      {"pending record without a journal row",
       {insert_record("r5", "pending", 5)}, "r5", 5, "active", "", true},
      {"active record with an embedding of the wrong length",
       {insert_record("r6", "active", 6, kDims - 1)}, "r6", 6, "active", "", false},
      {"update of an active record",
       {insert_record("r7", "active", 7), insert_operation("op7", "r7", "update", 70)},
       "r7", 7, "active", "applied", true},
      {"pending record of the wrong length without a journal row",
       {insert_record("r8", "pending", 8, kDims + 1)}, "r8", 8, "pending", "", false},
      {"pending record whose journal row has an unknown kind",
       {insert_record("r9", "pending", 9), insert_operation("op9", "r9", "bogus", 90)},
       "r9", 9, "pending", "pending", true},
      {"delete row left pending",
       {insert_record("r10", "deleted", 10), insert_operation("op10", "r10", "delete", 100)},
       "r10", 10, "deleted", "applied", false},
  };

  // All cases share one database, so every case needs its own ids, with record "rN" paired to
  // journal row "opN".
  TempDir dir;
  create_store(dir.path());
  {
    // The raw connection is scoped so that it closes before the store is opened on the same file.
    RawDb raw(dir.db());
    for (const Case& c : cases) {
      // exec returns "" on success and the error text otherwise, so a failure shows the SQLite
      // message.
      for (const std::string& sql : c.sql) ASSERT_EQ(raw.exec(sql), "") << c.what;
    }
  }
  // Twice: what one open finishes stays finished, and what it skips is skipped again.
  for (int open = 0; open < 2; ++open) {
    // Every open runs recovery, so the second pass checks that the first left nothing for it to
    // redo differently.
    auto store = open_store(dir.path(), kDims);
    ASSERT_NE(store, nullptr);
    RawDb raw(dir.db());
    for (const Case& c : cases) {
      const std::string id = c.record_id;
      EXPECT_EQ(raw.value("SELECT status FROM memories WHERE id = '" + id + "'"),
                c.status_after)
          << c.what;
      // The journal id comes from the record id: "r10" gives "op10".
      const std::string op = "op" + id.substr(1);
      const std::string journal = raw.value(
          "SELECT state || '|' || (applied_at_ms IS NOT NULL) FROM operations "
          "WHERE operation_id = '" + op + "'");
      const std::string expected_journal =
          std::string(c.journal_after).empty()
              ? "<none>"
              : std::string(c.journal_after) +
                    (std::string(c.journal_after) == "applied" ? "|1" : "|0");
      EXPECT_EQ(journal, expected_journal) << c.what;
      EXPECT_EQ(found(*store, id, c.seed), c.searchable) << c.what;
    }
  }
}

TEST(StoreRecoveryTest, APendingRowOfTheWrongLengthFailsEveryOpen) {
  TempDir dir;
  create_store(dir.path());
  {
    RawDb raw(dir.db());
    ASSERT_EQ(raw.exec(insert_record("r1", "pending", 1)), "");
    ASSERT_EQ(raw.exec(insert_operation("op1", "r1", "remember", 10)), "");
  }
  // This config declares 4 dimensions, so the 8-value pending record cannot be recovered under it.
  auto config = MemoryConfig::build(dir.path(), 4, std::string("test-model")).value();
  // The first failed open must leave the row untouched, so the second attempt meets the same
  // record and the same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(display(MemoryStore::open(config)),
              "[DIMENSION_MISMATCH] Dimension mismatch: expected 4, got 8");
  }
  // Opening with the matching 8 dimensions then finishes the row and indexes r1, showing that the
  // failed opens spoiled nothing.
  auto store = open_store(dir.path(), kDims);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(found(*store, "r1", 1));
}

// A VectorIndex whose inserts can be made to fail, standing in for an index step that stops.
class FailingIndex final : public test_support::ForwardingIndex {
 public:
  using ForwardingIndex::ForwardingIndex;
  // While set, each of the three insert calls returns failure() without reaching the inner index.
  // Deletes, searches and the rest still pass through.
  bool fail = false;

  Result<void> insert(std::string_view id, std::span<const float> e) override {
    return fail ? failure() : inner_->insert(id, e);
  }
  Result<void> insert_in_scope(std::string_view scope, std::string_view id,
                               std::span<const float> e) override {
    return fail ? failure() : inner_->insert_in_scope(scope, id, e);
  }
  Result<void> insert_batch(std::span<const VectorEntry> entries) override {
    return fail ? failure() : inner_->insert_batch(entries);
  }

 private:
  static Result<void> failure() {
    // The message carried by a failed insert, which the store's error display wraps as a
    // DATABASE_ERROR.
    return std::unexpected(MemoryError::database_error("QuarnIndex insert failed: stopped"));
  }
};

TEST(StoreRecoveryTest, WritesWhoseIndexStepFailedAreCompletedByTheNextOpen) {
  TempDir dir;
  std::string journalled;
  std::string unjournalled;
  std::string updated;
  {
    auto opened = open_store(dir.path(), kDims);
    ASSERT_NE(opened, nullptr);
    // The second MemoryStore shares config and repository with opened, so both write one database.
    // Only its index inserts can be made to fail.
    auto failing = std::make_shared<FailingIndex>(opened->index());
    MemoryStore store(opened->config(), opened->repository(), failing);
    RememberRequest r = remember_request(scope_of("t", "n"), "to update", random_vector(3, kDims));
    // This remember runs before failure is switched on, giving an active record at revision 1 for
    // the update below.
    updated = store.remember(r).value();

    failing->fail = true;
    r.content = "journalled";
    r.embedding = random_vector(1, kDims);
    r.operation_id = "op-remember";
    EXPECT_EQ(display(store.remember(r)),
              "[DATABASE_ERROR] Database error: QuarnIndex insert failed: stopped");
    // remember returned an error, so the new id is read from the journal instead. It maps
    // op-remember to the memory it wrote.
    journalled = opened->repository()->find_operation("op-remember").value().value();
    r.content = "unjournalled";
    r.embedding = random_vector(2, kDims);
    // With no operation id this remember writes no journal row, yet its record is still stored as
    // pending.
    r.operation_id.reset();
    EXPECT_FALSE(store.remember(r).has_value());
    UpdateRequest u;
    u.scope = r.scope;
    u.id = updated;
    // Revision 1 matches the record written by the first, successful remember.
    u.expected_revision = 1;
    u.embedding = random_vector(4, kDims);
    u.operation_id = "op-update";
    EXPECT_FALSE(store.update(u).has_value());

    RawDb raw(dir.db());
    // Sorted by content as "journalled", "to update", "unjournalled". Both failed remembers left
    // pending records, and the failed update left its record active.
    EXPECT_EQ(raw.value("SELECT group_concat(status, ',') FROM (SELECT status FROM memories "
                        "ORDER BY CAST(content AS TEXT))"),
              "pending,active,pending");
    unjournalled = raw.value("SELECT id FROM memories WHERE CAST(content AS TEXT) = "
                             "'unjournalled'");
    // The two journal rows are op-remember and op-update, both still pending after their index
    // steps failed.
    EXPECT_EQ(raw.value("SELECT group_concat(state, ',') FROM operations"), "pending,pending");
  }
  // Both stores are gone once the block ends, and this open uses the real index, so recovery can
  // finish the three writes.
  auto store = open_store(dir.path(), kDims);
  ASSERT_NE(store, nullptr);
  // The seeds are those of each record's latest embedding. Finding the updated record with seed 4
  // shows that the update's new vector reached the index.
  for (const auto& [id, seed] :
       {std::pair{journalled, 1}, std::pair{unjournalled, 2}, std::pair{updated, 4}}) {
    auto record = store->get(scope_of("t", "n"), id).value();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->status, MemoryStatus::Active) << record->content;
    EXPECT_TRUE(found(*store, id, seed)) << record->content;
  }
  // An empty list shows that recovery finished every journal row left behind.
  EXPECT_EQ(store->repository()->pending_operations().value(), std::vector<PendingOperation>{});
}

}  // namespace
}  // namespace quarn::ltm
