// MemoryStore maintenance on real directories: the health report and what makes it unhealthy,
// backups (opened again as stores, over old files, into missing parents, during writes, and
// the targets that must fail), and the purge of deleted and expired rows batch by batch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ltm/src/index_adapter/index_adapter.h"
#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::open_store;
using test_support::random_vector;
using test_support::remember_request;
using test_support::scope_of;
using test_support::TempDir;

constexpr std::size_t kDims = 16;

// Returns 0 when stat fails, so a missing WAL reads as size 0.
std::uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

RememberRequest request_for(const MemoryScope& scope, const std::string& content,
                            std::uint64_t seed) {
  return remember_request(scope, content, random_vector(seed, kDims));
}

class StoreMaintenanceTest : public test_support::StoreFixture<kDims> {
 protected:
  // A failed health call records a test failure and returns a default StoreHealth so the test can
  // go on.
  StoreHealth health() {
    auto h = store_->health();
    EXPECT_TRUE(h.has_value()) << display(h);
    return h ? *h : StoreHealth{};
  }

  // The reference form of dynamic_cast throws std::bad_cast if the index is not an IndexAdapter.
  IndexAdapter& adapter() { return dynamic_cast<IndexAdapter&>(*store_->index()); }

  const MemoryScope scope_ = scope_of("acme", "notes");
};

// ---- health ----

TEST_F(StoreMaintenanceTest, HealthCountsFollowTheDatabaseAndSizesFollowTheFiles) {
  const std::filesystem::path db = store_dir() / "memory.db";
  const std::filesystem::path wal = store_dir() / "memory.db-wal";
  StoreHealth fresh = health();
  // The lines below show the fields: the first count is active records and the second is
  // tombstoned. The file sizes follow the files themselves. The last two fields are is_healthy and
  // index_rebuild_required.
  EXPECT_EQ(fresh, (StoreHealth{0, 0, 0, size_on_disk(db), size_on_disk(wal), true, false}));
  EXPECT_GT(fresh.db_size_bytes, 0U);

  RememberRequest request = request_for(scope_, "likes green tea", 1);
  request.operation_id = "op-1";
  const std::string id = remember(std::move(request));
  EXPECT_EQ(health(), (StoreHealth{1, 0, 0, size_on_disk(db), size_on_disk(wal), true, false}));

  ASSERT_TRUE(store_->forget(scope_, id).has_value());
  // Forgetting moves the record from the active count to the tombstoned count.
  EXPECT_EQ(health(), (StoreHealth{0, 1, 0, size_on_disk(db), size_on_disk(wal), true, false}));
  EXPECT_GT(size_on_disk(wal), 0U);  // the writes sit in the WAL until a checkpoint
}

