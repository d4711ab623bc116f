// Many threads on one store: remembers, batches, updates of one shared record, forgets, reads
// and index rebuilds at once. Nothing may be lost: every update lands exactly once (conflicts
// are reported and retried), every remembered memory is stored and findable, every forgotten
// one is gone from search.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ltm/src/lib/memory_store.h"
#include "ltm/tests/repository_test_support.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::open_store;
using test_support::random_vector;
using test_support::remember_request;
using test_support::scope_of;
using test_support::TempDir;

// The vector length used for every embedding and for the store.
constexpr std::uint64_t kDims = 8;

// Content and vector both derive from the seed. The test relies on random_vector(seed) finding
// this memory as the top hit.
RememberRequest request(std::uint64_t seed) {
  return remember_request(scope_of("t", "n"), "memory " + std::to_string(seed),
                          random_vector(seed, kDims));
}

// The record of each write made by a writer thread. The seed rebuilds the query vector, and
// forgotten is set only when forget succeeded.
struct Written {
  std::string id;
  std::uint64_t seed;
  bool forgotten;
};

TEST(StoreConcurrencyTest, ConcurrentWritesLoseNothing) {
  TempDir dir;
  auto store = open_store(dir.path(), kDims);
  ASSERT_NE(store, nullptr);
  const MemoryScope scope = scope_of("t", "n");
  // The one record that all updater threads change.
  const std::string shared = store->remember(request(1)).value();

  constexpr int kWriters = 2;
  constexpr std::uint64_t kRoundsEach = 30;
  constexpr int kUpdaters = 2;
  constexpr int kUpdatesEach = 25;
  // Each writer pushes only into its own inner vector, so no lock is needed.
  std::vector<std::vector<Written>> written(kWriters);
  std::atomic<int> errors{0};
  std::atomic<int> conflicts{0};
  std::atomic<bool> writing{true};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (std::uint64_t i = 0; i < kRoundsEach; ++i) {
          // Seeds step by 10 within a writer and by 1000 between writers, so batch pairs never
          // collide. For writer 1 in round 3 the pair is 2030 and 2031.
          const std::uint64_t seed = 1000 * (w + 1) + 10 * i;
          // Rounds 0, 3, 6 and so on remember a two-record batch; the other rounds remember one
          // record.
          if (i % 3 == 0) {
            std::vector<RememberRequest> batch = {request(seed), request(seed + 1)};
            auto ids = store->remember_batch(batch);
            if (!ids) {
              errors.fetch_add(1);
              continue;
            }
            written[w].push_back({(*ids)[0], seed, false});
            written[w].push_back({(*ids)[1], seed + 1, false});
          } else {
            auto id = store->remember(request(seed));
            if (!id) {
              errors.fetch_add(1);
              continue;
            }
            written[w].push_back({*id, seed, false});
          }
          // Rounds 1, 5, 9 and so on forget the record written last in that round.
          if (i % 4 == 1) {
            Written& victim = written[w].back();
            if (store->forget(scope, victim.id)) {
              victim.forgotten = true;
            } else {
              errors.fetch_add(1);
            }
          }
        }
      });
    }
    // Read-modify-write with the revision check: a conflict is retried with the revision read
    // again; any other error is a failure.
    for (int u = 0; u < kUpdaters; ++u) {
      threads.emplace_back([&] {
        // done advances only on success, so a conflict goes around again and reads the revision
        // afresh.
        for (int done = 0; done < kUpdatesEach;) {
          auto current = store->get(scope, shared);
          // A failed get or a missing shared record ends this updater and counts as an error.
          if (!current || !*current) {
            errors.fetch_add(1);
            return;
          }
          UpdateRequest change;
          change.scope = scope;
          change.id = shared;
          change.expected_revision = (**current).revision;
          // The new importance depends only on done, so retrying a conflict resends the same
          // value.
          change.importance = 0.01F * static_cast<float>(done);
          auto r = store->update(change);
          if (r) {
            ++done;
          } else if (r.error().code == ErrorCode::RevisionConflict) {
            conflicts.fetch_add(1);
          } else {
            errors.fetch_add(1);
            return;
          }
        }
      });
    }
    // The reader searches the index and reads the shared record until the writes stop.
    threads.emplace_back([&] {
      while (writing.load()) {
        if (!store->index()->search(random_vector(1, kDims), 5)) errors.fetch_add(1);
        if (!store->get(scope, shared)) errors.fetch_add(1);
        std::this_thread::yield();
      }
    });
    // The rebuilder rebuilds the index from the database every 2 ms while writes go on.
    threads.emplace_back([&] {
      while (writing.load()) {
        if (!store->rebuild_index()) errors.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    // Stop the reader and the rebuilder once writers and updaters are through.
    for (std::size_t t = 0; t < kWriters + kUpdaters; ++t) threads[t].join();
    writing.store(false);
  }
  EXPECT_EQ(errors.load(), 0);
  // The revision starts at 1 and each successful update adds one: 1 + 2 × 25 = 51.
  EXPECT_EQ(store->get(scope, shared).value()->revision, 1U + kUpdaters * kUpdatesEach);

  for (const auto& list : written) {
    for (const Written& w : list) {
      auto record = store->get(scope, w.id).value();
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->status, w.forgotten ? MemoryStatus::Deleted : MemoryStatus::Active);
      auto hits = store->index()->search(random_vector(w.seed, kDims), 1).value();
      if (w.forgotten) {
        // A forgotten memory may leave the search empty, but it must never be the top hit.
        EXPECT_TRUE(hits.empty() || hits.front().id != w.id) << w.seed;
      } else {
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits.front().id, w.id) << w.seed;
      }
    }
  }
  // Every write that was journalled has been marked applied.
  EXPECT_EQ(store->repository()->pending_operations().value(), std::vector<PendingOperation>{});
}

