// ShardSet: shard choice and the locked graph operations.
#include "vec/src/concurrent/shard_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

#include "vec/src/hnsw/distance.h"
#include "vec/src/util/siphash.h"

namespace quarn::vec {

// Each shard starts with an empty live graph of generation 1 and no frozen graphs. The lambda
// expands an index sequence into eight Shard aggregates, using each index only to repeat the
// initializer, and returns the array as a prvalue so the unmovable mutexes are built in place.
ShardSet::ShardSet(std::uint64_t dims, Metric metric)
    : dims_(dims),
      metric_(metric),
      // Shards hold a lock and cannot be moved: build the array in place.
      shards_{[&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Shard, kShardCount>{
            Shard{{}, ((void)I, HnswGraph(dims, metric)), 1, {}}...};
      }(std::make_index_sequence<kShardCount>{})} {}

// Masking with kShardCount - 1 keeps the low three bits only because kShardCount is a power of
// two, giving a shard in 0..7.
std::size_t ShardSet::shard_of(VectorId id) noexcept {
  return static_cast<std::size_t>(siphash13_u64(id) & (kShardCount - 1));
}

void ShardSet::insert(VectorId id, std::span<const float> vector) {
  Shard& s = shards_[shard_of(id)];
  std::unique_lock lock(s.mutex);
  s.graph.insert(id, vector);
}

std::vector<SearchHit> ShardSet::search_shard(std::size_t shard, std::span<const float> query,
                                              std::uint64_t k,
                                              const IdPredicate* predicate) const {
  const Shard& s = shards_[shard];
  std::shared_lock lock(s.mutex);
  return s.graph.knn_search(query, k, predicate);
}

// The shard locks are taken one after another, so the total is not one moment across shards.
// Within a shard, a freeze moves a graph under the same lock, so its nodes are never counted
// twice.
std::uint64_t ShardSet::len() const {
  std::uint64_t total = 0;
  for (const Shard& s : shards_) {
    std::shared_lock lock(s.mutex);
    total += s.graph.len();
    // Frozen graphs are still in memory until their segment is published.
    for (const FrozenGraph& f : s.frozen) total += f.graph->len();
  }
  return total;
}

Metric ShardSet::metric() const {
  std::shared_lock lock(shards_[0].mutex);
  return shards_[0].graph.metric();
}

// The empty graph is built before the lock so that allocation does not lengthen the write lock.
// Only the live graph is swapped: the shard's generation and frozen list are left as they were.
HnswGraph ShardSet::swap_out(std::size_t shard) {
  Shard& s = shards_[shard];
  HnswGraph fresh(dims_, metric_);
  std::unique_lock lock(s.mutex);
  std::swap(s.graph, fresh);
  return fresh;
}

// Example: freeze(3) on a shard whose live graph holds 5 nodes appends it as frozen generation 3
// and sets the shard's generation to 4. The returned entries share their graphs with the shards'
// frozen lists.
std::vector<FrozenGraph> ShardSet::freeze(std::uint64_t generation) {
  std::vector<FrozenGraph> all;
  for (Shard& s : shards_) {
    HnswGraph fresh(dims_, metric_);
    std::unique_lock lock(s.mutex);
    std::swap(s.graph, fresh);
    if (fresh.len() > 0)
      s.frozen.push_back({generation, std::make_shared<const HnswGraph>(std::move(fresh))});
    // Bumped even when nothing was frozen: inserts from here on belong to the next seal.
    s.generation = generation + 1;
    // The shard's whole frozen list is appended, not just the graph frozen here, so leftovers from
    // an earlier seal come along.
    all.insert(all.end(), s.frozen.begin(), s.frozen.end());
  }
  return all;
}

// `released` is declared before the lock, so it is destroyed after the lock is released and
// freeing a large graph never holds the write lock.
void ShardSet::drop_frozen(std::uint64_t sealed) {
  for (Shard& s : shards_) {
    std::vector<FrozenGraph> released;  // destroyed after the lock is let go
    std::unique_lock lock(s.mutex);
    auto keep = s.frozen.begin();
    for (auto& f : s.frozen) {
      // Example: with sealed = 3 and frozen generations 2, 3, 4, only 4 is kept. The in-place
      // compaction keeps the oldest-first order.
      if (f.generation <= sealed) {
        released.push_back(std::move(f));
      } else {
        *keep++ = std::move(f);
      }
    }
    s.frozen.erase(keep, s.frozen.end());
  }
}

// One read lock covers the live graph and the frozen graphs, so a concurrent freeze cannot move a
// graph between them mid-search and each vector appears in exactly one entry.
std::vector<GenerationHits> ShardSet::search_shard_generations(std::size_t shard,
                                                               std::span<const float> query,
                                                               std::uint64_t k,
                                                               const IdPredicate* predicate) const {
  const Shard& s = shards_[shard];
  std::shared_lock lock(s.mutex);
  std::vector<GenerationHits> out;
  out.reserve(1 + s.frozen.size());
  out.push_back({s.generation, s.graph.knn_search(query, k, predicate)});
  for (const FrozenGraph& f : s.frozen)
    out.push_back({f.generation, f.graph->knn_search(query, k, predicate)});
  return out;
}

}  // namespace quarn::vec

