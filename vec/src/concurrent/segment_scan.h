// Exhaustive scan of sealed segments for a search: every node of every segment in a
// snapshot is scored against the query. Segments are never turned back into graphs, so this
// is the whole cost of searching sealed vectors.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vec/src/concurrent/segment_list.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

// CRoaring 0.2.x declares its 64-bit bitmap in the global namespace.
#include <roaring/roaring64map.hh>

namespace quarn::vec {

// The k nearest (id, distance) pairs over every node of `snapshot`'s segments, in ascending
// order with NaN last, ties by id. Nodes whose id or vector cannot be read are skipped; with
// `allowed` non-null, nodes whose id is not in it are skipped. Distances use `metric` over
// min(query length, segment dims) values, exactly as the graph computes them.
[[nodiscard]] std::vector<SearchHit> scan_segments(const SegmentSnapshot& snapshot, Metric metric,
                                                   std::span<const float> query, std::uint64_t k,
                                                   const Roaring64Map* allowed);

}  // namespace quarn::vec
