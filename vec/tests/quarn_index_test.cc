// QuarnIndex in memory: id assignment, batches, dimension checks, metadata filters, merged
// search order, non-finite input, and concurrent inserts and searches.
#include "vec/src/concurrent/quarn_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vec/src/concurrent/shard_set.h"

namespace quarn::vec {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Passing no log path and no directory keeps the index purely in memory. Each call gives a fresh
// index with its own id counter.
std::unique_ptr<QuarnIndex> open_index(std::uint64_t dims, Metric metric = Metric::L2) {
  auto index = QuarnIndex::open(dims, metric, std::nullopt, std::nullopt);
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

// Keeps the hits' order, so comparing against an expected list checks the ranking as well as which
// ids came back.
std::vector<VectorId> ids_of(const std::vector<SearchHit>& hits) {
  std::vector<VectorId> ids;
  for (const SearchHit& h : hits) ids.push_back(h.id);
  return ids;
}

TEST(QuarnIndex, AutomaticIdsStartAtOneAndBatchesTakeTheNext) {
  auto index = open_index(2);
  EXPECT_EQ(index->insert(std::vector<float>{1, 2}, {}), 1u);
  EXPECT_EQ(index->insert(std::vector<float>{3, 4}, {}), 2u);
  auto other = open_index(2);
  const std::vector<std::vector<float>> batch{{1, 1}, {2, 2}, {3, 3}};
  // The second index starts again at 1 even though the first has already issued 1 and 2, because
  // counters are per index. An empty batch returns an empty list and leaves len unchanged.
  EXPECT_EQ(other->insert_batch(batch, nullptr), (std::vector<VectorId>{1, 2, 3}));
  EXPECT_EQ(other->insert_batch({}, nullptr), std::vector<VectorId>{});
  EXPECT_EQ(other->len(), 3u);
  EXPECT_EQ(index->len(), 2u);
}

TEST(QuarnIndex, WrongLengthsAreRejected) {
  auto index = open_index(3);
  const auto mismatch = [](const auto& result) {
    return !result.has_value() && result.error().to_string() == "Dimension mismatch";
  };
  // A single insert consumes no id.
  EXPECT_TRUE(mismatch(index->insert(std::vector<float>{1, 2}, {})));
  // The rejected insert_with_id with id 9 does not record that id either. The next automatic
  // insert still receives 1.
  EXPECT_TRUE(mismatch(index->insert_with_id(9, std::vector<float>{1, 2, 3, 4})));
  EXPECT_EQ(index->insert(std::vector<float>{1, 2, 3}, {}), 1u);
  // A batch consumes its ids and inserts nothing, not even the well-formed vectors.
  const std::vector<std::vector<float>> batch{{1, 1, 1}, {2, 2}, {3, 3, 3}};
  const std::vector<IndexMetadata> metadata(3, IndexMetadata{{"k", "v"}});
  // The first and third vectors have the right length and carry k=v metadata. The empty filtered
  // search below proves they were not stored.
  EXPECT_TRUE(mismatch(index->insert_batch(batch, &metadata)));
  EXPECT_EQ(index->len(), 1u);
  // The failed batch of three consumed ids 2, 3 and 4, so the next automatic id is 5.
  EXPECT_EQ(index->insert(std::vector<float>{0, 0, 0}, {}), 5u);
  const IndexFilter k_is_v{FilterEq{"k", "v"}};
  EXPECT_EQ(index->search(std::vector<float>{1, 1, 1}, 10, &k_is_v)->size(), 0u);
  // Queries are checked even when the index is empty.
  auto empty = open_index(3);
  // Even an empty index validates the query's length before concluding that there is nothing to
  // return.
  EXPECT_TRUE(mismatch(empty->search(std::vector<float>{1, 2}, 5, nullptr)));
  EXPECT_TRUE(empty->search(std::vector<float>{1, 2, 3}, 5, nullptr)->empty());
}

TEST(QuarnIndex, InsertWithIdOnlyRaisesTheCounter) {
  auto index = open_index(1);
  // After id 500 the counter stands at 500. The later id 7 does not lower it, so the next
  // automatic id is 501.
  ASSERT_TRUE(index->insert_with_id(500, std::vector<float>{1}).has_value());
  ASSERT_TRUE(index->insert_with_id(7, std::vector<float>{2}).has_value());
  EXPECT_EQ(index->insert(std::vector<float>{3}, {}), 501u);
  EXPECT_EQ(index->len(), 3u);
  const auto hits = index->search(std::vector<float>{2}, 1, nullptr);
  ASSERT_EQ(hits->size(), 1u);
  // The query [2] matches id 7 exactly, showing that an explicitly numbered vector is searchable
  // like any other.
  EXPECT_EQ((*hits)[0].id, 7u);

  // At the top of the range the counter saturates instead of wrapping to 0.
  const VectorId top = std::numeric_limits<VectorId>::max();
  ASSERT_TRUE(index->insert_with_id(top, std::vector<float>{4}).has_value());
  EXPECT_EQ(index->insert(std::vector<float>{5}, {}), top);
}

TEST(QuarnIndex, FiltersSelectByMetadata) {
  auto index = open_index(2);
  const std::vector<std::pair<std::vector<float>, IndexMetadata>> items = {
      {{0, 0}, {{"color", "red"}, {"size", "s"}}},   // 1
      {{1, 0}, {{"color", "red"}, {"size", "m"}}},   // 2
      {{2, 0}, {{"color", "blue"}, {"size", "s"}}},  // 3
      {{3, 0}, {{"color", "green"}}},                // 4
      {{4, 0}, {}},                                  // 5
      {{5, 0}, {{"Color", "red"}, {"size", "s "}}},  // 6: keys and values match exactly
  };
  // Inserted in order, these receive ids 1 through 6, matching the trailing comments.
  for (const auto& [v, m] : items) ASSERT_TRUE(index->insert(v, m).has_value());
  // The helpers build the three filter node kinds. eq needs one exact value, in accepts any listed
  // value, and all requires every child to match.
  const auto eq = [](std::string k, std::string v) { return IndexFilter{FilterEq{k, v}}; };
  const auto in = [](std::string k, std::vector<std::string> vs) {
    return IndexFilter{FilterIn{k, vs}};
  };
  const auto all = [](std::vector<IndexFilter> nodes) { return IndexFilter{FilterAnd{nodes}}; };
  const struct {
    const char* what;
    IndexFilter filter;
    std::vector<VectorId> expected;  // in distance order from (0, 0)
  } cases[] = {
      {"eq", eq("color", "red"), {1, 2}},
      {"eq unknown key", eq("shape", "red"), {}},
      {"eq unknown value", eq("color", "pink"), {}},
      {"eq is case-sensitive", eq("Color", "red"), {6}},
      {"in", in("color", {"blue", "green", "pink"}), {3, 4}},
      {"in empty list", in("color", {}), {}},
      {"in unknown key", in("shape", {"red"}), {}},
      {"and of two keys", all({eq("color", "red"), eq("size", "s")}), {1}},
      {"and with in", all({in("color", {"red", "blue"}), eq("size", "s")}), {1, 3}},
      {"and empty", all({}), {}},
      {"and nested", all({all({eq("size", "s")}), in("color", {"blue"})}), {3}},
      {"and disjoint", all({eq("color", "red"), eq("color", "blue")}), {}},
  };
  // With the query at the origin and k = 10 above the six stored vectors, every match comes back,
  // ordered by its x coordinate. The "and empty" case expects nothing, so an empty conjunction
  // admits no vector.
  for (const auto& c : cases) {
    const auto hits = index->search(std::vector<float>{0, 0}, 10, &c.filter);
    ASSERT_TRUE(hits.has_value()) << c.what;
    EXPECT_EQ(ids_of(*hits), c.expected) << c.what;
  }
  // Batch metadata pairs up by position; the extra list is ignored.
  const std::vector<std::vector<float>> batch{{9, 9}, {8, 8}};
  const std::vector<IndexMetadata> lists{{{"batch", "x"}}, {{"batch", "x"}}, {{"batch", "x"}}};
  // Vectors (9,9) and (8,8) become ids 7 and 8. Id 8 is nearer the origin, so it ranks first in
  // the filtered search.
  ASSERT_EQ(index->insert_batch(batch, &lists), (std::vector<VectorId>{7, 8}));
  const IndexFilter batch_x = eq("batch", "x");
  EXPECT_EQ(ids_of(*index->search(std::vector<float>{0, 0}, 10, &batch_x)),
            (std::vector<VectorId>{8, 7}));
  const std::vector<IndexMetadata> short_lists{{{"batch", "y"}}};
  // Only the first vector of this batch gets batch=y. The second, id 10, carries no metadata, so
  // the y filter finds id 9 alone.
  ASSERT_EQ(index->insert_batch(batch, &short_lists), (std::vector<VectorId>{9, 10}));
  const IndexFilter batch_y = eq("batch", "y");
  EXPECT_EQ(ids_of(*index->search(std::vector<float>{0, 0}, 10, &batch_y)),
            (std::vector<VectorId>{9}));
}

TEST(QuarnIndex, SearchMergesShardsInDistanceOrder) {
  auto index = open_index(1);
  // Ids 1..40 land in every shard; distances to 0 are |value|.
  std::vector<float> values;
  // Because 17 and 40 share no factor, (i*17) % 40 visits 0..39 once each. The values are
  // therefore -20..19, scattered across ids.
  for (int i = 0; i < 40; ++i) values.push_back(static_cast<float>((i * 17) % 40) - 20.0f);
  for (float v : values) ASSERT_TRUE(index->insert(std::vector<float>{v}, {}).has_value());
  const auto hits = index->search(std::vector<float>{0}, 1000, nullptr);
  ASSERT_EQ(hits->size(), 40u);
  for (std::size_t i = 0; i + 1 < hits->size(); ++i) {
    const SearchHit& a = (*hits)[i];
    const SearchHit& b = (*hits)[i + 1];
    // The required order is ascending distance, with equal distances ranked by ascending id.
    EXPECT_TRUE(a.distance < b.distance || (a.distance == b.distance && a.id < b.id));
  }
  const auto top3 = index->search(std::vector<float>{0}, 3, nullptr);
  ASSERT_EQ(top3->size(), 3u);
  // Among -20..19 only 0 lies at distance 0, while -1 and 1 tie at 1. The two ties must come back
  // with the lower id first.
  EXPECT_EQ((*top3)[0].distance, 0.0f);
  EXPECT_EQ((*top3)[1].distance, 1.0f);
  EXPECT_EQ((*top3)[2].distance, 1.0f);
  EXPECT_LT((*top3)[1].id, (*top3)[2].id);
  // k = 0 asks for nothing and yields an empty result rather than an error.
  EXPECT_TRUE(index->search(std::vector<float>{0}, 0, nullptr)->empty());
}

TEST(QuarnIndex, ZeroDimensionsWork) {
  auto index = open_index(0, Metric::Cosine);
  EXPECT_EQ(index->insert({}, {}), 1u);
  EXPECT_EQ(index->insert({}, {}), 2u);
  const auto hits = index->search({}, 5, nullptr);
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].id, 1u);
  // Under cosine with zero dimensions, every vector scores distance 1.0. All hits tie, so they
  // rank by id.
  EXPECT_EQ((*hits)[0].distance, 1.0f);
}

