// HnswGraph: linking, search order and tie-breaks, the predicate and ef schedule, pruning
// limits, non-finite input, take_all, equal results from every distance kernel, exactly the
// hits of the search written out plainly, and recall against an exhaustive scan.
#include "vec/src/hnsw/hnsw_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vec/src/hnsw/distance.h"
#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/level_generator.h"
#include "vec/tests/kernel_override.h"

namespace quarn::vec {
namespace {

using testing::KernelOverride;

// Quiet NaN written into some stored vectors and into one query below.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Standard normal components, the same for a given seed; data and queries use different seeds.
std::vector<std::vector<float>> random_vectors(std::size_t n, std::size_t dims, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> out(n, std::vector<float>(dims));
  for (auto& v : out) {
    for (float& x : v) x = normal(rng);
  }
  return out;
}

// Graph whose node i carries id first_id + i, built with a fixed level sequence.
HnswGraph build(const std::vector<std::vector<float>>& vectors, Metric metric,
                std::uint64_t seed = 1, VectorId first_id = 1) {
  // Reseeding fixes the level of every node, so the same inputs and seed always give the same
  // graph; the kernel comparison relies on this. An empty input gives a graph of 0 dims.
  LevelGenerator::for_this_thread().reseed(seed);
  HnswGraph g(vectors.empty() ? 0 : vectors[0].size(), metric);
  for (std::size_t i = 0; i < vectors.size(); ++i) g.insert(first_id + i, vectors[i]);
  return g;
}

// NaN distances sort after every number. Equal distances are ordered by id, which matches node
// order when ids are first_id + i.
bool hit_before(const SearchHit& a, const SearchHit& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.id < b.id;
}

// Exhaustive answer with ids first_id + i, in the graph's order.
std::vector<SearchHit> brute_force(const std::vector<std::vector<float>>& vectors, Metric metric,
                                   std::span<const float> query, std::size_t k,
                                   VectorId first_id = 1) {
  std::vector<SearchHit> all;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    all.push_back({first_id + i, distance(metric, query, vectors[i])});
  }
  std::sort(all.begin(), all.end(), hit_before);
  if (all.size() > k) all.resize(k);
  return all;
}

// Distances are compared as bits, so a difference in rounding, or +0 against -0, fails.
void expect_same_hits(const std::vector<SearchHit>& got, const std::vector<SearchHit>& want,
                      const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id) << what << " at " << i;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i].distance),
              std::bit_cast<std::uint32_t>(want[i].distance))
        << what << " at " << i;
  }
}

// Copies the neighbour list into a vector so EXPECT_EQ can compare whole lists.
std::vector<std::uint32_t> list_of(const HnswGraph& g, std::uint32_t node, std::uint64_t layer) {
  const auto l = g.neighbours(node, layer);
  return {l.begin(), l.end()};
}

// The first node becomes entry 0 with no links on any of its layers. The second links to the
// first, and the first back to it, on each layer both nodes reach, and on no higher layer. The
// entry moves to node 1 only if its level is strictly higher. For levels (0, 2): only layer 0 has
// links, node 1's layers 1 and 2 stay empty, the entry is 1 and max_level is 2.
TEST(HnswGraph, FirstNodeIsEntryAndSecondIsLinkedBothWays) {
  // Seeds whose first two level draws are (0, 0), (1, 0), (0, 2) and (1, 1).
  for (std::uint64_t seed : {1, 14, 33, 52}) {
    LevelGenerator::for_this_thread().reseed(seed);
    HnswGraph g(2, Metric::L2);
    EXPECT_FALSE(g.entry().has_value());
    g.insert(42, std::vector<float>{0.0f, 0.0f});
    ASSERT_EQ(g.entry(), 0u);
    EXPECT_EQ(g.max_level(), g.level(0));
    for (std::uint64_t layer = 0; layer <= g.level(0); ++layer) {
      EXPECT_TRUE(g.neighbours(0, layer).empty());
    }
    g.insert(43, std::vector<float>{1.0f, 0.0f});
    const std::uint64_t shared = std::min(g.level(0), g.level(1));
    for (std::uint64_t layer = 0; layer <= std::max(g.level(0), g.level(1)); ++layer) {
      const std::vector<std::uint32_t> none;
      EXPECT_EQ(list_of(g, 0, layer), layer <= shared ? std::vector<std::uint32_t>{1} : none);
      EXPECT_EQ(list_of(g, 1, layer), layer <= shared ? std::vector<std::uint32_t>{0} : none);
    }
    EXPECT_EQ(g.entry(), g.level(1) > g.level(0) ? 1u : 0u);
    EXPECT_EQ(g.max_level(), std::max(g.level(0), g.level(1)));
  }
}