// A store whose engine log cannot be written: every index insert fails while the database
// write succeeds, which is exactly the state health must call unhealthy.
TEST(StoreHealthTest, IndexInsertFailureIsUnhealthyUntilRebuild) {
  // Writes to /dev/full fail with no space left, so the test skips where it cannot be opened for
  // writing.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "needs /dev/full";
  const TempDir temp;
  const std::filesystem::path& dir = temp.path();
  // The index log path points at /dev/full, so every write to the log fails.
  std::filesystem::create_symlink("/dev/full", dir / "index.wal");
  {
    // The store is built by hand rather than with open_store, so that the test keeps its own
    // pointer to the adapter.
    auto config = MemoryConfig::build(dir, kDims, std::string("test-model"));
    ASSERT_TRUE(config.has_value());
    auto repository = MemoryRepository::open(dir / "memory.db");
    ASSERT_TRUE(repository.has_value()) << display(repository);
    auto index = IndexAdapter::open(kDims, vec::Metric::Cosine, dir);
    ASSERT_TRUE(index.has_value()) << display(index);
    std::shared_ptr<IndexAdapter> adapter = *index;
    MemoryStore store(*config, std::move(*repository), adapter);
    const MemoryScope scope = scope_of("acme", "notes");
    auto health_of = [&store] {
      auto h = store.health();
      EXPECT_TRUE(h.has_value()) << display(h);
      // A failed health call reads as (false, false), which never matches the expected pairs.
      return h ? std::pair(h->is_healthy, h->index_rebuild_required) : std::pair(false, false);
    };
    auto finds = [&adapter](const std::string& id, std::uint64_t seed) {
      auto hits = adapter->search(random_vector(seed, kDims), 1);
      return hits && !hits->empty() && hits->front().id == id;
    };
    EXPECT_EQ(health_of(), std::pair(true, false));

    auto failed = store.remember(request_for(scope, "lost in the log", 7));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError) << display(failed);
    // The error carries the index's failure text inside a DatabaseError.
    EXPECT_NE(display(failed).find("QuarnIndex insert failed: "), std::string::npos);
    EXPECT_EQ(health_of(), std::pair(false, true));

    // The row was stored before the index refused it; a rebuild from the database brings the
    // vector back and the index into a state that holds everything it was given.
    auto stored = store.repository()->unjournalled_pending_memories();
    ASSERT_TRUE(stored.has_value() && stored->size() == 1) << display(stored);
    ASSERT_TRUE(store.rebuild_index().has_value());
    EXPECT_EQ(health_of(), std::pair(true, false));
    EXPECT_TRUE(finds(stored->front().id, 7));

    // The rebuilt engine lives in memory: writes succeed and health stays good.
    auto id = store.remember(request_for(scope, "kept", 8));
    ASSERT_TRUE(id.has_value()) << display(id);
    EXPECT_EQ(health_of(), std::pair(true, false));
    EXPECT_TRUE(finds(*id, 8));
  }
}

// ---- backup ----

TEST_F(StoreMaintenanceTest, BackupOpensAsTheSameStore) {
  // Even seeds go to scope_ and odd ones to other, so ids[3] belongs to other.
  const MemoryScope other = scope_of("acme", "travel");
  std::vector<std::string> ids;
  const char* contents[] = {"likes green tea", "prefers window seats", "tea at five",
                            "allergic to peanuts", "flies economy"};
  for (std::uint64_t i = 0; i < 5; ++i) {
    RememberRequest request = request_for(i % 2 == 0 ? scope_ : other, contents[i], i + 1);
    request.metadata = {{"n", static_cast<std::int64_t>(i)}};
    ids.push_back(remember(std::move(request)));
  }
  ASSERT_TRUE(store_->forget(other, ids[3]).has_value());

  ASSERT_TRUE(store_->backup(root() / "copy").has_value());
  auto copy = open_store(root() / "copy", kDims);
  ASSERT_NE(copy, nullptr);

  for (const std::string& id : ids) {
    // Each id is read under both scopes, so the copy must also agree on which reads find nothing.
    for (const MemoryScope& scope : {scope_, other}) {
      auto original = store_->get(scope, id);
      auto copied = copy->get(scope, id);
      ASSERT_TRUE(original.has_value() && copied.has_value());
      EXPECT_EQ(*original, *copied) << id;
    }
  }

  struct Case {
    MemoryScope scope;
    std::uint64_t seed;
    std::optional<std::string> text;
  };
  // Recalls run with and without query text, in both scopes.
  const Case cases[] = {{scope_, 1, std::nullopt}, {scope_, 3, "tea"}, {other, 2, "seats"},
                        {other, 4, std::nullopt}};
  for (const Case& c : cases) {
    RecallQuery query;
    query.scope = c.scope;
    query.query_embedding = random_vector(c.seed, kDims);
    query.query_text = c.text;
    query.limit = 5;
    auto expected = store_->recall(query);
    auto actual = copy->recall(query);
    ASSERT_TRUE(expected.has_value() && actual.has_value());
    ASSERT_EQ(actual->size(), expected->size()) << c.seed;
    for (std::size_t i = 0; i < expected->size(); ++i) {
      EXPECT_EQ((*actual)[i].record.id, (*expected)[i].record.id) << c.seed << " #" << i;
      // Scores are compared within 1e-4, while the raw index hits below must match exactly.
      EXPECT_NEAR((*actual)[i].score, (*expected)[i].score, 1e-4) << c.seed << " #" << i;
    }
    auto expected_hits = store_->index()->search(query.query_embedding, 5);
    auto actual_hits = copy->index()->search(query.query_embedding, 5);
    ASSERT_TRUE(expected_hits.has_value() && actual_hits.has_value());
    EXPECT_EQ(*actual_hits, *expected_hits) << c.seed;
  }
}

