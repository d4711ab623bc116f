// HnswGraph: level draw, greedy descent, layer search, insertion with pruning, and k-nearest
// search with the doubling ef schedule.
//
// Speed without changing a single result: when the layer search expands a node, the distances
// to all its unvisited neighbours are computed together by the batched kernel (each lane sums
// in index order, so the bits equal the one-by-one loop), then the neighbours are pushed one
// by one in list order exactly as a sequential walk would. The visited set and both heaps live
// in a per-thread context reused from call to call.
#include "vec/src/hnsw/hnsw_graph.h"

#include <algorithm>
#include <cmath>

#include "vec/src/hnsw/distance.h"
#include "vec/src/hnsw/level_generator.h"
#include "vec/src/hnsw/visited_set.h"

namespace quarn::vec {

namespace {

struct Candidate {
  float distance;
  std::uint32_t node;
};

// The one total order: distance ascending, NaN after every number and equal to NaN, then
// node index ascending.
inline bool nearer(float da, std::uint32_t a, float db, std::uint32_t b) {
  const bool a_nan = std::isnan(da);
  const bool b_nan = std::isnan(db);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && da != db) return da < db;
  return a < b;
}

// Brings a node's vector into cache ahead of its distance computation.
inline void prefetch_vector(const float* v, std::size_t dims) {
  const char* p = reinterpret_cast<const char*>(v);
  const std::size_t bytes = dims * sizeof(float);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
}

}  // namespace

struct HnswGraph::SearchContext {
  VisitedSet visited;
  std::vector<Candidate> queue;    // C: min-heap, nearest on top
  std::vector<Candidate> found;    // W: max-heap, furthest on top; sorted ascending at the end
  std::vector<std::uint32_t> pending;  // unvisited neighbours of the expanded node
  std::vector<float> pending_distances;
  std::vector<Candidate> scratch;  // pruning

  static SearchContext& for_this_thread() {
    thread_local SearchContext ctx;
    return ctx;
  }
};

namespace {

struct NearerOnTop {  // heap order for C
  bool operator()(const Candidate& a, const Candidate& b) const {
    return nearer(b.distance, b.node, a.distance, a.node);
  }
};
struct FurtherOnTop {  // heap order for W, and ascending sort order
  bool operator()(const Candidate& a, const Candidate& b) const {
    return nearer(a.distance, a.node, b.distance, b.node);
  }
};

}  // namespace

HnswGraph::HnswGraph(std::uint64_t dims, Metric metric) : dims_(dims), metric_(metric) {
  switch (metric) {
    case Metric::L2:
      single_distance_ = &distance_l2;
      break;
    case Metric::Cosine:
      single_distance_ = &distance_cosine;
      break;
    case Metric::Dot:
      single_distance_ = &distance_dot;
      break;
  }
}

std::span<const std::uint32_t> HnswGraph::neighbours(std::uint32_t node,
                                                     std::uint64_t layer) const {
  if (layer == 0) {
    const std::uint32_t* base = links0_.data() + std::size_t{node} * kLinks0Stride;
    return {base + 1, base[0]};
  }
  if (layer > levels_[node]) return {};
  return upper_links_[node][layer - 1];
}

float HnswGraph::distance_to(const float* query, std::uint32_t node) const {
  return single_distance_(query, vector_of(node), dims_);
}

void HnswGraph::distances_to(const float* query, std::span<const std::uint32_t> nodes,
                             float* distances) const {
  const BatchDistanceFn batch = batch_distance_fn(metric_);
  const float* rows[kMaxBatch];
  for (std::size_t first = 0; first < nodes.size(); first += kMaxBatch) {
    const std::size_t count = std::min(kMaxBatch, nodes.size() - first);
    for (std::size_t j = 0; j < count; ++j) rows[j] = vector_of(nodes[first + j]);
    batch(query, rows, count, dims_, distances + first);
  }
}

