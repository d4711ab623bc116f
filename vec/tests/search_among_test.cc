// QuarnIndex::search_among: a search confined to a caller's id set. Small sets are scored
// exhaustively, so a few admitted vectors are found even when many closer ones surround them;
// large sets guide the graph search; sealed segments honour the set too.
#include "vec/src/concurrent/quarn_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "vec/src/hnsw/distance.h"

namespace quarn::vec {
namespace {

std::unique_ptr<QuarnIndex> open_index(std::uint64_t dims, std::optional<std::filesystem::path> dir = {}) {
  std::optional<std::filesystem::path> log;
  // With a directory, the write-ahead log lives inside it as index.wal. Without one, the index
  // stays in memory.
  if (dir) log = *dir / "index.wal";
  auto index = QuarnIndex::open(dims, Metric::Cosine, log, dir);
  EXPECT_TRUE(index.has_value());
  return std::move(*index);
}

std::vector<float> random_vector(std::mt19937& rng, std::uint64_t dims) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dims);
  for (float& x : v) x = normal(rng);
  return v;
}

// Duplicate ids collapse, since the map holds each id once.
Roaring64Map set_of(std::initializer_list<std::uint64_t> ids) {
  Roaring64Map m;
  for (std::uint64_t id : ids) m.add(id);
  return m;
}

// The true k nearest among `admitted` of `vectors` (id i + 1 for vectors[i]).
std::vector<SearchHit> brute_force(const std::vector<std::vector<float>>& vectors,
                                   const std::vector<float>& query, const std::set<VectorId>& admitted,
                                   std::uint64_t k) {
  std::vector<SearchHit> all;
  // Ids map to vectors[id - 1], so every admitted id must be a stored one. The caller drops
  // unknown ids first.
  for (VectorId id : admitted) all.push_back({id, distance(Metric::Cosine, query, vectors[id - 1])});
  // Ranks by distance, then by id, the same order the index is expected to return.
  std::sort(all.begin(), all.end(), [](const SearchHit& a, const SearchHit& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  if (all.size() > k) all.resize(k);
  return all;
}

TEST(SearchAmong, FewAdmittedAmongManyCloserAreAllFoundInExactOrder) {
  constexpr std::uint64_t kDims = 16;
  std::mt19937 rng(7);
  const std::vector<float> query = random_vector(rng, kDims);
  std::vector<std::vector<float>> vectors;
  // Ids 1..5: unrelated vectors. Ids 6..1505: near copies of the query, far closer.
  for (int i = 0; i < 5; ++i) vectors.push_back(random_vector(rng, kDims));
  for (int i = 0; i < 1500; ++i) {
    std::vector<float> v = query;
    // Noise with standard deviation 0.01 leaves these almost parallel to the query, far closer
    // under cosine than the random ids 1..5.
    for (float& x : v) x += 0.01F * std::normal_distribution<float>()(rng);
    vectors.push_back(v);
  }
  auto index = open_index(kDims);
  // Explicit ids i + 1 keep the brute_force convention of vectors[id - 1].
  for (std::size_t i = 0; i < vectors.size(); ++i) ASSERT_TRUE(index->insert_with_id(i + 1, vectors[i]));

  const struct {
    std::set<VectorId> admitted;
    std::uint64_t k;
  } cases[] = {
      {{1, 2, 3, 4, 5}, 5},
      {{1, 2, 3, 4, 5}, 25},        // fewer admitted than asked for
      {{2, 4, 700, 9999}, 10},      // a close one, two far ones, one never stored
      {{1, 3, 5, 1200, 1201}, 3},   // cut to k
  };
  for (const auto& c : cases) {
    Roaring64Map allowed;
    for (VectorId id : c.admitted) allowed.add(id);
    auto hits = index->search_among(query, c.k, allowed);
    ASSERT_TRUE(hits.has_value());
    std::set<VectorId> stored;
    // Id 9999 was never stored, so it leaves the expected list. search_among must skip it without
    // failing.
    for (VectorId id : c.admitted) if (id <= vectors.size()) stored.insert(id);
    const std::vector<SearchHit> expected = brute_force(vectors, query, stored, c.k);
    ASSERT_EQ(hits->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*hits)[i].id, expected[i].id) << i;
      // Exact float equality demands that the index score with the same formula as distance(), not
      // an approximation.
      EXPECT_EQ((*hits)[i].distance, expected[i].distance) << i;
    }
  }
}