// Targets that already hold files, or none of their parents: the copy replaces what was there
// and opens with exactly the store's records.
TEST_F(StoreMaintenanceTest, BackupReplacesOldFilesAndCreatesParents) {
  // This record exists before any target is prepared, so every copy must hold it.
  const std::string kept = remember(request_for(scope_, "the store's memory", 1));

  // The files of another store that stopped without a checkpoint: its records are still in
  // its WAL, which SQLite would replay over a copy that kept its name.
  auto stale_files = [this](const std::filesystem::path& target) {
    std::shared_ptr<MemoryStore> old = open_store(root() / "old", kDims);
    ASSERT_NE(old, nullptr);
    for (std::uint64_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(old->remember(request_for(scope_, "stale " + std::to_string(i), 50 + i))
                      .has_value());
    }
    std::filesystem::create_directories(target);
    for (const char* name : {"memory.db", "memory.db-wal"}) {
      // A non-empty WAL shows that the old store's records are still sitting in it.
      ASSERT_GT(size_on_disk(root() / "old" / name), 0U) << name;
      std::filesystem::copy_file(root() / "old" / name, target / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  };
  struct Case {
    const char* name;
    std::filesystem::path target;
    std::function<void(const std::filesystem::path&)> prepare;
  };
  const Case cases[] = {
      {"missing parents", root() / "a" / "b" / "c", [](const auto&) {}},
      {"earlier backup", root() / "again",
       [this](const auto& target) { ASSERT_TRUE(store_->backup(target).has_value()); }},
      {"crashed store's files", root() / "crashed", stale_files},
      {"foreign memory.db", root() / "foreign",
       [](const auto& target) {
         std::filesystem::create_directories(target);
         std::ofstream(target / "memory.db") << "not a database";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(c.target);
    // This record is written after the target was prepared, so it only reaches the copy if the
    // backup replaced what was there.
    const std::string later = remember(request_for(scope_, std::string("after ") + c.name, 9));
    auto done = store_->backup(c.target);
    ASSERT_TRUE(done.has_value()) << display(done);

    auto copy = open_store(c.target, kDims);
    ASSERT_NE(copy, nullptr);
    auto copied = copy->health();
    auto original = store_->health();
    ASSERT_TRUE(copied.has_value() && original.has_value());
    // The copy must hold exactly the store's active count, with none of the stale or foreign
    // records added.
    EXPECT_EQ(copied->total_active_records, original->total_active_records);
    for (const std::string& id : {kept, later}) {
      auto record = copy->get(scope_, id);
      ASSERT_TRUE(record.has_value());
      EXPECT_TRUE(record->has_value()) << id;
    }
  }
}

TEST_F(StoreMaintenanceTest, BackupFailuresNameTheirStep) {
  const std::string id = remember(request_for(scope_, "must survive", 1));
  // A plain file, used both as a parent and as a target.
  std::ofstream(root() / "plain-file") << "x";
  // memory.db is a directory with something inside it, so the target's db file cannot be cleared.
  std::filesystem::create_directories(root() / "busy" / "memory.db" / "inside");

  struct Case {
    const char* name;
    std::filesystem::path target;
    std::string expected_prefix;
  };
  // Each case names the step that must fail. A file as the target fails inside the database copy
  // and is reported as a database error, not an I/O error.
  const Case cases[] = {
      {"parent is a file", root() / "plain-file" / "copy",
       "[IO_ERROR] I/O error: Failed to create backup target directory: "},
      {"memory.db is a non-empty directory", root() / "busy",
       "[IO_ERROR] I/O error: Failed to clear target db file: "},
      {"target is a file", root() / "plain-file", "[DATABASE_ERROR] "},
      {"the store's own directory", store_dir(),
       "[INVALID_INPUT] Invalid input parameter: backup target cannot be the store directory"},
      {"the store's directory by another name", store_dir() / ".." / "store",
       "[INVALID_INPUT] Invalid input parameter: backup target cannot be the store directory"},
      {"not UTF-8", root() / "bad-\xff", "[INVALID_INPUT] Invalid input parameter: invalid target backup path"},
  };
  for (const Case& c : cases) {
    auto r = store_->backup(c.target);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Only the prefix is compared, since the rest of the message can hold text from the operating
    // system.
    EXPECT_EQ(r.error().display().substr(0, c.expected_prefix.size()), c.expected_prefix)
        << c.name << ": " << r.error().display();
  }

  // Refusing its own directory left the store whole, also across a reopen.
  const std::string later = remember(request_for(scope_, "written after", 2));
  store_.reset();
  store_ = open_store(store_dir(), kDims);
  ASSERT_NE(store_, nullptr);
  for (const std::string& each : {id, later}) {
    auto record = store_->get(scope_, each);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->has_value()) << each;
  }
}

// Writers keep remembering while backups are taken. Every id whose remember had returned
// before a backup began is in that copy, active; the copy opens with no journal row left.
TEST_F(StoreMaintenanceTest, BackupDuringWritesHoldsEveryAcknowledgedMemory) {
  constexpr int kWriters = 3;
  constexpr int kPerWriter = 80;
  std::mutex acknowledged_mutex;
  // Holds only ids whose remember call had already returned.
  std::vector<std::pair<MemoryScope, std::string>> acknowledged;  // guarded by the mutex
  // Lets the main thread poll progress without taking the mutex.
  std::atomic<std::size_t> acknowledged_count{0};
  std::atomic<int> writers_running{kWriters};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const MemoryScope scope = scope_of("acme", "writer-" + std::to_string(w));
      for (int i = 0; i < kPerWriter; ++i) {
        const std::uint64_t seed = 1000 * (w + 1) + i;
        RememberRequest request = request_for(scope, "note " + std::to_string(seed), seed);
        // Half of the writes carry an operation id, so the copies must show no pending journal
        // rows.
        if (i % 2 == 0) request.operation_id = "op-" + std::to_string(seed);
        auto id = store_->remember(std::move(request));
        EXPECT_TRUE(id.has_value()) << display(id);
        if (!id) break;
        std::lock_guard lock(acknowledged_mutex);
        acknowledged.emplace_back(scope, *id);
        acknowledged_count.store(acknowledged.size());
      }
      writers_running.fetch_sub(1);
    });
  }

  struct Taken {
    std::filesystem::path target;
    std::vector<std::pair<MemoryScope, std::string>> before;
  };
  std::vector<Taken> taken;
  // 3 writers × 80 records gives 240 in all. The wait also ends if every writer has stopped, for
  // example after a failed remember.
  for (std::size_t threshold : {std::size_t{10}, std::size_t{90}, std::size_t{170}}) {
    while (acknowledged_count.load() < threshold && writers_running.load() > 0) {
      std::this_thread::yield();
    }
    Taken t{root() / ("copy-" + std::to_string(threshold)), {}};
    {
      std::lock_guard lock(acknowledged_mutex);
      // The snapshot is taken under the lock before the backup starts, so every id in it had been
      // acknowledged by then.
      t.before = acknowledged;
    }
    auto done = store_->backup(t.target);
    EXPECT_TRUE(done.has_value()) << display(done);
    if (done) taken.push_back(std::move(t));
  }
  for (std::thread& writer : writers) writer.join();
  // Stops here if any writer recorded a failure.
  ASSERT_FALSE(HasFailure());

  for (const Taken& t : taken) {
    SCOPED_TRACE(t.target.filename().string());
    auto copy = open_store(t.target, kDims);
    ASSERT_NE(copy, nullptr);
    auto health = copy->health();
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->pending_operations_count, 0U);
    // At least, not equal, since writes made after the snapshot may also have reached the copy.
    EXPECT_GE(health->total_active_records, t.before.size());
    for (const auto& [scope, id] : t.before) {
      auto record = copy->get(scope, id);
      ASSERT_TRUE(record.has_value() && record->has_value()) << id;
      EXPECT_EQ((*record)->status, MemoryStatus::Active) << id;
    }
  }
}

