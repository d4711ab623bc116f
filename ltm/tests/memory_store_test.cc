// The store's write path on real store directories: remember, remember_batch, update, forget,
// forget_batch and get, with the rows they leave in the database and what vector search finds.
#include "ltm/src/lib/memory_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "ltm/src/index_adapter/index_adapter.h"
#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/content_hash.h"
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

// Dimension of the fixture's store: requests are built with 8 floats, and mismatch messages read
// "expected 8".
constexpr std::uint64_t kDims = 8;

// The fixture opens a store with kDims dimensions. A second raw connection reads its database file
// directly, so tests can check rows, the journal and counts behind the store's API.
class MemoryStoreTest : public test_support::StoreFixture<kDims> {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // If the base setup failed fatally, the raw connection is not opened over a store that does
    // not exist.
    if (HasFatalFailure()) return;
    raw_ = std::make_unique<RawDb>(store_dir() / "memory.db");
  }

  RememberRequest request(std::string content, std::uint64_t seed,
                          std::optional<std::string> operation_id = std::nullopt) const {
    // The embedding is derived from the seed, so calling random_vector(seed, kDims) again yields
    // the exact query that should find this memory first.
    RememberRequest r = remember_request(scope_, std::move(content), random_vector(seed, kDims));
    r.operation_id = std::move(operation_id);
    return r;
  }

  using StoreFixture::remember;
  // Remembers content under a seeded embedding and returns the string the tests then treat as the
  // memory's id.
  std::string remember(std::string content, std::uint64_t seed) {
    return remember(request(std::move(content), seed));
  }

  // An update of `id` in the test's scope made against `expected_revision`; nothing changed yet.
  UpdateRequest update_of(const std::string& id, std::uint64_t expected_revision) const {
    // Content, embedding, importance and the other fields stay unset, so the update changes
    // nothing until a test assigns them.
    UpdateRequest u;
    u.scope = scope_;
    u.id = id;
    u.expected_revision = expected_revision;
    return u;
  }

  MemoryRecord stored(const std::string& id) {
    auto record = store_->get(scope_, id);
    // An error or a missing record fails the test but returns an empty record, so the remaining
    // expectations still run.
    EXPECT_TRUE(record.has_value() && record->has_value()) << id;
    return record && *record ? **record : MemoryRecord{};
  }

  // The memory ids vector search returns for `query`, nearest first.
  std::vector<std::string> search(const std::vector<float>& query, std::uint64_t k = 10) {
    // On error the result is a one-element list holding the error text, so a failed comparison
    // shows why.
    auto hits = store_->index()->search(query, k);
    if (!hits) return {hits.error().display()};
    std::vector<std::string> ids;
    for (const VectorHit& hit : *hits) ids.push_back(hit.id);
    return ids;
  }
  bool found(const std::string& id, const std::vector<float>& query) {
    // Looks only among the ten nearest hits.
    auto ids = search(query);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  std::uint64_t engine_vectors() {
    // Counts the vectors held by the index engine. The dynamic_cast to a reference throws
    // std::bad_cast if the index is not an IndexAdapter.
    return dynamic_cast<IndexAdapter&>(*store_->index()).engine_vector_count();
  }
  // Counts every row, whatever its status, so tombstones are included.
  std::string rows() { return raw_->value("SELECT count(*) FROM memories"); }
  std::string journal(const std::string& operation_id) {
    // Returns memory id, kind, state and a flag joined by "|". The flag is 1 when applied_at_ms is
    // set and equals created_at_ms, that is, when the operation was applied at the moment it was
    // journalled.
    return raw_->value(
        "SELECT memory_id || '|' || kind || '|' || state || '|' || "
        "(applied_at_ms IS NOT NULL AND applied_at_ms = created_at_ms) FROM operations "
        "WHERE operation_id = '" + operation_id + "'");
  }

  std::unique_ptr<RawDb> raw_;
  MemoryScope scope_ = scope_of("t1", "n1");
};