// k = 0 gives no hits; k above the size gives all 33 nodes in brute-force order; an empty graph
// gives nothing.
TEST(HnswGraph, SmallGraphsReturnEveryNodeInExactOrder) {
  // Up to 33 nodes no list ever overflows, so no link is pruned and every node is reachable.
  // (Larger graphs can leave a node with no incoming link: nearest-first pruning may drop it
  // from every list.)
  const auto vectors = random_vectors(33, 8, 11);
  const auto queries = random_vectors(5, 8, 12);
  for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    const HnswGraph g = build(vectors, metric);
    for (const auto& q : queries) {
      EXPECT_TRUE(g.knn_search(q, 0, nullptr).empty());
      expect_same_hits(g.knn_search(q, 1000, nullptr), brute_force(vectors, metric, q, 1000),
                       "k beyond size");
      expect_same_hits(g.knn_search(q, 5, nullptr), brute_force(vectors, metric, q, 5), "k 5");
    }
  }
  EXPECT_TRUE(HnswGraph(8, Metric::L2).knn_search(queries[0], 10, nullptr).empty());
}

// Nodes 1, 2, 4 and 5 all sit at distance 0 from {1, 1}. They come back as ids 30, 10, 20, 40,
// which is node order; sorting by id would give 10, 20, 30, 40.
TEST(HnswGraph, EqualDistancesComeOutInInsertionOrder) {
  // Ids deliberately out of order: the node index, not the id, breaks the tie.
  std::vector<std::vector<float>> vectors{{5, 5}, {1, 1}, {1, 1}, {-3, 0}, {1, 1}, {1, 1}};
  const VectorId ids[] = {90, 30, 10, 70, 20, 40};
  LevelGenerator::for_this_thread().reseed(3);
  HnswGraph g(2, Metric::L2);
  for (std::size_t i = 0; i < vectors.size(); ++i) g.insert(ids[i], vectors[i]);
  const auto hits = g.knn_search(std::vector<float>{1, 1}, 4, nullptr);
  ASSERT_EQ(hits.size(), 4u);
  const VectorId expected[] = {30, 10, 20, 40};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hits[i].id, expected[i]);
    EXPECT_EQ(hits[i].distance, 0.0f);
  }
}

// Ids are i + 1, so `rare` keeps the six ids 50, 100, …, 300, and the four nearest of these must
// come back exactly.
TEST(HnswGraph, PredicateFiltersAfterTheSearch) {
  const auto vectors = random_vectors(300, 6, 21);
  const HnswGraph g = build(vectors, Metric::L2);
  const auto q = random_vectors(1, 6, 22)[0];

  const IdPredicate nobody = [](VectorId) { return false; };
  EXPECT_TRUE(g.knn_search(q, 10, &nobody).empty());

  // A rare id set forces the ef schedule up to 1000, which covers this whole graph.
  const IdPredicate rare = [](VectorId id) { return id % 50 == 0; };
  std::vector<SearchHit> want;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if (rare(i + 1)) want.push_back({i + 1, distance(Metric::L2, q, vectors[i])});
  }
  std::sort(want.begin(), want.end(), hit_before);
  want.resize(4);
  expect_same_hits(g.knn_search(q, 4, &rare), want, "rare ids");
}

// Inserting an id a second time adds a separate node rather than replacing the first one, so both
// 7s are found, at distances 0 and (1-0)² = 1.
TEST(HnswGraph, DuplicateIdsAreTwoNodes) {
  LevelGenerator::for_this_thread().reseed(5);
  HnswGraph g(2, Metric::L2);
  g.insert(7, std::vector<float>{0, 0});
  g.insert(8, std::vector<float>{5, 5});
  g.insert(7, std::vector<float>{1, 0});
  EXPECT_EQ(g.len(), 3u);
  const auto hits = g.knn_search(std::vector<float>{0, 0}, 10, nullptr);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].id, 7u);
  EXPECT_EQ(hits[0].distance, 0.0f);
  EXPECT_EQ(hits[1].id, 7u);
  EXPECT_EQ(hits[1].distance, 1.0f);
  EXPECT_EQ(hits[2].id, 8u);
}

// On every layer of every node the test checks: at most kM0 links, no repeats, no link to itself,
// and each neighbour's level reaching that layer. widest_upper shows that upper lists grow past kM
// while staying within kM0.
TEST(HnswGraph, ListsArePrunedToThirtyTwoOnEveryLayer) {
  const auto vectors = random_vectors(3000, 4, 31);
  const HnswGraph g = build(vectors, Metric::L2, 77);
  std::size_t widest_upper = 0;
  for (std::uint32_t node = 0; node < g.len(); ++node) {
    for (std::uint64_t layer = 0; layer <= g.level(node); ++layer) {
      const auto list = list_of(g, node, layer);
      EXPECT_LE(list.size(), HnswGraph::kM0);
      const std::set<std::uint32_t> distinct(list.begin(), list.end());
      EXPECT_EQ(distinct.size(), list.size()) << "duplicate link at node " << node;
      EXPECT_EQ(distinct.count(node), 0u) << "self link at node " << node;
      for (std::uint32_t nb : list) EXPECT_GE(g.level(nb), layer);
      if (layer > 0) widest_upper = std::max(widest_upper, list.size());
    }
  }
  // A new node links to at most m = 16 above layer 0, but others keep linking to it.
  EXPECT_GT(widest_upper, HnswGraph::kM);
}

