// HnswGraph: a hierarchical navigable small-world graph over the vectors of one shard.
//
// Nodes are numbered 0, 1, 2, ... in insertion order and never removed; each carries an
// external VectorId (not checked for uniqueness). Neighbours are chosen nearest first and
// every list is pruned back to m0 = 32 entries, upper layers included. Both search queues and
// every result list use one total order on (distance, node index): distance ascending with NaN
// after every number and equal to another NaN, ties by index ascending.
//
// Node indices are 32-bit, so one graph holds fewer than 2^32 nodes.
//
// No internal locking: one writer (insert, take_all) or any number of readers at a time; the
// owning shard's lock provides that. Scratch space for searches is per thread.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"
#include "vec/src/util/aligned_allocator.h"

namespace quarn::vec {

// A stored vector handed out by take_all.
struct IdVector {
  VectorId id;
  std::vector<float> vector;
};

// Filter on result ids. It must not search a graph itself (searches share per-thread scratch).
using IdPredicate = std::function<bool(VectorId)>;

class HnswGraph {
 public:
  static constexpr std::uint64_t kM = 16;                // links of a new node above layer 0
  static constexpr std::uint64_t kM0 = 32;               // links on layer 0; pruning limit
  static constexpr std::uint64_t kEfConstruction = 200;  // candidate list while inserting
  static constexpr float kLevelMultiplier = std::bit_cast<float>(0x3EB8AA3Bu);  // 1/ln 16
  static constexpr std::uint64_t kSearchEfMin = 100;     // first ef of a search
  static constexpr std::uint64_t kSearchEfMax = 1000;    // last ef of a filtered search

  HnswGraph(std::uint64_t dims, Metric metric);

  // Adds `vector` (exactly dims() values, checked by the caller) under `id`, at a level drawn
  // from this thread's generator, and links it both ways on each of its layers.
  void insert(VectorId id, std::span<const float> vector);

  // At most k (id, distance) pairs, nearest first. `predicate` (may be null) drops results
  // after each layer search; rejected nodes still guide the walk. While too few results pass,
  // the search is repeated with ef doubled from max(k, 100) up to 1000. `query` has dims()
  // values (checked by the caller).
  [[nodiscard]] std::vector<SearchHit> knn_search(std::span<const float> query, std::uint64_t k,
                                                  const IdPredicate* predicate) const;

  [[nodiscard]] std::uint64_t len() const { return ids_.size(); }
  [[nodiscard]] std::uint64_t dims() const { return dims_; }
  [[nodiscard]] Metric metric() const { return metric_; }

  // Every stored (id, vector) in node order; leaves the graph empty, with the same dims and
  // metric.
  [[nodiscard]] std::vector<IdVector> take_all();

  // Inspection, for tests and diagnostics.
  [[nodiscard]] std::optional<std::uint32_t> entry() const { return entry_; }
  [[nodiscard]] std::uint64_t max_level() const { return max_level_; }
  [[nodiscard]] std::uint64_t level(std::uint32_t node) const { return levels_[node]; }
  [[nodiscard]] VectorId id_of(std::uint32_t node) const { return ids_[node]; }
  // Node's stored vector (dims() values), viewed in place; valid until the next insert.
  [[nodiscard]] std::span<const float> vector(std::uint32_t node) const {
    return {vector_of(node), dims_};
  }
  // Node's neighbour list at `layer`; empty when the node does not reach that layer.
  [[nodiscard]] std::span<const std::uint32_t> neighbours(std::uint32_t node,
                                                          std::uint64_t layer) const {
    if (layer == 0) return {links0_.data() + std::size_t{node} * kM0, counts0_[node]};
    if (layer > levels_[node]) return {};
    return upper_links_[node][layer - 1];
  }

 private:
  struct SearchContext;

  const float* vector_of(std::uint32_t node) const { return vectors_.data() + node * dims_; }
  float distance_to(const float* query, std::uint32_t node) const;
  // Starts fetching node's layer-0 list and its length.
  void prefetch_links0(std::uint32_t node) const;
  // distances[i] = distance(query, nodes[i]) through the batched kernel.
  void distances_to(BatchDistanceFn batch, const float* query,
                    std::span<const std::uint32_t> nodes, float* distances) const;
  // Stores in ctx.memo the distance from `query` to each of `nodes` it does not hold yet,
  // computing them together through the batched kernel.
  void memoize_distances(BatchDistanceFn batch, const float* query,
                         std::span<const std::uint32_t> nodes, SearchContext& ctx) const;
  // Walks from `ep` at `layer` to the nearest node reachable greedily and returns it. ep's
  // distance to `query` must be in ctx.memo; so is the returned node's afterwards.
  std::uint32_t greedy_closest(const float* query, std::uint32_t ep, std::uint64_t layer,
                               SearchContext& ctx) const;
  // Leaves the ef nearest nodes found in ctx.found, in ascending candidate order. ep's
  // distance to `query` must be in ctx.memo.
  void search_layer(const float* query, std::uint32_t ep, std::uint64_t ef, std::uint64_t layer,
                    SearchContext& ctx) const;
  // Appends `to` to the list of `from` at `layer`; a list that would exceed m0 entries keeps
  // the m0 nearest to `from` of its entries and `to`.
  void add_link(std::uint32_t from, std::uint32_t to, std::uint64_t layer, SearchContext& ctx);

  std::uint64_t dims_;
  Metric metric_;
  float (*single_distance_)(const float*, const float*, std::size_t) noexcept;
  std::optional<std::uint32_t> entry_;
  std::uint64_t max_level_ = 0;
  std::vector<float, AlignedAllocator<float>> vectors_;  // node i at [i*dims, (i+1)*dims)
  std::vector<VectorId> ids_;                            // external id of node i
  std::vector<std::uint8_t> levels_;                     // level of node i
  // Layer-0 lists: node i's entries at [i*m0, i*m0 + counts0_[i]).
  std::vector<std::uint32_t, AlignedAllocator<std::uint32_t>> links0_;
  std::vector<std::uint8_t> counts0_;
  // Lists of layers 1..level for nodes above layer 0 (empty for the others).
  std::vector<std::vector<std::vector<std::uint32_t>>> upper_links_;
};

}  // namespace quarn::vec