TEST_F(MemoryStoreTest, RememberStoresAnActiveIndexedRecord) {
  RememberRequest r = request("the cat sat on the mat", 1, "op-1");
  r.scope.agent_id = "bot";
  r.kind = MemoryKind::Instruction;
  r.importance = 0.25F;
  // An expiry far in the future, so the memory is not treated as expired during the test.
  r.expires_at_ms = 4'000'000'000'000;
  r.metadata = {{"lang", std::string("en")}, {"n", std::int64_t{3}}};
  const std::int64_t before = now_ms();
  auto id = store_->remember(r);
  const std::int64_t after = now_ms();
  ASSERT_TRUE(id.has_value()) << id.error().display();
  // The id must have the UUID version-4 layout: version nibble 4 and variant nibble 8 to b.
  EXPECT_TRUE(std::regex_match(
      *id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;

  const MemoryRecord got = stored(*id);
  EXPECT_EQ(got.id, *id);
  EXPECT_EQ(got.scope, r.scope);
  EXPECT_EQ(got.kind, MemoryKind::Instruction);
  EXPECT_EQ(got.content, "the cat sat on the mat");
  EXPECT_EQ(got.content_hash, content_hash("the cat sat on the mat"));
  EXPECT_EQ(got.embedding, r.embedding);
  EXPECT_EQ(got.embedding_model, "test-model");
  EXPECT_EQ(got.embedding_dims, kDims);
  EXPECT_EQ(got.importance, 0.25F);
  EXPECT_GE(got.created_at_ms, before);
  EXPECT_LE(got.created_at_ms, after);
  // A new record starts at revision 1 with no access, and its update time equals its creation
  // time.
  EXPECT_EQ(got.updated_at_ms, got.created_at_ms);
  EXPECT_EQ(got.last_accessed_at_ms, std::nullopt);
  EXPECT_EQ(got.access_count, 0U);
  EXPECT_EQ(got.expires_at_ms, 4'000'000'000'000);
  EXPECT_EQ(got.status, MemoryStatus::Active);
  EXPECT_EQ(got.revision, 1U);
  EXPECT_EQ(got.metadata, r.metadata);
  EXPECT_TRUE(got.source.empty());
  EXPECT_EQ(journal("op-1"), *id + "|remember|applied|1");
  EXPECT_EQ(search(r.embedding, 1), std::vector<std::string>{*id});

  // get is confined to tenant and namespace; agent and user play no part in it.
  EXPECT_EQ(display(store_->get(scope_of("t1", "other"), *id)), "ok");
  // A lookup outside the memory's namespace or tenant succeeds with an empty result, not an error.
  EXPECT_FALSE(store_->get(scope_of("t1", "other"), *id)->has_value());
  EXPECT_FALSE(store_->get(scope_of("t2", "n1"), *id)->has_value());
  EXPECT_TRUE(store_->get(scope_of("t1", "n1"), *id)->has_value());
  EXPECT_FALSE(store_->get(scope_, "no-such-id")->has_value());
}

TEST_F(MemoryStoreTest, RepeatedOperationIdReturnsTheFirstIdAndWritesNothing) {
  auto first = store_->remember(request("first words", 1, "op"));
  ASSERT_TRUE(first.has_value());
  // A second remember with the same operation id returns the first id and writes no new row,
  // content or vector.
  auto again = store_->remember(request("other words", 2, "op"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(stored(*first).content, "first words");
  EXPECT_EQ(engine_vectors(), 1U);
  // Validation still comes first.
  RememberRequest bad = request("x", 3, "op");
  bad.embedding.pop_back();
  EXPECT_EQ(display(store_->remember(bad)),
            "[DIMENSION_MISMATCH] Dimension mismatch: expected 8, got 7");
}

TEST_F(MemoryStoreTest, RememberChecksInOrderAndStoresNothingOnFailure) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::string content;
    std::size_t dims;
    float importance;
    std::string expected;
  };
  // Each row fails several checks at once: blank content wins over wrong dimensions and
  // importance, and dimensions win over importance. An empty embedding is reported as "got 0".
  const Case cases[] = {
      {" \t\u3000", 3, 2.0F, "[INVALID_INPUT] Invalid input parameter: content cannot be empty"},
      {"x", 3, 2.0F, "[DIMENSION_MISMATCH] Dimension mismatch: expected 8, got 3"},
      {"x", 0, 0.5F, "[DIMENSION_MISMATCH] Dimension mismatch: expected 8, got 0"},
      {"x", 8, nan, "[INVALID_INPUT] Invalid input parameter: importance must be between 0.0 and 1.0"},
      {"x", 8, -0.01F, "[INVALID_INPUT] Invalid input parameter: importance must be between 0.0 and 1.0"},
      {"x", 8, 1.01F, "[INVALID_INPUT] Invalid input parameter: importance must be between 0.0 and 1.0"},
  };
  for (const Case& c : cases) {
    RememberRequest r = request(c.content, 1, "op-" + std::to_string(c.dims));
    r.embedding.resize(c.dims, 1.0F);
    r.importance = c.importance;
    EXPECT_EQ(display(store_->remember(r)), c.expected) << c.content << "/" << c.dims;
    // A batch holding one bad request fails with that request's error, and its valid first request
    // is not stored either.
    std::vector<RememberRequest> batch = {request("fine", 2), r};
    EXPECT_EQ(display(store_->remember_batch(batch)), c.expected) << "batch";
  }
  // No failed call left a memory row or a journal row.
  EXPECT_EQ(rows(), "0");
  EXPECT_EQ(raw_->value("SELECT count(*) FROM operations"), "0");
  // Both importance bounds are accepted.
  for (const float edge : {0.0F, 1.0F}) {
    RememberRequest r = request("edge", 3);
    r.importance = edge;
    EXPECT_EQ(display(store_->remember(r)), "ok");
  }
}

TEST_F(MemoryStoreTest, RememberBatchIsAllOrNothing) {
  // An empty batch succeeds and returns an empty id list.
  EXPECT_EQ(store_->remember_batch({}).value(), std::vector<std::string>{});
  ASSERT_EQ(display(store_->remember(request("taken", 1, "op-taken"))), "ok");
  ASSERT_EQ(rows(), "1");

  // The third record's operation id is already journalled: its journal insert fails inside
  // the batch's transaction, and none of the three is stored or indexed.
  std::vector<RememberRequest> failing = {request("a", 11, "op-a"), request("b", 12),
                                          request("c", 13, "op-taken")};
  auto failed = store_->remember_batch(failing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError);
  EXPECT_EQ(failed.error().display().rfind(
                "[DATABASE_ERROR] Database error: Failed to insert operation journal in batch: ", 0),
            0U)
      << failed.error().display();
  // After the failed batch, the row count, the journal and the engine's vector count are all
  // unchanged.
  EXPECT_EQ(rows(), "1");
  EXPECT_EQ(journal("op-a"), "<none>");
  EXPECT_EQ(engine_vectors(), 1U);

  std::vector<RememberRequest> good = {request("a", 11, "op-a"), request("b", 12),
                                       request("c", 13, "op-c")};
  // Ids come back in request order. Every record shares one creation time, and each is the nearest
  // hit for its own seed.
  auto ids = store_->remember_batch(good);
  ASSERT_TRUE(ids.has_value()) << ids.error().display();
  ASSERT_EQ(ids->size(), 3U);
  const char* contents[] = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i) {
    const MemoryRecord r = stored((*ids)[i]);
    EXPECT_EQ(r.content, contents[i]);
    EXPECT_EQ(r.status, MemoryStatus::Active);
    EXPECT_EQ(r.created_at_ms, stored((*ids)[0]).created_at_ms);
    EXPECT_EQ(search(random_vector(11 + i, kDims), 1), std::vector<std::string>{(*ids)[i]});
  }
  EXPECT_EQ(raw_->value("SELECT group_concat(state) FROM operations WHERE operation_id IN "
                        "('op-a', 'op-c')"),
            "applied,applied");
}

TEST_F(MemoryStoreTest, UpdateMergesChecksRevisionAndReindexes) {
  RememberRequest r = request("old words", 1);
  r.scope.agent_id = "bot";
  r.kind = MemoryKind::Fact;
  r.metadata = {{"a", std::int64_t{1}}, {"keep", true}};
  r.expires_at_ms = 5'000'000'000'000;
  const std::string id = store_->remember(r).value();
  const MemoryRecord before = stored(id);

  // The update carries expected revision 1, matching the stored revision.
  UpdateRequest u = update_of(id, 1);
  u.scope.agent_id = "somebody-else";  // identifies the caller; never rewrites the record
  u.scope.user_id = "u";
  u.content = "new words";
  u.embedding = random_vector(2, kDims);
  u.kind = MemoryKind::Preference;
  u.importance = 0.9F;
  u.expires_at_ms = std::optional<std::int64_t>{};  // given as none: never expires
  // The metadata merge is by key: "a" is replaced, "b" is added, and "keep", which the update
  // omits, is retained.
  u.metadata = MetadataMap{{"a", std::string("x")}, {"b", std::int64_t{2}}};
  ASSERT_EQ(display(store_->update(u)), "ok");

  const MemoryRecord after = stored(id);
  EXPECT_EQ(after.content, "new words");
  EXPECT_EQ(after.content_hash, content_hash("new words"));
  EXPECT_EQ(after.embedding, random_vector(2, kDims));
  EXPECT_EQ(after.kind, MemoryKind::Preference);
  EXPECT_EQ(after.importance, 0.9F);
  EXPECT_EQ(after.expires_at_ms, std::nullopt);
  EXPECT_EQ(after.metadata, (MetadataMap{{"a", std::string("x")}, {"b", std::int64_t{2}},
                                         {"keep", true}}));
  // The scope, creation time and identity are unchanged, while the revision steps from 1 to 2.
  EXPECT_EQ(after.scope, before.scope);
  EXPECT_EQ(after.revision, 2U);
  EXPECT_EQ(after.created_at_ms, before.created_at_ms);
  EXPECT_GE(after.updated_at_ms, before.updated_at_ms);
  EXPECT_EQ(search(random_vector(2, kDims), 1), std::vector<std::string>{id});

  // The same expected revision again: conflict, nothing changed.
  u.content = "lost words";
  EXPECT_EQ(display(store_->update(u)),
            "[REVISION_CONFLICT] Revision conflict for record " + id +
                ": expected revision 1, current revision 2");
  EXPECT_EQ(stored(id).content, "new words");

  // Only an importance: content, hash and embedding stay, and it is still found.
  UpdateRequest small = update_of(id, 2);
  small.importance = 0.1F;
  ASSERT_EQ(display(store_->update(small)), "ok");
  const MemoryRecord last = stored(id);
  EXPECT_EQ(last.content_hash, after.content_hash);
  EXPECT_EQ(last.kind, MemoryKind::Preference);
  EXPECT_EQ(last.revision, 3U);
  EXPECT_EQ(search(random_vector(2, kDims), 1), std::vector<std::string>{id});
}

// Updates that leave the embedding as it is add no copies of it to the index: a pile of copies
// fills each other's graph links until the memories around them cannot be reached.
TEST_F(MemoryStoreTest, ManyUpdatesOfOneMemoryLeaveEveryOtherMemoryFindable) {
  // Forty memories, then sixty updates of the first one, each made against its current revision,
  // which rises from 1 to 61. The importance stays inside 0.505 to 0.8.
  std::vector<std::string> ids;
  for (std::uint64_t seed = 1; seed <= 40; ++seed) ids.push_back(remember("m", seed));
  for (std::uint64_t revision = 1; revision <= 60; ++revision) {
    UpdateRequest u = update_of(ids.front(), revision);
    u.importance = 0.5F + 0.005F * static_cast<float>(revision);
    ASSERT_EQ(display(store_->update(u)), "ok");
  }
  // Each memory must still be the nearest hit for its own seed.
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    EXPECT_EQ(search(random_vector(seed, kDims), 1), std::vector<std::string>{ids[seed - 1]})
        << seed;
  }
}

