// Filling a fresh engine with many vectors at once, as a rebuild does. The engine's shards are
// independent graphs behind their own locks, so the vectors are grouped by shard and each
// worker thread builds whole shards: no two threads ever wait for the same shard lock, and
// every shard sees its vectors in ascending id order, as a single-threaded fill would.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/concurrent/quarn_index.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::ltm {

// One vector to insert under a chosen id; the vector is borrowed for the call.
struct EngineItem {
  vec::VectorId id;
  std::span<const float> vector;
};

// Inserts every item with insert_with_id, on up to `threads` threads (at least one; fewer when
// there is little to do). Stops at the first failure and returns it; items already inserted
// stay. Each shard receives its items in the order given.
[[nodiscard]] std::expected<void, vec::IndexError> fill_engine(vec::QuarnIndex& engine,
                                                               std::span<const EngineItem> items,
                                                               unsigned threads);

// The number of threads a rebuild uses: the machine's cores, between 1 and the shard count.
[[nodiscard]] unsigned rebuild_threads() noexcept;

}  // namespace quarn::ltm
