// fill_engine: shard-partitioned parallel inserts.
#include "ltm/src/index_adapter/engine_fill.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vec/src/concurrent/shard_set.h"

namespace quarn::ltm {

namespace {

// Below this many vectors a second thread costs more than it saves.
constexpr std::size_t kItemsPerExtraThread = 2048;

}  // namespace

// Reports 1 when hardware_concurrency() returns 0 for an unknown core count. The cap is
// kShardCount because a worker builds whole shards, so any worker past the shard count would have
// none.
unsigned rebuild_threads() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<unsigned>(cores, 1, vec::ShardSet::kShardCount);
}

std::expected<void, vec::IndexError> fill_engine(vec::QuarnIndex& engine,
                                                 std::span<const EngineItem> items,
                                                 unsigned threads) {
  // Takes one worker per full 2048 items plus one, capped by `threads` (0 counts as 1). For
  // example, 10,000 items want 1 + 4 = 5 workers, and fewer than 2048 items take the serial path.
  const std::size_t wanted = 1 + items.size() / kItemsPerExtraThread;
  const auto workers = static_cast<unsigned>(
      std::clamp<std::size_t>(wanted, 1, std::max<unsigned>(threads, 1)));
  if (workers == 1) {
    for (const EngineItem& item : items) {
      if (auto r = engine.insert_with_id(item.id, item.vector); !r) return r;
    }
    return {};
  }

  std::array<std::vector<const EngineItem*>, vec::ShardSet::kShardCount> by_shard;
  // Items keep their input order within each shard's list.
  for (const EngineItem& item : items) by_shard[vec::ShardSet::shard_of(item.id)].push_back(&item);

  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<vec::IndexError> first_error;  // guarded by error_mutex
  auto work = [&](unsigned worker) {
    // Worker w takes shards w, w + workers, and so on, so no two workers share a shard.
    for (std::size_t shard = worker; shard < by_shard.size(); shard += workers) {
      for (const EngineItem* item : by_shard[shard]) {
        // The relaxed flag only lets workers stop early after a failure. The error itself is
        // guarded by the mutex, and it is read after the threads have joined.
        if (failed.load(std::memory_order_relaxed)) return;
        if (auto r = engine.insert_with_id(item->id, item->vector); !r) {
          std::lock_guard lock(error_mutex);
          if (!first_error) first_error = r.error();
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  };
  {
    // The jthreads join when this block ends, so first_error is read only after every worker has
    // finished. The calling thread runs worker 0 itself.
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work, w);
    work(0);
  }
  if (first_error) return std::unexpected(std::move(*first_error));
  return {};
}

}  // namespace quarn::ltm