TEST_F(MemoryStoreTest, UpdateFailuresChangeNothing) {
  const std::string id = remember("words", 1);
  const std::string forgotten = remember("gone", 2);
  // Forgotten without an operation id, so it adds no journal row.
  ASSERT_EQ(display(store_->forget(scope_, forgotten)), "ok");
  const float nan = std::numeric_limits<float>::quiet_NaN();

  struct Case {
    const char* name;
    std::string id;
    MemoryScope scope;
    std::optional<std::string> content;
    std::size_t dims;
    std::optional<float> importance;
    std::string expected;
  };
  const std::string bad_importance =
      "[INVALID_INPUT] Invalid input parameter: importance must be between 0.0 and 1.0";
  // Validation errors come before the record lookup: the first row fails on the blank id although
  // its other fields are bad too. A missing id, another namespace and a tombstoned record all
  // report NOT_FOUND with the id.
  const Case cases[] = {
      {"blank id first", " ", scope_, "", 3, nan,
       "[INVALID_INPUT] Invalid input parameter: id cannot be empty"},
      {"blank content", id, scope_, " ", 3, nan,
       "[INVALID_INPUT] Invalid input parameter: content cannot be empty"},
      {"short embedding", id, scope_, "ok", 3, nan,
       "[DIMENSION_MISMATCH] Dimension mismatch: expected 8, got 3"},
      {"nan importance", id, scope_, std::nullopt, 8, nan, bad_importance},
      {"unknown id", "nope", scope_, std::nullopt, 8, 0.5F,
       "[NOT_FOUND] Memory record not found: nope"},
      {"other namespace", id, scope_of("t1", "n2"), std::nullopt, 8, 0.5F,
       "[NOT_FOUND] Memory record not found: " + id},
      {"forgotten", forgotten, scope_, std::nullopt, 8, 0.5F,
       "[NOT_FOUND] Memory record not found: " + forgotten},
  };
  for (const Case& c : cases) {
    UpdateRequest u = update_of(c.id, 1);
    u.scope = c.scope;
    u.content = c.content;
    // Assigned in every row. Only the dimension changes, and 8 matches the store.
    u.embedding = random_vector(9, c.dims);
    u.importance = c.importance;
    u.operation_id = std::string("op-") + c.name;
    EXPECT_EQ(display(store_->update(u)), c.expected) << c.name;
  }
  // Every case carried an operation id, yet no row was journalled and the revision is still 1.
  EXPECT_EQ(stored(id).revision, 1U);
  EXPECT_EQ(raw_->value("SELECT count(*) FROM operations"), "0");
}

