// HnswGraph: greedy descent, layer search, insertion with pruning, and k-nearest search with
// the doubling ef schedule.
//
// Speed without changing a single result:
// - When the layer search expands a node, the distances to all its unvisited neighbours are
//   computed together by the batched kernel (each lane sums in index order, so the bits equal
//   the one-by-one loop); the neighbours are then pushed one by one in list order, exactly as
//   a sequential walk would.
// - Each search keeps every distance it computes (DistanceMemo): the greedy descent meets many
//   nodes again from pass to pass and layer to layer, and the bottom-layer search some of
//   them, and a kept distance is exactly what recomputing it would give.
// - Both queues are sorted arrays rather than binary heaps: the nearest candidate is popped
//   from the end of C, W's furthest is its last element and W ends in order. An insertion is
//   a branch-free binary search and one short memmove, cheaper on lists of a few hundred than
//   a heap's hard-to-predict sifting; the order of pops, and so every result, is the same.
// - Only the k hits returned are translated to ids.
// - A candidate is one 64-bit key: an order-preserving image of its distance above its node
//   index, so the whole (distance, index) order, NaN last, is a single integer comparison.
// - The visited set, the memo and both queues live in a per-thread context reused from call to
//   call.
#include "vec/src/hnsw/hnsw_graph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "vec/src/hnsw/distance.h"
#include "vec/src/hnsw/distance_memo.h"
#include "vec/src/hnsw/level_generator.h"
#include "vec/src/hnsw/visited_set.h"

namespace quarn::vec {
namespace {

// Candidate key: order bits of the distance in the high half, node index in the low half.
using Candidate = std::uint64_t;

// Image of every NaN; above the image of every number.
constexpr std::uint32_t kNaNBits = 0xFFFFFFFFu;

// Maps a distance to 32 bits whose unsigned order is the distance's order, NaN above all.
// -0 sorts just below +0; no metric gives both for one query (a zero L2 or cosine distance
// is always +0, a zero dot distance always -0), so this matches the numeric comparison.
inline std::uint32_t order_bits(float d) {
  if (std::isnan(d)) return kNaNBits;
  const auto b = std::bit_cast<std::uint32_t>(d);
  return (b & 0x80000000u) != 0 ? ~b : (b | 0x80000000u);
}

inline float distance_of(Candidate c) {
  const auto k = static_cast<std::uint32_t>(c >> 32);
  if (k == kNaNBits) return std::numeric_limits<float>::quiet_NaN();
  return std::bit_cast<float>((k & 0x80000000u) != 0 ? (k & 0x7FFFFFFFu) : ~k);
}

// Inserts `c` into `list`, kept sorted by `before`, after every element that comes before it
// (no two candidates are equal: each node is queued once). The binary search has no branch on
// the data; the shift is one memmove.
template <typename Before>
inline void insert_sorted(std::vector<Candidate>& list, Candidate c, Before before) {
  const Candidate* first = list.data();
  std::size_t n = list.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    first = before(first[half - 1], c) ? first + half : first;
    n -= half;
  }
  const std::size_t at =
      static_cast<std::size_t>(first - list.data()) + (n == 1 && before(*first, c) ? 1 : 0);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), c);
}

inline std::uint32_t node_of(Candidate c) { return static_cast<std::uint32_t>(c); }

inline Candidate make_candidate(float distance, std::uint32_t node) {
  return (std::uint64_t{order_bits(distance)} << 32) | node;
}

// Starts fetching the head of a node's vector ahead of its distance computation; the kernels
// fetch each row further ahead as they go. Fetching whole rows here would stall on the
// processor's limited number of outstanding misses.
inline void prefetch_vector(const float* v, std::size_t dims) {
  const char* p = reinterpret_cast<const char*>(v);
  const std::size_t bytes = std::min<std::size_t>(dims * sizeof(float), 256);
  for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(p + off);
}

// Fetches the lines of a vector that prefetch_vector leaves out.
inline void prefetch_rest_of_vector(const float* v, std::size_t dims) {
  const char* p = reinterpret_cast<const char*>(v);
  for (std::size_t off = 256; off < dims * sizeof(float); off += 64) __builtin_prefetch(p + off);
}

}  // namespace

struct HnswGraph::SearchContext {
  VisitedSet visited;
  DistanceMemo memo;                   // distances to the query of the current search
  std::vector<std::uint32_t> batch;    // nodes whose distances are computed together
  std::vector<Candidate> queue;        // C: descending, nearest last
  std::vector<Candidate> found;        // W: ascending, furthest last
  std::vector<std::uint32_t> pending;  // nodes awaiting their distances (layer search, pruning)
  std::vector<float> pending_distances;
  std::vector<Candidate> scratch;      // pruning