// Every seventh vector gets a NaN and vector 3 gets an infinity. Hits must still be sorted with
// NaNs last, and a NaN query still yields k hits, all at NaN distance.
TEST(HnswGraph, NonFiniteVectorsNeverCrashAndSortLast) {
  auto vectors = random_vectors(400, 4, 41);
  for (std::size_t i = 0; i < vectors.size(); i += 7) vectors[i][i % 4] = kNaN;
  vectors[3][0] = std::numeric_limits<float>::infinity();
  for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    const HnswGraph g = build(vectors, metric);
    const auto hits = g.knn_search(vectors[1], 400, nullptr);
    EXPECT_FALSE(hits.empty());
    EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), hit_before));
    const auto nan_query = g.knn_search(std::vector<float>{kNaN, 0, 0, 0}, 10, nullptr);
    ASSERT_EQ(nan_query.size(), 10u);
    for (const SearchHit& h : nan_query) EXPECT_TRUE(std::isnan(h.distance));
  }
}

// After take_all the graph is empty but keeps its dims and metric, and it accepts new inserts.
TEST(HnswGraph, TakeAllHandsOutEveryVectorInNodeOrderAndEmptiesTheGraph) {
  const auto vectors = random_vectors(50, 3, 51);
  HnswGraph g = build(vectors, Metric::Cosine, 1, 100);
  const std::vector<IdVector> all = g.take_all();
  ASSERT_EQ(all.size(), vectors.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, 100 + i);
    EXPECT_EQ(all[i].vector, vectors[i]);
  }
  EXPECT_EQ(g.len(), 0u);
  EXPECT_FALSE(g.entry().has_value());
  EXPECT_EQ(g.dims(), 3u);
  EXPECT_EQ(g.metric(), Metric::Cosine);
  EXPECT_TRUE(g.knn_search(vectors[0], 5, nullptr).empty());
  g.insert(1, vectors[0]);
  ASSERT_EQ(g.knn_search(vectors[0], 5, nullptr).size(), 1u);
}

// The scalar graph is the reference. Each supported wider kernel rebuilds with the same seed, and
// its layer-0 lists on every 37th node and its hits for each query must match the reference
// exactly.
TEST(HnswGraph, EveryKernelBuildsAndSearchesTheSameGraph) {
  KernelOverride restore;
  // 21 dimensions leave a partial block in every kernel form.
  const auto vectors = random_vectors(1500, 21, 61);
  const auto queries = random_vectors(20, 21, 62);
  for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    ASSERT_TRUE(force_distance_kernel("scalar"));
    const HnswGraph reference = build(vectors, metric, 9);
    for (const char* name : {"avx2", "avx512"}) {
      if (!force_distance_kernel(name)) continue;
      const HnswGraph g = build(vectors, metric, 9);
      for (std::uint32_t node = 0; node < g.len(); node += 37) {
        ASSERT_EQ(list_of(g, node, 0), list_of(reference, node, 0)) << name;
      }
      for (const auto& q : queries) {
        expect_same_hits(g.knn_search(q, 10, nullptr), reference.knn_search(q, 10, nullptr),
                         name);
      }
    }
  }
}