TEST_F(MemoryStoreTest, UpdateWithARepeatedOperationId) {
  const std::string id = remember("words", 1);
  const std::string other = remember("other", 2);
  UpdateRequest u = update_of(id, 1);
  u.content = "first change";
  u.operation_id = "op-u";
  ASSERT_EQ(display(store_->update(u)), "ok");
  EXPECT_EQ(journal("op-u"), id + "|update|applied|1");

  // Same operation, same record: success without a second write.
  u.expected_revision = 2;
  u.content = "second change";
  ASSERT_EQ(display(store_->update(u)), "ok");
  EXPECT_EQ(stored(id).content, "first change");
  EXPECT_EQ(stored(id).revision, 2U);

  // Same operation id for another record: the journal refuses it and the update rolls back.
  UpdateRequest v = update_of(other, 1);
  v.content = "changed";
  v.operation_id = "op-u";
  auto failed = store_->update(v);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display().rfind(
                "[DATABASE_ERROR] Database error: Failed to record update operation: ", 0),
            0U);
  EXPECT_EQ(stored(other).content, "other");
  EXPECT_EQ(stored(other).revision, 1U);
}

TEST_F(MemoryStoreTest, ForgetTombstonesAndHidesFromSearch) {
  const std::string a = remember("a", 1);
  const std::string b = remember("b", 2);
  const std::string c = remember("c", 3);
  const std::string d = remember("d", 4);

  // Forget keeps the row as a tombstone that get still returns with status Deleted, removes it
  // from vector search, and journals the kind "delete".
  ASSERT_EQ(display(store_->forget(scope_, a, "op-f")), "ok");
  EXPECT_EQ(stored(a).status, MemoryStatus::Deleted);
  EXPECT_FALSE(found(a, random_vector(1, kDims)));
  EXPECT_EQ(journal("op-f"), a + "|delete|applied|1");
  // A repeated operation id fails on the journal and rolls the tombstone back with it.
  auto repeated = store_->forget(scope_, b, "op-f");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(stored(b).status, MemoryStatus::Active);

  // An unknown id in a batch, an empty batch and a single unknown id all succeed without error.
  const std::vector<std::string> batch = {b, c, "never-existed"};
  ASSERT_EQ(display(store_->forget_batch(scope_, batch)), "ok");
  ASSERT_EQ(display(store_->forget_batch(scope_, {})), "ok");
  for (const auto& [id, seed] : {std::pair{b, 2}, std::pair{c, 3}}) {
    EXPECT_EQ(stored(id).status, MemoryStatus::Deleted);
    EXPECT_FALSE(found(id, random_vector(seed, kDims)));
  }
  EXPECT_EQ(display(store_->forget(scope_, "never-existed")), "ok");

  // Forgetting from another scope changes nothing there and hides nothing here.
  ASSERT_EQ(display(store_->forget(scope_of("t1", "n2"), d)), "ok");
  const std::vector<std::string> ids = {d};
  ASSERT_EQ(display(store_->forget_batch(scope_of("t2", "n1"), ids)), "ok");
  EXPECT_EQ(stored(d).status, MemoryStatus::Active);
  EXPECT_EQ(search(random_vector(4, kDims), 1), std::vector<std::string>{d});
  // Only "op-f" was journalled: the rolled-back repeat and the calls without an operation id added
  // nothing.
  EXPECT_EQ(raw_->value("SELECT count(*) FROM operations"), "1");
}