std::uint32_t HnswGraph::greedy_closest(const float* query, std::uint32_t ep,
                                        std::uint64_t layer, SearchContext& ctx) const {
  std::uint32_t cur = ep;
  float cur_distance = distance_to(query, cur);
  for (;;) {
    const std::span<const std::uint32_t> list = neighbours(cur, layer);
    if (list.empty()) return cur;
    // The pass walks the list taken at its start; each distance is independent of `cur`, so
    // they can all be computed first.
    ctx.pending_distances.resize(list.size());
    distances_to(query, list, ctx.pending_distances.data());
    const std::uint32_t start = cur;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (ctx.pending_distances[i] < cur_distance) {
        cur = list[i];
        cur_distance = ctx.pending_distances[i];
      }
    }
    if (cur == start) return cur;
  }
}

void HnswGraph::search_layer(const float* query, std::uint32_t ep, std::uint64_t ef,
                             std::uint64_t layer, SearchContext& ctx) const {
  ctx.visited.reset(ids_.size());
  ctx.queue.clear();
  ctx.found.clear();
  ctx.visited.test_and_insert(ep);
  const float ep_distance = distance_to(query, ep);
  ctx.queue.push_back({ep_distance, ep});
  ctx.found.push_back({ep_distance, ep});

  while (!ctx.queue.empty()) {
    std::pop_heap(ctx.queue.begin(), ctx.queue.end(), NearerOnTop{});
    const Candidate c = ctx.queue.back();
    ctx.queue.pop_back();
    const Candidate& furthest = ctx.found.front();
    if (!std::isnan(furthest.distance) && c.distance > furthest.distance) break;

    const std::span<const std::uint32_t> list = neighbours(c.node, layer);
    ctx.pending.clear();
    for (const std::uint32_t nb : list) {
      if (!ctx.visited.test_and_insert(nb)) {
        ctx.pending.push_back(nb);
        prefetch_vector(vector_of(nb), dims_);
      }
    }
    if (ctx.pending.empty()) continue;
    ctx.pending_distances.resize(ctx.pending.size());
    distances_to(query, ctx.pending, ctx.pending_distances.data());

    for (std::size_t i = 0; i < ctx.pending.size(); ++i) {
      const float dn = ctx.pending_distances[i];
      // A comparison with NaN on either side is false, so a NaN never displaces anything.
      if (ctx.found.size() < ef || dn < ctx.found.front().distance) {
        const Candidate nb{dn, ctx.pending[i]};
        ctx.queue.push_back(nb);
        std::push_heap(ctx.queue.begin(), ctx.queue.end(), NearerOnTop{});
        ctx.found.push_back(nb);
        std::push_heap(ctx.found.begin(), ctx.found.end(), FurtherOnTop{});
        if (ctx.found.size() > ef) {
          std::pop_heap(ctx.found.begin(), ctx.found.end(), FurtherOnTop{});
          ctx.found.pop_back();
        }
      }
    }
  }
  std::sort_heap(ctx.found.begin(), ctx.found.end(), FurtherOnTop{});
}

void HnswGraph::prune(std::uint32_t node, std::uint64_t layer, SearchContext& ctx) {
  const std::span<const std::uint32_t> list = neighbours(node, layer);
  ctx.pending_distances.resize(list.size());
  distances_to(vector_of(node), list, ctx.pending_distances.data());
  ctx.scratch.clear();
  for (std::size_t i = 0; i < list.size(); ++i) {
    ctx.scratch.push_back({ctx.pending_distances[i], list[i]});
  }
  // Nearest first; NaN distances last; equal distances by node index.
  std::sort(ctx.scratch.begin(), ctx.scratch.end(), FurtherOnTop{});
  ctx.scratch.resize(kM0);
  if (layer == 0) {
    std::uint32_t* base = links0_.data() + std::size_t{node} * kLinks0Stride;
    base[0] = static_cast<std::uint32_t>(kM0);
    for (std::size_t i = 0; i < kM0; ++i) base[1 + i] = ctx.scratch[i].node;
  } else {
    std::vector<std::uint32_t>& l = upper_links_[node][layer - 1];
    l.resize(kM0);
    for (std::size_t i = 0; i < kM0; ++i) l[i] = ctx.scratch[i].node;
  }
}

