// Rebuilds of the IndexAdapter while other threads search and write: a search never maps a
// vector id of one state through the maps of another, and writes that land while a rebuild
// runs are in the rebuilt index.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ltm/src/index_adapter/index_adapter.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::random_vector;

constexpr std::uint64_t kDims = 16;

std::shared_ptr<IndexAdapter> in_memory_adapter() {
  auto adapter = IndexAdapter::open(kDims, vec::Metric::Cosine, std::nullopt);
  EXPECT_TRUE(adapter.has_value());
  return *adapter;
}

MemoryRecord record_for(std::uint64_t n, const std::string& prefix = "m") {
  MemoryRecord r;
  r.id = prefix + std::to_string(n);
  r.embedding = random_vector(n, kDims);
  return r;
}

// The first hit for each query vector, or the error text.
std::string top_hit(IndexAdapter& adapter, const std::vector<float>& query) {
  auto hits = adapter.search(query, 3);
  if (!hits) return hits.error().display();
  return hits->empty() ? "<none>" : hits->front().id;
}

TEST(IndexAdapterRebuildTest, SearchDuringRebuildSeesOneWholeState) {
  // Both record lists hold memory m_i with vector i; they differ only in order, so vector id
  // j means another memory in each. A search that took its engine hits from one state and its
  // memory ids from the other would name a memory whose vector is not the query's.
  constexpr std::uint64_t kRecords = 200;
  std::vector<MemoryRecord> forward;
  for (std::uint64_t i = 0; i < kRecords; ++i) forward.push_back(record_for(i));
  const std::vector<MemoryRecord> backward(forward.rbegin(), forward.rend());

  auto adapter = in_memory_adapter();
  ASSERT_EQ(display(adapter->rebuild_from(forward)), "ok");

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::jthread> searchers;
  for (int t = 0; t < 2; ++t) {
    searchers.emplace_back([&, t] {
      for (std::uint64_t n = t; !done.load(); n = (n + 7) % kRecords) {
        if (top_hit(*adapter, forward[n].embedding) != forward[n].id) wrong.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(display(adapter->rebuild_from(round % 2 == 0 ? backward : forward)), "ok");
  }
  done.store(true);
  searchers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(IndexAdapterRebuildTest, WritesWhileTheRecordsAreReadAreKept) {
  auto adapter = in_memory_adapter();
  for (std::uint64_t i = 0; i < 4; ++i) {
    ASSERT_EQ(display(adapter->insert(record_for(i).id, record_for(i).embedding)), "ok");
  }
  ASSERT_EQ(display(adapter->delete_("m3")), "ok");  // before the rebuild: forgotten by it

  // The loader runs after the rebuild has started to note writes; everything it does here
  // stands for writes landing between the database read and the swap.
  auto rebuilt = adapter->rebuild([&]() -> Result<std::vector<MemoryRecord>> {
    EXPECT_EQ(display(adapter->insert("m10", record_for(10).embedding)), "ok");
    EXPECT_EQ(display(adapter->delete_("m1")), "ok");
    EXPECT_EQ(display(adapter->delete_("m2")), "ok");
    EXPECT_EQ(display(adapter->insert("m2", record_for(2).embedding)), "ok");
    const std::vector<VectorEntry> batch = {{"m11", record_for(11).embedding}};
    EXPECT_EQ(display(adapter->insert_batch(batch)), "ok");
    EXPECT_EQ(display(adapter->delete_("m11")), "ok");
    return std::vector<MemoryRecord>{record_for(0), record_for(1), record_for(2), record_for(3)};
  });
  ASSERT_EQ(display(rebuilt), "ok");

  struct Case {
    std::uint64_t n;
    const char* expected;
  };
  const Case cases[] = {
      {0, "m0"},  // in the records, untouched
      {1, nullptr},  // deleted during the rebuild
      {2, "m2"},  // deleted, then inserted again during the rebuild
      {3, "m3"},  // deleted before the rebuild, which forgets that
      {10, "m10"},  // inserted during the rebuild, absent from the records
      {11, nullptr},  // inserted by batch, then deleted, during the rebuild
  };
  for (const Case& c : cases) {
    auto hits = adapter->search(record_for(c.n).embedding, 10);
    ASSERT_TRUE(hits.has_value());
    bool found = false;
    for (const VectorHit& hit : *hits) found = found || hit.id == record_for(c.n).id;
    EXPECT_EQ(found, c.expected != nullptr) << "m" << c.n;
    if (c.expected != nullptr) {
      EXPECT_EQ(hits->front().id, c.expected);
    }
  }
  // The late insert got the next vector id of the rebuilt state.
  EXPECT_EQ(adapter->vector_id_of("m10"), 5U);
}

TEST(IndexAdapterRebuildTest, WritesRacingRebuildsAreNeverLost) {
  // Writers act as the store does: record first in the "database", then insert into the
  // index. Rebuilds read the database as it is when they load.
  std::mutex db_mutex;
  std::vector<MemoryRecord> db;  // guarded by db_mutex
  for (std::uint64_t i = 0; i < 100; ++i) db.push_back(record_for(i));
  auto adapter = in_memory_adapter();
  ASSERT_EQ(display(adapter->rebuild_from(db)), "ok");

  // Writers write a little at a time while rebuilds run back to back, so writes land in every
  // phase of a rebuild: before its read, during its build, around its swap.
  constexpr int kWriters = 2;
  constexpr std::uint64_t kWritesEach = 150;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> failures{0};
  std::vector<std::jthread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (std::uint64_t i = 0; i < kWritesEach; ++i) {
        const MemoryRecord r = record_for(100000 * (w + 1) + i);
        {
          std::lock_guard lock(db_mutex);
          db.push_back(r);
        }
        if (i % 2 == 0) {
          if (!adapter->insert(r.id, r.embedding)) failures.fetch_add(1);
        } else {
          const std::vector<VectorEntry> one = {{r.id, r.embedding}};
          if (!adapter->insert_batch(one)) failures.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      writers_left.fetch_sub(1);
    });
  }
  const RecordLoader load = [&]() -> Result<std::vector<MemoryRecord>> {
    std::lock_guard lock(db_mutex);
    return db;
  };
  for (int rebuilds = 0; writers_left.load() > 0 || rebuilds < 3; ++rebuilds) {
    ASSERT_EQ(display(adapter->rebuild(load)), "ok");
  }
  writers.clear();
  EXPECT_EQ(failures.load(), 0);

  std::vector<std::string> missing;
  for (const MemoryRecord& r : db) {
    if (top_hit(*adapter, r.embedding) != r.id) missing.push_back(r.id);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace quarn::ltm