namespace quarn::vec {

namespace {

// Distance ascending, NaN after every number, ties by id: the order of every result list.
bool scan_nearer(const SearchHit& a, const SearchHit& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.id < b.id;
}

// The k nearest admitted nodes of `graph`. Node ids are read in order (one bit test each) and
// admitted vectors are scored sixteen at a time through the batched kernel.
std::vector<SearchHit> scan_graph(const HnswGraph& graph, BatchDistanceFn batch,
                                  std::span<const float> query, std::uint64_t k,
                                  std::span<const std::uint64_t> admitted_bits) {
  std::vector<SearchHit> hits;
  std::array<const float*, kMaxBatch> rows{};
  std::array<VectorId, kMaxBatch> ids{};
  std::array<float, kMaxBatch> out{};
  std::size_t pending = 0;
  auto score_pending = [&] {
    // The kernel reads graph.dims() values from the query, so the query must have at least that
    // many.
    batch(query.data(), rows.data(), pending, graph.dims(), out.data());
    for (std::size_t j = 0; j < pending; ++j) hits.push_back({ids[j], out[j]});
    pending = 0;
  };
  const std::uint64_t words = admitted_bits.size();
  const auto nodes = static_cast<std::uint32_t>(graph.len());
  for (std::uint32_t node = 0; node < nodes; ++node) {
    const VectorId id = graph.id_of(node);
    // Example: id 130 is in word 2 (130 >> 6), bit 2 (130 & 63).
    const std::uint64_t word = id >> 6;
    if (word >= words || ((admitted_bits[word] >> (id & 63)) & 1) == 0) continue;
    rows[pending] = graph.vector(node).data();
    ids[pending] = id;
    if (++pending == kMaxBatch) score_pending();
  }
  if (pending > 0) score_pending();
  // nth_element places the k nearest first without fully sorting, so only those k are sorted
  // afterwards. With k = 0 this empties the list.
  if (hits.size() > k) {
    std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(k), hits.end(),
                     scan_nearer);
    hits.resize(k);
  }
  std::sort(hits.begin(), hits.end(), scan_nearer);
  return hits;
}

}  // namespace

std::vector<GenerationHits> ShardSet::scan_shard_generations(
    std::size_t shard, std::span<const float> query, std::uint64_t k,
    std::span<const std::uint64_t> admitted_bits) const {
  const Shard& s = shards_[shard];
  // The kernel is chosen before the lock, leaving the read lock held only for the scans.
  const BatchDistanceFn batch = batch_distance_fn(metric_);
  std::shared_lock lock(s.mutex);
  std::vector<GenerationHits> out;
  out.reserve(1 + s.frozen.size());
  out.push_back({s.generation, scan_graph(s.graph, batch, query, k, admitted_bits)});
  for (const FrozenGraph& f : s.frozen)
    out.push_back({f.generation, scan_graph(*f.graph, batch, query, k, admitted_bits)});
  return out;
}

}  // namespace quarn::vec