TEST(QuarnIndex, NonFiniteVectorsSortLast) {
  for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    auto index = open_index(2, metric);
    for (int i = 0; i < 30; ++i) {
      // Every third i, ten of the thirty, gets NaN. The twenty finite vectors must fill positions
      // 0..19 and the NaN distances follow, under every metric.
      const float x = i % 3 == 0 ? kNaN : static_cast<float>(i);
      ASSERT_TRUE(index->insert(std::vector<float>{x, 1.0f}, {}).has_value());
    }
    const auto hits = index->search(std::vector<float>{1, 1}, 100, nullptr);
    ASSERT_EQ(hits->size(), 30u);
    for (std::size_t i = 0; i < hits->size(); ++i) {
      EXPECT_EQ(std::isnan((*hits)[i].distance), i >= 20) << "metric " << int(metric);
    }
    // A NaN query still returns k hits instead of failing or returning nothing.
    const auto nan_query = index->search(std::vector<float>{kNaN, kNaN}, 5, nullptr);
    EXPECT_EQ(nan_query->size(), 5u);
  }
}

TEST(QuarnIndex, ErrorTexts) {
  EXPECT_EQ(IndexError::dimension_mismatch().to_string(), "Dimension mismatch");
  EXPECT_EQ(IndexError::wal(WalError::io("disk full")).to_string(), "WAL error: I/O: disk full");
  EXPECT_EQ(IndexError::wal(WalError::corrupt(1234)).to_string(),
            "WAL error: corrupt entry at offset 1234");
  EXPECT_EQ(WalError::corrupt(0).to_string(), "corrupt entry at offset 0");
}