TEST(MemoryStoreOpenTest, CreatesTheDirectoryAndRefusesWhatItCannotUse) {
  TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "store";
  // Missing parent directories are created, along with the database and index.wal.
  auto store = open_store(nested, kDims);
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(std::filesystem::exists(nested / "memory.db"));
  EXPECT_TRUE(std::filesystem::exists(nested / "index.wal"));

  auto config = MemoryConfig::build(dir.path() / "file", kDims, std::string("m")).value();
  { std::ofstream(dir.path() / "file") << "not a store"; }
  auto on_file = MemoryStore::open(config);
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(on_file.error().code, ErrorCode::DatabaseError) << on_file.error().display();

  // A path below a regular file fails earlier, at directory creation, with IO_ERROR and the
  // system's message.
  config.path = dir.path() / "file" / "below";
  auto below_file = MemoryStore::open(config);
  ASSERT_FALSE(below_file.has_value());
  EXPECT_EQ(below_file.error().display(), "[IO_ERROR] I/O error: Failed to create directory " +
                                              config.path.string() + ": Not a directory");
}

TEST(MemoryStoreOpenTest, ReopeningRebuildsTheSameIndex) {
  TempDir dir;
  std::vector<std::string> ids;
  {
    auto store = open_store(dir.path(), kDims);
    for (std::uint64_t i = 0; i < 20; ++i) {
      // Twenty memories alternating between two namespaces. The first one is then forgotten.
      ids.push_back(store->remember(remember_request(scope_of("t", i % 2 == 0 ? "even" : "odd"),
                                                     "memory " + std::to_string(i),
                                                     random_vector(i, kDims)))
                        .value());
    }
    ASSERT_EQ(display(store->forget(scope_of("t", "even"), ids[0])), "ok");
  }
  // Each call reopens the store, records the vector id of every memory, and checks that each live
  // memory is the nearest hit for its own seed. Index 0 is skipped because it was forgotten.
  auto vector_ids = [&] {
    auto store = open_store(dir.path(), kDims);
    auto* adapter = dynamic_cast<IndexAdapter*>(store->index().get());
    std::vector<std::optional<vec::VectorId>> out;
    for (const std::string& id : ids) out.push_back(adapter->vector_id_of(id));
    for (std::uint64_t i = 1; i < ids.size(); ++i) {
      auto hits = store->index()->search(random_vector(i, kDims), 1);
      EXPECT_EQ(hits->front().id, ids[i]);
    }
    return out;
  };
  // Two reopens yield equal vector ids, so rebuilding the index assigns the same id to each
  // memory.
  const auto first = vector_ids();
  EXPECT_EQ(first[0], std::nullopt);  // forgotten: not rebuilt into the index
  EXPECT_EQ(vector_ids(), first);
}

}  // namespace
}  // namespace quarn::ltm
