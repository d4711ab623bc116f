// Memory store write path and open, at 384 dimensions:
//   - remember of 10,000 memories one by one, and remember_batch of the same in batches of 100;
//   - get by id on a store of 10,000;
//   - open of a store holding 10,000 and 100,000 memories (reading the records and rebuilding
//     the vector index dominates);
//   - the index fill a rebuild does, on one thread and on every core, for the parallel gain.
// Every store lives in a fresh temporary directory. The stores opened are populated through the
// repository directly (active rows), since only the open is measured there.
//
//   cmake -B build/bench -G Ninja -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_PYTHON=OFF
//   cmake --build build/bench --target store_bench && build/bench/bench/store_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/store_setup.h"
#include "ltm/src/index_adapter/engine_fill.h"
#include "ltm/src/lib/memory_store.h"

namespace quarn::ltm {
namespace {

constexpr std::size_t kDims = 384;

using bench::or_die;
using bench::ScratchDir;

std::vector<std::vector<float>> random_vectors(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<float> normal;
  std::vector<std::vector<float>> out(n, std::vector<float>(kDims));
  for (auto& v : out) {
    for (float& x : v) x = normal(rng);
  }
  return out;
}

RememberRequest request(std::size_t i, std::vector<float> embedding) {
  RememberRequest r;
  r.scope = MemoryScope{"tenant", "namespace", std::nullopt, std::nullopt};
  r.content = "memory number " + std::to_string(i) + " about something worth keeping";
  r.embedding = std::move(embedding);
  r.importance = 0.5F;
  return r;
}

// The requests for memories start to start + 99, memory i with vectors[i].
std::vector<RememberRequest> batch_of_100(std::size_t start,
                                          const std::vector<std::vector<float>>& vectors) {
  std::vector<RememberRequest> batch;
  for (std::size_t i = start; i < start + 100; ++i) batch.push_back(request(i, vectors[i]));
  return batch;
}

constexpr std::size_t kWrites = 10'000;

// Runs `write` (kWrites memories) on a fresh empty store in each iteration; the store's open
// and close are not timed.
void time_writes(benchmark::State& state, const std::function<void(MemoryStore&)>& write) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    auto store = bench::open_store(dir.path(), kDims);
    state.ResumeTiming();
    write(*store);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWrites));
}

void BM_RememberOneByOne(benchmark::State& state) {
  const auto vectors = random_vectors(kWrites, 1);
  time_writes(state, [&](MemoryStore& store) {
    for (std::size_t i = 0; i < kWrites; ++i) or_die(store.remember(request(i, vectors[i])));
  });
}
BENCHMARK(BM_RememberOneByOne)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RememberBatchesOf100(benchmark::State& state) {
  const auto vectors = random_vectors(kWrites, 1);
  time_writes(state, [&](MemoryStore& store) {
    for (std::size_t start = 0; start < kWrites; start += 100) {
      or_die(store.remember_batch(batch_of_100(start, vectors)));
    }
  });
}
BENCHMARK(BM_RememberBatchesOf100)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Get(benchmark::State& state) {
  ScratchDir dir;
  auto store = bench::open_store(dir.path(), kDims);
  const auto vectors = random_vectors(kWrites, 2);
  std::vector<std::string> ids;
  for (std::size_t start = 0; start < kWrites; start += 100) {
    for (std::string& id : or_die(store->remember_batch(batch_of_100(start, vectors)))) {
      ids.push_back(id);
    }
  }
  const MemoryScope scope{"tenant", "namespace", std::nullopt, std::nullopt};
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    auto record = or_die(store->get(scope, ids[rng() % ids.size()]));
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Get)->Unit(benchmark::kMicrosecond);

// A store directory of `count` active memories, written straight into the database.
void populate(const std::filesystem::path& path, std::size_t count) {
  bench::open_store(path, kDims);  // schema
  auto repository = or_die(MemoryRepository::open(path / "memory.db"));
  constexpr std::size_t kChunk = 1000;
  for (std::size_t start = 0; start < count; start += kChunk) {
    const auto vectors = random_vectors(kChunk, 100 + start);
    std::vector<MemoryRecord> records;
    for (std::size_t i = 0; i < kChunk; ++i) {
      records.push_back(bench::active_record(
          MemoryScope{"tenant", "namespace", std::nullopt, std::nullopt},
          "memory number " + std::to_string(start + i), vectors[i], 1'700'000'000'000));
    }
    or_die(repository->insert_memory_batch(records, {}, 1'700'000'000'000));
  }
}

void BM_Open(benchmark::State& state) {
  ScratchDir dir;
  populate(dir.path(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto store = bench::open_store(dir.path(), kDims);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.counters["memories"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Open)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The engine fill of a rebuild, 10,000 vectors, on 1 thread and on rebuild_threads().
void BM_RebuildFill(benchmark::State& state) {
  const auto vectors = random_vectors(kWrites, 4);
  std::vector<EngineItem> items;
  for (std::size_t i = 0; i < vectors.size(); ++i) items.push_back({i + 1, vectors[i]});
  const unsigned threads = state.range(0) == 0 ? rebuild_threads() : 1;
  for (auto _ : state) {
    auto engine = vec::QuarnIndex::open(kDims, vec::Metric::Cosine, std::nullopt, std::nullopt);
    if (!engine || !fill_engine(**engine, items, threads)) std::abort();
    state.PauseTiming();
    engine->reset();
    state.ResumeTiming();
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
BENCHMARK(BM_RebuildFill)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace quarn::ltm

BENCHMARK_MAIN();