// Runs a whole index rebuild from the database right after each insert has reached the index,
// before the writer goes on to its next step (setting a remembered row active).
class RebuildAfterInsert final : public test_support::ForwardingIndex {
 public:
  using ForwardingIndex::ForwardingIndex;
  MemoryStore* store = nullptr;

  Result<void> insert_in_scope(std::string_view scope, std::string_view id,
                               std::span<const float> e) override {
    // The rebuild runs only after the inner insert succeeded. A failed insert is returned as it
    // is.
    auto r = inner_->insert_in_scope(scope, id, e);
    return r ? rebuild_now() : r;
  }
  Result<void> insert_batch(std::span<const VectorEntry> entries) override {
    auto r = inner_->insert_batch(entries);
    return r ? rebuild_now() : r;
  }

 private:
  Result<void> rebuild_now() { return store->rebuild_index(); }
};

TEST(StoreConcurrencyTest, ARebuildBetweenIndexingAndActivationKeepsTheMemory) {
  TempDir dir;
  auto opened = open_store(dir.path(), kDims);
  ASSERT_NE(opened, nullptr);
  // The wrapper forwards to the opened store's own index. The new store shares that store's config
  // and repository.
  auto index = std::make_shared<RebuildAfterInsert>(opened->index());
  MemoryStore store(opened->config(), opened->repository(), index);
  index->store = &store;

  const std::string one = store.remember(request(1)).value();
  std::vector<RememberRequest> batch = {request(2), request(3)};
  const std::vector<std::string> two = store.remember_batch(batch).value();
  const std::pair<std::string, std::uint64_t> expected[] = {{one, 1}, {two[0], 2}, {two[1], 3}};
  // Each memory must still be found after a rebuild that ran before the memory was made active.
  for (const auto& [id, seed] : expected) {
    auto hits = store.index()->search(random_vector(seed, kDims), 1).value();
    ASSERT_EQ(hits.size(), 1U) << seed;
    EXPECT_EQ(hits.front().id, id) << seed;
  }
}

}  // namespace
}  // namespace quarn::ltm