// ---- vacuum ----

// Two forgotten records and one active record past its expiry go batch by batch; the live one
// stays. After each call the index holds exactly the rows that are still active.
TEST_F(StoreMaintenanceTest, VacuumPurgesDeletedAndExpiredRowsInBatches) {
  const std::string live = remember(request_for(scope_, "stays", 1));
  std::vector<std::string> doomed;
  for (std::uint64_t seed : {2, 3}) {
    doomed.push_back(remember(request_for(scope_, "forgotten", seed)));
    ASSERT_TRUE(store_->forget(scope_, doomed.back()).has_value());
  }
  RememberRequest expiring = request_for(scope_, "expired", 4);
  // Already expired by one second, yet still active.
  expiring.expires_at_ms = now_ms() - 1000;
  doomed.push_back(remember(std::move(expiring)));

  // A vector must be in the index exactly when its row still exists and is active.
  auto index_matches_database = [this](const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
      auto record = store_->repository()->get_memory_by_id(id);
      ASSERT_TRUE(record.has_value());
      const bool active = record->has_value() && (*record)->status == MemoryStatus::Active;
      EXPECT_EQ(adapter().vector_id_of(id).has_value(), active) << id;
    }
  };

  struct Step {
    std::uint64_t batch;
    std::uint64_t removed;
    std::uint64_t doomed_left;
  };
  // Each step gives the batch limit, the rows that call should remove, and the doomed rows still
  // stored. Limit 0 removes nothing. Two calls at limit 1 remove one each. Limit 5 takes the last
  // one, and a further call finds nothing.
  const Step steps[] = {{0, 0, 3}, {1, 1, 2}, {1, 1, 1}, {5, 1, 0}, {5, 0, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE("batch " + std::to_string(step.batch) + ", left " +
                 std::to_string(step.doomed_left));
    auto removed = store_->vacuum_tombstones(step.batch);
    ASSERT_TRUE(removed.has_value()) << display(removed);
    EXPECT_EQ(*removed, step.removed);
    std::uint64_t left = 0;
    for (const std::string& id : doomed) {
      auto record = store_->repository()->get_memory_by_id(id);
      ASSERT_TRUE(record.has_value());
      if (record->has_value()) ++left;
    }
    EXPECT_EQ(left, step.doomed_left);
    if (step.removed > 0) index_matches_database(doomed);
    auto live_record = store_->get(scope_, live);
    ASSERT_TRUE(live_record.has_value() && live_record->has_value());
    // The live record keeps its vector after every call.
    EXPECT_TRUE(adapter().vector_id_of(live).has_value());
  }
  const StoreHealth after = health();
  // Only the live record is left, and no tombstones remain.
  EXPECT_EQ(after.total_active_records, 1U);
  EXPECT_EQ(after.total_tombstoned_records, 0U);
}

}  // namespace
}  // namespace quarn::ltm
