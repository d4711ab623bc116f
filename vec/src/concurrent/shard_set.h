// ShardSet: the eight in-memory HNSW graphs of an index, each behind its own reader-writer
// lock. A vector's shard is fixed by a hash of its id, so concurrent inserts spread over eight
// independent locks. Each call holds at most one shard lock, and only for one graph operation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "vec/src/hnsw/hnsw_graph.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::vec {

// A shard's graph taken out of service by a seal, searched until its segment is published.
struct FrozenGraph {
  std::uint64_t generation;
  std::shared_ptr<const HnswGraph> graph;
};

// What one graph of a shard found, with the graph's seal generation.
struct GenerationHits {
  std::uint64_t generation;
  std::vector<SearchHit> hits;
};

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
  // Sum of the node counts (frozen graphs included), taking each shard's read lock in turn.
  [[nodiscard]] std::uint64_t len() const;
  // Metric of shard 0, read under its lock.
  [[nodiscard]] Metric metric() const;
  [[nodiscard]] std::uint64_t dims() const { return dims_; }

  // Replaces shard `shard` with an empty graph (same dims and metric) under its write lock and
  // returns the old graph, for sealing.
  [[nodiscard]] HnswGraph swap_out(std::size_t shard);

  // Sealing by generations. Every live graph carries the generation of the seal that will take
  // it (1 at first). A seal of generation g freezes each shard's live graph: it becomes a
  // read-only frozen graph, still searched, and the shard starts an empty live graph of
  // generation g + 1. Once the sealed segment is published with generation g, searches drop
  // whatever they found in graphs of generation <= g, so each vector counts exactly once.

  // Freezes every shard's live graph as `generation` (empty graphs are not kept). Returns every
  // frozen graph of every shard, shard by shard, oldest first; graphs left frozen by an earlier
  // failed seal are included, so that this seal takes them along.
  [[nodiscard]] std::vector<FrozenGraph> freeze(std::uint64_t generation);
  // Forgets the frozen graphs of generation <= `sealed`.
  void drop_frozen(std::uint64_t sealed);
  // knn_search of shard `shard`'s live graph and frozen graphs under one read lock: one entry
  // per graph, with that graph's generation.
  [[nodiscard]] std::vector<GenerationHits> search_shard_generations(
      std::size_t shard, std::span<const float> query, std::uint64_t k,
      const IdPredicate* predicate) const;
  // Exhaustive counterpart of search_shard_generations: under one read lock, every node of
  // shard `shard`'s live and frozen graphs whose id is admitted is scored against `query`
  // (dims() values), and each graph's k nearest admitted nodes are returned, nearest first
  // (NaN last, ties by id), with that graph's generation. Id i is admitted when bit i % 64 of
  // admitted_bits[i / 64] is set; ids past the end are not. Distances are bit for bit those
  // of the graph search.
  [[nodiscard]] std::vector<GenerationHits> scan_shard_generations(
      std::size_t shard, std::span<const float> query, std::uint64_t k,
      std::span<const std::uint64_t> admitted_bits) const;

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    HnswGraph graph;                  // guarded by mutex
    std::uint64_t generation = 1;     // of `graph`; guarded by mutex
    std::vector<FrozenGraph> frozen;  // oldest first; guarded by mutex
  };

  std::uint64_t dims_;
  Metric metric_;
  std::array<Shard, kShardCount> shards_;
};

}  // namespace quarn::vec