void HnswGraph::add_link(std::uint32_t from, std::uint32_t to, std::uint64_t layer,
                         SearchContext& ctx) {
  std::size_t size;
  if (layer == 0) {
    std::uint32_t* base = links0_.data() + std::size_t{from} * kLinks0Stride;
    base[1 + base[0]] = to;
    size = ++base[0];
  } else {
    std::vector<std::uint32_t>& l = upper_links_[from][layer - 1];
    l.push_back(to);
    size = l.size();
  }
  if (size > kM0) prune(from, layer, ctx);
}

void HnswGraph::insert(VectorId id, std::span<const float> vector) {
  const auto n = static_cast<std::uint32_t>(ids_.size());
  vectors_.insert(vectors_.end(), vector.begin(), vector.begin() + dims_);
  ids_.push_back(id);
  const std::uint64_t level = LevelGenerator::for_this_thread().draw_level(kLevelMultiplier);
  levels_.push_back(static_cast<std::uint8_t>(level));
  links0_.resize(links0_.size() + kLinks0Stride, 0);
  upper_links_.emplace_back(level);

  if (!entry_) {
    entry_ = n;
    max_level_ = level;
    return;
  }
  SearchContext& ctx = SearchContext::for_this_thread();
  const float* v = vector_of(n);
  std::uint32_t ep = *entry_;
  for (std::uint64_t layer = max_level_; layer > level; --layer) {
    ep = greedy_closest(v, ep, layer, ctx);
  }
  std::vector<std::uint32_t> kept;
  for (std::uint64_t layer = std::min(max_level_, level) + 1; layer-- > 0;) {
    search_layer(v, ep, kEfConstruction, layer, ctx);
    const std::size_t limit = layer == 0 ? kM0 : kM;
    kept.clear();
    for (std::size_t i = 0; i < ctx.found.size() && i < limit; ++i) {
      kept.push_back(ctx.found[i].node);
    }
    for (const std::uint32_t nb : kept) {
      add_link(n, nb, layer, ctx);
      add_link(nb, n, layer, ctx);
    }
    ep = kept.front();
  }
  if (level > max_level_) {
    entry_ = n;
    max_level_ = level;
  }
}

std::vector<SearchHit> HnswGraph::knn_search(std::span<const float> query, std::uint64_t k,
                                             const IdPredicate* predicate) const {
  std::vector<SearchHit> hits;
  if (!entry_ || k == 0) return hits;
  SearchContext& ctx = SearchContext::for_this_thread();
  std::uint32_t ep = *entry_;
  for (std::uint64_t layer = max_level_; layer >= 1; --layer) {
    ep = greedy_closest(query.data(), ep, layer, ctx);
  }
  std::uint64_t ef = std::max(k, kSearchEfMin);
  for (;;) {
    search_layer(query.data(), ep, ef, 0, ctx);
    hits.clear();
    for (const Candidate& c : ctx.found) {
      const VectorId id = ids_[c.node];
      if (predicate == nullptr || (*predicate)(id)) hits.push_back({id, c.distance});
    }
    // Fewer than ef found means nothing was ever evicted: the search saw every node it can
    // reach, and a larger ef would give exactly the same list.
    const bool exhausted = ctx.found.size() < ef;
    if (ef >= kSearchEfMax || hits.size() >= k || exhausted) break;
    ef = std::min(2 * ef, kSearchEfMax);
  }
  if (hits.size() > k) hits.resize(k);
  return hits;
}

std::vector<IdVector> HnswGraph::take_all() {
  std::vector<IdVector> all;
  all.reserve(ids_.size());
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    const float* v = vector_of(static_cast<std::uint32_t>(i));
    all.push_back({ids_[i], std::vector<float>(v, v + dims_)});
  }
  *this = HnswGraph(dims_, metric_);
  return all;
}

}  // namespace quarn::vec
