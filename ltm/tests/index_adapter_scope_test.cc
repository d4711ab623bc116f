// Scoped search of IndexAdapter: members of a tenant and namespace come from scoped inserts,
// scoped batch entries, rebuilds (from the records' scopes) and inserts logged while a rebuild
// runs; a scoped search sees its own members only, still without tombstones or repeats.
#include "ltm/src/index_adapter/index_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "ltm/src/lib/scope_key.h"
#include "ltm/tests/store_test_support.h"

namespace quarn::ltm {
namespace {

using test_support::display;
using test_support::scope_of;

constexpr std::uint64_t kDims = 4;

std::vector<float> at_angle(double angle) {
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0F, 0.0F};
}

std::shared_ptr<IndexAdapter> in_memory_adapter() {
  auto adapter = IndexAdapter::open(kDims, vec::Metric::Cosine, std::nullopt);
  EXPECT_TRUE(adapter.has_value());
  return *adapter;
}

std::vector<std::string> ids_of(const Result<std::vector<VectorHit>>& hits) {
  if (!hits) return {hits.error().display()};
  std::vector<std::string> out;
  for (const VectorHit& hit : *hits) out.push_back(hit.id);
  return out;
}

const std::string kA = scope_key(scope_of("a", "ns"));
const std::string kB = scope_key(scope_of("b", "ns"));

TEST(ScopeKeyTest, DistinctPairsDistinctKeys) {
  EXPECT_NE(scope_key(scope_of("ab", "c")), scope_key(scope_of("a", "bc")));
  EXPECT_NE(scope_key(scope_of("1:a", "b")), scope_key(scope_of("1", ":ab")));
  EXPECT_EQ(scope_key(MemoryScope{"a", "b", "agent", "user"}), scope_key(scope_of("a", "b")));
}

TEST(IndexAdapterScopeTest, SearchSeesOnlyTheScopesMembers) {
  auto adapter = in_memory_adapter();
  // B's members sit right on the query; A's lie further out.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(display(adapter->insert_in_scope(kB, "b" + std::to_string(i), at_angle(0.001 * i))), "ok");
  }
  const std::vector<float> a0 = at_angle(0.5), a1 = at_angle(0.6), a2 = at_angle(0.7);
  const VectorEntry batch[] = {{"a1", a1, kA}, {"a2", a2, kA}, {"x", a0, ""}};
  ASSERT_EQ(display(adapter->insert_in_scope(kA, "a0", a0)), "ok");
  ASSERT_EQ(display(adapter->insert_batch(batch)), "ok");
  ASSERT_EQ(display(adapter->insert("y", a0)), "ok");  // unscoped: in no scope

  const std::vector<float> query = at_angle(0.0);
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, query, 5)), (std::vector<std::string>{"a0", "a1", "a2"}));
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, query, 2)), (std::vector<std::string>{"a0", "a1"}));
  EXPECT_EQ(ids_of(adapter->search_in_scope(kB, query, 2)), (std::vector<std::string>{"b0", "b1"}));
  EXPECT_TRUE(adapter->search_in_scope(scope_key(scope_of("c", "ns")), query, 5)->empty());
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, std::vector<float>{1, 0}, 5)),
            std::vector<std::string>{"[DIMENSION_MISMATCH] Dimension mismatch: expected 4, got 2"});

  // Tombstones are skipped; a second vector of a member counts once, at its nearest place.
  ASSERT_EQ(display(adapter->delete_("a0")), "ok");
  ASSERT_EQ(display(adapter->insert_in_scope(kA, "a2", at_angle(0.55))), "ok");
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, query, 5)), (std::vector<std::string>{"a2", "a1"}));
}

TEST(IndexAdapterScopeTest, RebuildTakesScopesFromRecordsAndKeepsLoggedInserts) {
  auto adapter = in_memory_adapter();
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 6; ++i) {
    MemoryRecord r;
    r.id = "r" + std::to_string(i);
    r.scope = scope_of(i % 2 == 0 ? "a" : "b", "ns");
    r.embedding = at_angle(0.1 * i);
    records.push_back(std::move(r));
  }
  // A write that lands while the rebuild reads its records reaches the rebuilt scopes too.
  auto rebuilt = adapter->rebuild([&]() -> Result<std::vector<MemoryRecord>> {
    EXPECT_EQ(display(adapter->insert_in_scope(kB, "late", at_angle(0.0))), "ok");
    return records;
  });
  ASSERT_EQ(display(rebuilt), "ok");
  const std::vector<float> query = at_angle(0.0);
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, query, 10)), (std::vector<std::string>{"r0", "r2", "r4"}));
  EXPECT_EQ(ids_of(adapter->search_in_scope(kB, query, 10)),
            (std::vector<std::string>{"late", "r1", "r3", "r5"}));

  // A second rebuild replaces the scopes: members not given again are gone.
  records.resize(2);
  ASSERT_EQ(display(adapter->rebuild_from(records)), "ok");
  EXPECT_EQ(ids_of(adapter->search_in_scope(kA, query, 10)), std::vector<std::string>{"r0"});
  EXPECT_EQ(ids_of(adapter->search_in_scope(kB, query, 10)), std::vector<std::string>{"r1"});
}

TEST(IndexAdapterScopeTest, ScopedSearchDuringRebuildsAndInsertsStaysInScope) {
  auto adapter = in_memory_adapter();
  std::vector<MemoryRecord> records;
  for (int i = 0; i < 200; ++i) {
    MemoryRecord r;
    r.id = (i % 2 == 0 ? "a" : "b") + std::to_string(i);
    r.scope = scope_of(i % 2 == 0 ? "a" : "b", "ns");
    r.embedding = at_angle(0.01 * i);
    records.push_back(std::move(r));
  }
  ASSERT_EQ(display(adapter->rebuild_from(records)), "ok");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 0; round < 20; ++round) {
      // Renumbers every vector id, so a search mixing states would map ids across scopes.
      std::rotate(records.begin(), records.begin() + 1, records.end());
      EXPECT_EQ(display(adapter->rebuild_from(records)), "ok");
      EXPECT_EQ(display(adapter->insert_in_scope(kB, "b-late" + std::to_string(round), at_angle(0.0))), "ok");
    }
    stop = true;
  });
  std::size_t searches = 0;
  while (!stop || searches == 0) {
    auto hits = adapter->search_in_scope(kA, at_angle(0.0), 20);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 20U);
    for (const VectorHit& hit : *hits) ASSERT_EQ(hit.id[0], 'a') << hit.id;
    ++searches;
  }
  writer.join();
}

}  // namespace
}  // namespace quarn::ltm