TEST(SearchAmong, EmptySetWrongLengthAndZeroK) {
  auto index = open_index(2);
  ASSERT_TRUE(index->insert_with_id(1, std::vector<float>{1, 0}));
  EXPECT_TRUE(index->search_among(std::vector<float>{1, 0}, 5, Roaring64Map{})->empty());
  // An empty set or k = 0 gives an empty result, while a three-value query still fails with the
  // dimension error.
  EXPECT_TRUE(index->search_among(std::vector<float>{1, 0}, 0, set_of({1}))->empty());
  auto wrong = index->search_among(std::vector<float>{1, 0, 0}, 5, set_of({1}));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "Dimension mismatch");
}

TEST(SearchAmong, GraphPathAdmitsOnlyTheSetAndBothPathsAgreeOnLargeSets) {
  constexpr std::uint64_t kDims = 4;
  constexpr std::uint64_t kTotal = 3000;
  std::mt19937 rng(11);
  auto index = open_index(kDims);
  std::vector<std::vector<float>> vectors;
  for (std::uint64_t id = 1; id <= kTotal; ++id) {
    vectors.push_back(random_vector(rng, kDims));
    ASSERT_TRUE(index->insert_with_id(id, vectors.back()));
  }
  // 2700 of the 3000 ids are admitted, a set large enough for the graph path to matter.
  Roaring64Map most;  // every id but multiples of 10
  std::set<VectorId> admitted;
  for (std::uint64_t id = 1; id <= kTotal; ++id) {
    if (id % 10 == 0) continue;
    most.add(id);
    admitted.insert(id);
  }
  using Path = QuarnIndex::AmongPath;
  for (int q = 0; q < 5; ++q) {
    const std::vector<float> query = random_vector(rng, kDims);
    const std::vector<SearchHit> best = brute_force(vectors, query, admitted, 10);
    auto exhaustive = index->search_among(query, 10, most, Path::Exhaustive);
    ASSERT_TRUE(exhaustive.has_value());
    ASSERT_EQ(exhaustive->size(), 10U);
    // The exhaustive path must reproduce the brute-force ranking id for id.
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ((*exhaustive)[i].id, best[i].id);
    auto graph = index->search_among(query, 10, most, Path::Graph);
    ASSERT_TRUE(graph.has_value());
    ASSERT_EQ(graph->size(), 10U);
    std::size_t found = 0;
    for (const SearchHit& h : *graph) {
      // found counts how many graph hits also appear in the true top ten. Every hit must still
      // come from the admitted set.
      EXPECT_NE(h.id % 10, 0U) << h.id;
      found += std::count_if(best.begin(), best.end(), [&](const SearchHit& b) { return b.id == h.id; });
    }
    EXPECT_GE(found, 8U);  // an approximate search, but a good one
  }
}

TEST(SearchAmong, SealedSegmentsHonourTheSet) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quarn-search-among-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    auto index = open_index(2, dir);
    ASSERT_TRUE(index->insert_with_id(1, std::vector<float>{1, 0}));
    ASSERT_TRUE(index->insert_with_id(2, std::vector<float>{1, 0.1F}));
    // flush seals ids 1 and 2 into one on-disk segment, while id 3 stays in memory. The set must
    // therefore be applied to both sources.
    index->flush();
    ASSERT_EQ(index->segment_count(), 1U);
    ASSERT_TRUE(index->insert_with_id(3, std::vector<float>{1, 0.2F}));  // in memory
    const std::vector<float> query{1, 0};
    // The second set differs in order and adds the unknown id 77, yet gives the same answer. Id 1
    // is excluded although it is the closest, and 2 precedes 3 because (1, 0.1) is nearer (1, 0)
    // than (1, 0.2).
    for (const Roaring64Map& allowed : {set_of({2, 3}), set_of({3, 2, 77})}) {
      auto hits = index->search_among(query, 5, allowed);
      ASSERT_TRUE(hits.has_value());
      ASSERT_EQ(hits->size(), 2U);
      EXPECT_EQ((*hits)[0].id, 2U);
      EXPECT_EQ((*hits)[1].id, 3U);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarn::vec