TEST(QuarnIndex, ShardOfSpreadsIdsByFixedHash) {
  const std::size_t expected[] = {1, 6, 2, 1, 4, 0, 3, 2};
  // The table pins shard_of's output for ids 1..8, so any change to the hash shows up here.
  for (VectorId id = 1; id <= 8; ++id) EXPECT_EQ(ShardSet::shard_of(id), expected[id - 1]);
}

TEST(QuarnIndex, ConcurrentInsertsAndSearchesLoseNothing) {
  // 180 automatic ids put at most 30 vectors in any shard. Below 33 a graph never prunes a
  // link, so every node stays reachable and each vector must come back as its own nearest.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 45;
  constexpr std::size_t kDims = 8;
  auto index = open_index(kDims);
  // All vectors are generated before the threads start, so the threads only read this shared
  // table. The fixed seed makes every run identical.
  std::vector<std::vector<std::vector<float>>> vectors(kThreads);
  std::vector<std::vector<VectorId>> ids(kThreads);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  for (auto& per_thread : vectors) {
    per_thread.assign(kPerThread, std::vector<float>(kDims));
    for (auto& v : per_thread) {
      for (float& x : v) x = normal(rng);
    }
  }
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const IndexMetadata tag{{"thread", std::to_string(t)}};
      const IndexFilter mine{FilterEq{"thread", std::to_string(t)}};
      for (int i = 0; i < kPerThread; ++i) {
        // When i is 0, 5, …, 40, vectors i and i+1 go in together as a batch and ++i skips the
        // second. Each thread makes nine batches of two plus 27 single inserts, 45 in all. The
        // search that follows uses the batch's second vector.
        if (i % 5 == 0 && i + 1 < kPerThread) {
          const std::vector<std::vector<float>> pair{vectors[t][i], vectors[t][i + 1]};
          const std::vector<IndexMetadata> tags{tag, tag};
          auto batch = index->insert_batch(pair, &tags);
          // Failures from inside the threads are collected in an atomic flag and checked after
          // join, since assertions in a thread cannot end the test.
          if (!batch) failed = true;
          else ids[t].insert(ids[t].end(), batch->begin(), batch->end());
          ++i;
        } else {
          auto id = index->insert(vectors[t][i], tag);
          if (!id) failed = true;
          else ids[t].push_back(*id);
        }
        // Filtered searches see only this thread's vectors, and its latest one at distance 0.
        auto hits = index->search(vectors[t][i], 1, i % 2 == 0 ? &mine : nullptr);
        if (!hits || hits->size() != 1 || (*hits)[0].distance != 0.0f) failed = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_FALSE(failed);

  // 4 threads × 45 vectors = 180.
  EXPECT_EQ(index->len(), static_cast<std::uint64_t>(kThreads * kPerThread));
  std::set<VectorId> distinct;
  for (const auto& per_thread : ids) distinct.insert(per_thread.begin(), per_thread.end());
  // A set smaller than 180 would mean two inserts received the same id under contention.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (int t = 0; t < kThreads; ++t) {
    const IndexFilter mine{FilterEq{"thread", std::to_string(t)}};
    const auto own = index->search(vectors[t][0], 1000, &mine);
    std::vector<VectorId> got = ids_of(*own);
    std::sort(got.begin(), got.end());
    // got is sorted but ids[t] is kept in arrival order. Equality therefore also proves that each
    // thread received strictly increasing ids.
    EXPECT_EQ(got, ids[t]) << "thread " << t;
    for (int i = 0; i < kPerThread; ++i) {
      const auto hits = index->search(vectors[t][i], 1, nullptr);
      ASSERT_EQ(hits->size(), 1u);
      // Position i of ids[t] belongs to vectors[t][i] because batch ids are appended in the pair's
      // order.
      EXPECT_EQ((*hits)[0].id, ids[t][i]);
      EXPECT_EQ((*hits)[0].distance, 0.0f);
    }
  }
}

TEST(QuarnIndex, ConcurrentInsertWithIdRaisesTheCounterToTheLargest) {
  auto index = open_index(1);
  std::vector<std::thread> threads;
  for (VectorId t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (VectorId i = 0; i < 50; ++i) {
        // Ids are t*1000 + i*7. Thread 0 starts with id 0, and the largest is 3000 + 49*7 = 3343.
        ASSERT_TRUE(index->insert_with_id(t * 1000 + i * 7, std::vector<float>{1}));
      }
    });
  }
  for (auto& th : threads) th.join();
  // The next automatic id is 3344 whichever thread wrote 3343 last. The 200 explicit vectors plus
  // this one give 201.
  EXPECT_EQ(index->insert(std::vector<float>{1}, {}), 3000u + 49 * 7 + 1);
  EXPECT_EQ(index->len(), 201u);
}

}  // namespace
}  // namespace quarn::vec