  static SearchContext& for_this_thread() {
    thread_local SearchContext ctx;
    return ctx;
  }
};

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

void HnswGraph::prefetch_links0(std::uint32_t node) const {
  const std::uint32_t* list = links0_.data() + std::size_t{node} * kM0;
  __builtin_prefetch(list);
  __builtin_prefetch(list + 16);
  __builtin_prefetch(counts0_.data() + node);
}

float HnswGraph::distance_to(const float* query, std::uint32_t node) const {
  return single_distance_(query, vector_of(node), dims_);
}

void HnswGraph::distances_to(BatchDistanceFn batch, const float* query,
                             std::span<const std::uint32_t> nodes, float* distances) const {
  // A lone vector is cheaper through the plain loop than through a mostly empty batch.
  if (nodes.size() == 1) {
    distances[0] = distance_to(query, nodes[0]);
    return;
  }
  const float* rows[kMaxBatch];
  for (std::size_t first = 0; first < nodes.size(); first += kMaxBatch) {
    const std::size_t count = std::min(kMaxBatch, nodes.size() - first);
    for (std::size_t j = 0; j < count; ++j) rows[j] = vector_of(nodes[first + j]);
    batch(query, rows, count, dims_, distances + first);
  }
}

void HnswGraph::memoize_distances(BatchDistanceFn batch, const float* query,
                                  std::span<const std::uint32_t> nodes,
                                  SearchContext& ctx) const {
  ctx.batch.clear();
  for (const std::uint32_t node : nodes) {
    if (ctx.memo.has(node)) continue;
    ctx.batch.push_back(node);
    prefetch_vector(vector_of(node), dims_);
  }
  if (ctx.batch.empty()) return;
  // One or two rows are read by few, long chains of additions that wait on each line in
  // turn: asking for all their lines at once is cheaper. (For more rows, so many requests
  // would only queue behind each other.)
  if (ctx.batch.size() <= 2) {
    for (const std::uint32_t node : ctx.batch) prefetch_rest_of_vector(vector_of(node), dims_);
  }
  ctx.pending_distances.resize(ctx.batch.size());
  distances_to(batch, query, ctx.batch, ctx.pending_distances.data());
  for (std::size_t i = 0; i < ctx.batch.size(); ++i) {
    ctx.memo.put(ctx.batch[i], ctx.pending_distances[i]);
  }
}

std::uint32_t HnswGraph::greedy_closest(const float* query, std::uint32_t ep,
                                        std::uint64_t layer, SearchContext& ctx) const {
  const BatchDistanceFn batch = batch_distance_fn(metric_);
  std::uint32_t cur = ep;
  float cur_distance = ctx.memo.get(cur);
  for (;;) {
    const std::span<const std::uint32_t> list = neighbours(cur, layer);
    if (list.empty()) return cur;
    // The pass walks the list taken at its start; each distance is independent of `cur`, so
    // they can all be computed first.
    memoize_distances(batch, query, list, ctx);
    const std::uint32_t start = cur;
    for (const std::uint32_t nb : list) {
      const float d = ctx.memo.get(nb);
      if (d < cur_distance) {
        cur = nb;
        cur_distance = d;
      }
    }
    if (cur == start) return cur;
  }
}

void HnswGraph::search_layer(const float* query, std::uint32_t ep, std::uint64_t ef,
                             std::uint64_t layer, SearchContext& ctx) const {
  const BatchDistanceFn batch = batch_distance_fn(metric_);
  std::vector<Candidate>& queue = ctx.queue;
  std::vector<Candidate>& found = ctx.found;
  ctx.visited.reset(ids_.size());
  queue.clear();
  found.clear();
  ctx.visited.test_and_insert(ep);
  const Candidate start = make_candidate(ctx.memo.get(ep), ep);
  queue.push_back(start);
  found.push_back(start);

  while (!queue.empty()) {
    const Candidate c = queue.back();
    queue.pop_back();
    // Stop once c is further than W's furthest; a NaN on either side never stops the search.
    const auto c_bits = static_cast<std::uint32_t>(c >> 32);
    if (c_bits != kNaNBits && c_bits > static_cast<std::uint32_t>(found.back() >> 32)) break;

    // The node expanded next is most often the one now nearest: fetch its list meanwhile.
    if (!queue.empty() && layer == 0) prefetch_links0(node_of(queue.back()));
    const std::span<const std::uint32_t> list = neighbours(node_of(c), layer);
    ctx.pending.clear();
    for (const std::uint32_t nb : list) {
      if (!ctx.visited.test_and_insert(nb)) ctx.pending.push_back(nb);
    }
    if (ctx.pending.empty()) continue;
    memoize_distances(batch, query, ctx.pending, ctx);

    for (const std::uint32_t node : ctx.pending) {
      const Candidate nb = make_candidate(ctx.memo.get(node), node);
      // "Closer than W's furthest" compares distances only, and is false when either is NaN.
      const auto nb_bits = static_cast<std::uint32_t>(nb >> 32);
      const auto top_bits = static_cast<std::uint32_t>(found.back() >> 32);
      if (found.size() < ef || (top_bits != kNaNBits && nb_bits < top_bits)) {
        // A queued node may be expanded later: start fetching its list now.
        if (layer == 0) prefetch_links0(node_of(nb));
        insert_sorted(queue, nb, std::greater<>{});
        // W full: nb is nearer than its furthest, which leaves.
        if (found.size() == ef) found.pop_back();
        insert_sorted(found, nb, std::less<>{});
      }
    }
  }
}