// The search written out plainly over the graph's own lists: one scalar distance per node
// visit, ordered sets for both queues, no shortcut in the ef schedule. The graph's search must
// give exactly these hits, whatever it does to get there faster.
std::vector<SearchHit> plain_search(const HnswGraph& g, std::span<const float> q, std::size_t k,
                                    const IdPredicate* predicate) {
  // A visited node with its distance to the query.
  struct Cand {
    float d;
    std::uint32_t node;
  };
  // Same order as hit_before, but ties are broken by node index instead of id.
  const auto before = [](const Cand& a, const Cand& b) {
    const bool a_nan = std::isnan(a.d);
    const bool b_nan = std::isnan(b.d);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.d != b.d) return a.d < b.d;
    return a.node < b.node;
  };
  const auto dist = [&](std::uint32_t node) { return distance(g.metric(), q, g.vector(node)); };
  // An empty graph, or k = 0, gives no hits.
  if (!g.entry() || k == 0) return {};
  std::uint32_t ep = *g.entry();
  // Greedy descent: on each layer from max_level down to 1, move to a neighbour only while it is
  // strictly nearer than the current node. A NaN distance never compares less, so the descent
  // never moves onto it. With max_level 0 this loop does not run.
  for (std::uint64_t layer = g.max_level(); layer >= 1; --layer) {
    for (;;) {
      const std::uint32_t start = ep;
      float best = dist(ep);
      for (const std::uint32_t nb : g.neighbours(start, layer)) {
        if (const float d = dist(nb); d < best) {
          ep = nb;
          best = d;
        }
      }
      if (ep == start) break;
    }
  }
  std::vector<SearchHit> hits;
  // ef starts at max(k, 100) and doubles up to 1000. For k = 10 the passes use 100, 200, 400, 800,
  // 1000; for k = 150 they use 150, 300, 600, 1000.
  for (std::size_t ef = std::max<std::size_t>(k, 100);; ef = std::min<std::size_t>(2 * ef, 1000)) {
    std::set<Cand, decltype(before)> queue(before);
    std::set<Cand, decltype(before)> found(before);
    // Each pass restarts from the descent's end point with fresh sets.
    std::set<std::uint32_t> visited{ep};
    queue.insert({dist(ep), ep});
    found.insert({dist(ep), ep});
    while (!queue.empty()) {
      const Cand c = *queue.begin();
      queue.erase(queue.begin());
      // Stop once the nearest unexpanded candidate is farther than the worst kept one; while the
      // worst kept is NaN the expansion goes on.
      const float f = found.rbegin()->d;
      if (!std::isnan(f) && c.d > f) break;
      for (const std::uint32_t nb : g.neighbours(c.node, 0)) {
        if (!visited.insert(nb).second) continue;
        const float d = dist(nb);
        // A neighbour is kept only if there is room, or if it is strictly nearer than the worst
        // kept one, which is then dropped so that `found` holds at most ef nodes. Once `found` is
        // full with a NaN worst, nothing displaces it.
        if (found.size() < ef || d < found.rbegin()->d) {
          queue.insert({d, nb});
          found.insert({d, nb});
          if (found.size() > ef) found.erase(std::prev(found.end()));
        }
      }
    }
    hits.clear();
    // The predicate is applied to ids only after the pass, in distance order.
    for (const Cand& c : found) {
      const VectorId id = g.id_of(c.node);
      if (predicate == nullptr || (*predicate)(id)) hits.push_back({id, c.d});
    }
    // Another pass runs only when fewer than k hits survived the filter and ef is still below
    // 1000.
    if (ef >= 1000 || hits.size() >= k) break;
  }
  if (hits.size() > k) hits.resize(k);
  return hits;
}

// k = 150 exceeds 100, so its schedule starts at 150. `nobody` forces every pass up to ef 1000 and
// must still end empty.
TEST(HnswGraph, SearchGivesExactlyThePlainAlgorithmsHits) {
  const auto vectors = random_vectors(2500, 24, 81);
  const auto queries = random_vectors(15, 24, 82);
  // No filter; one that leaves few hits after each pass, so the ef schedule runs; none at all.
  const IdPredicate one_in_seven = [](VectorId id) { return id % 7 == 0; };
  const IdPredicate nobody = [](VectorId) { return false; };
  const IdPredicate* const filters[] = {nullptr, &one_in_seven, &nobody};
  for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    const HnswGraph g = build(vectors, metric, 5);
    for (const auto& q : queries) {
      for (std::size_t k : {1, 10, 150}) {
        for (const IdPredicate* p : filters) {
          expect_same_hits(g.knn_search(q, k, p), plain_search(g, q, k, p),
                           "metric " + std::to_string(int(metric)) + " k " + std::to_string(k));
        }
      }
    }
  }
}

// Recall is the share of the true ten nearest ids that the graph returns, counted over 100
// queries; it must exceed 0.9 for L2 and Cosine.
TEST(HnswGraph, RecallAgainstExhaustiveScan) {
  const auto vectors = random_vectors(4000, 16, 71);
  const auto queries = random_vectors(100, 16, 72);
  for (Metric metric : {Metric::L2, Metric::Cosine}) {
    const HnswGraph g = build(vectors, metric);
    std::size_t found = 0;
    for (const auto& q : queries) {
      const auto truth = brute_force(vectors, metric, q, 10);
      std::set<VectorId> want;
      for (const SearchHit& h : truth) want.insert(h.id);
      for (const SearchHit& h : g.knn_search(q, 10, nullptr)) found += want.count(h.id);
    }
    EXPECT_GT(static_cast<double>(found) / (10.0 * queries.size()), 0.9) << int(metric);
  }
}

}  // namespace
}  // namespace quarn::vec
