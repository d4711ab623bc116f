// ShardSet: the eight in-memory HNSW graphs of an index, each behind its own reader-writer
// lock. A vector's shard is fixed by a hash of its id, so concurrent inserts spread over eight
// independent locks. Each call holds at most one shard lock, and only for one graph operation.
#pragma once

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <vector>

#include "vec/src/hnsw/hnsw_graph.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::vec {

class ShardSet {
 public:
  static constexpr std::size_t kShardCount = 8;

  // Eight empty graphs of `dims` dimensions under `metric`.
  ShardSet(std::uint64_t dims, Metric metric);

  // Low three bits of SipHash-1-3 (zero key) over the id's 8 little-endian bytes.
  [[nodiscard]] static std::size_t shard_of(VectorId id) noexcept;

  // Inserts into shard_of(id) under its write lock. `vector` has the graph's dims.
  void insert(VectorId id, std::span<const float> vector);
  // knn_search of one shard under its read lock.
  [[nodiscard]] std::vector<SearchHit> search_shard(std::size_t shard, std::span<const float> query,
                                                    std::uint64_t k,
                                                    const IdPredicate* predicate) const;
  // Sum of the node counts, taking each shard's read lock in turn.
  [[nodiscard]] std::uint64_t len() const;
  // Metric of shard 0, read under its lock.
  [[nodiscard]] Metric metric() const;
  [[nodiscard]] std::uint64_t dims() const { return dims_; }

  // Replaces shard `shard` with an empty graph (same dims and metric) under its write lock and
  // returns the old graph, for sealing.
  [[nodiscard]] HnswGraph swap_out(std::size_t shard);

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    HnswGraph graph;  // guarded by mutex
  };

  std::uint64_t dims_;
  Metric metric_;
  std::array<Shard, kShardCount> shards_;
};

}  // namespace quarn::vec