void HnswGraph::add_link(std::uint32_t from, std::uint32_t to, std::uint64_t layer,
                         SearchContext& ctx) {
  std::uint32_t* list;
  std::size_t size;
  if (layer == 0) {
    list = links0_.data() + std::size_t{from} * kM0;
    size = counts0_[from];
    if (size < kM0) {
      list[size] = to;
      ++counts0_[from];
      return;
    }
  } else {
    std::vector<std::uint32_t>& l = upper_links_[from][layer - 1];
    if (l.size() < kM0) {
      l.push_back(to);
      return;
    }
    list = l.data();
    size = l.size();
  }
  // Full: keep the m0 entries nearest to `from`, with the new one among the choices. Equal
  // distances go by node index and NaN distances last.
  ctx.pending.assign(list, list + size);
  ctx.pending.push_back(to);
  ctx.pending_distances.resize(ctx.pending.size());
  distances_to(batch_distance_fn(metric_), vector_of(from), ctx.pending,
               ctx.pending_distances.data());
  ctx.scratch.clear();
  for (std::size_t i = 0; i < ctx.pending.size(); ++i) {
    ctx.scratch.push_back(make_candidate(ctx.pending_distances[i], ctx.pending[i]));
  }
  std::sort(ctx.scratch.begin(), ctx.scratch.end());
  for (std::size_t i = 0; i < kM0; ++i) list[i] = node_of(ctx.scratch[i]);
}

void HnswGraph::insert(VectorId id, std::span<const float> vector) {
  const auto n = static_cast<std::uint32_t>(ids_.size());
  vectors_.insert(vectors_.end(), vector.begin(), vector.begin() + dims_);
  ids_.push_back(id);
  const std::uint64_t level = LevelGenerator::for_this_thread().draw_level(kLevelMultiplier);
  levels_.push_back(static_cast<std::uint8_t>(level));
  links0_.resize(links0_.size() + kM0);
  counts0_.push_back(0);
  upper_links_.emplace_back(level);

  if (!entry_) {
    entry_ = n;
    max_level_ = level;
    return;
  }
  SearchContext& ctx = SearchContext::for_this_thread();
  const float* v = vector_of(n);
  std::uint32_t ep = *entry_;
  ctx.memo.reset(ids_.size());
  ctx.memo.put(ep, distance_to(v, ep));
  for (std::uint64_t layer = max_level_; layer > level; --layer) {
    ep = greedy_closest(v, ep, layer, ctx);
  }
  std::vector<std::uint32_t> kept;
  for (std::uint64_t layer = std::min(max_level_, level) + 1; layer-- > 0;) {
    search_layer(v, ep, kEfConstruction, layer, ctx);
    const std::size_t limit = layer == 0 ? kM0 : kM;
    kept.clear();
    for (std::size_t i = 0; i < ctx.found.size() && i < limit; ++i) {
      kept.push_back(node_of(ctx.found[i]));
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
  ctx.memo.reset(ids_.size());
  ctx.memo.put(ep, distance_to(query.data(), ep));
  for (std::uint64_t layer = max_level_; layer >= 1; --layer) {
    ep = greedy_closest(query.data(), ep, layer, ctx);
  }
  std::uint64_t ef = std::max(k, kSearchEfMin);
  for (;;) {
    search_layer(query.data(), ep, ef, 0, ctx);
    hits.clear();
    if (predicate == nullptr) {
      // Only the first k are returned: translate no more.
      const std::size_t n = std::min<std::size_t>(k, ctx.found.size());
      for (std::size_t i = 0; i < n; ++i) {
        hits.push_back({ids_[node_of(ctx.found[i])], distance_of(ctx.found[i])});
      }
    } else {
      for (const Candidate c : ctx.found) {
        const VectorId id = ids_[node_of(c)];
        if ((*predicate)(id)) hits.push_back({id, distance_of(c)});
      }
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
