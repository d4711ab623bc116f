// Maintenance of a memory store of 100,000 memories of 384 dimensions: the time of a backup
// (VACUUM INTO a fresh directory plus the index's segment backup), of vacuum_tombstones
// purging 1,000 forgotten rows with the index rebuild it triggers, of that purge alone, and of
// rebuild_index alone.
// The store is filled once (batches of 500, then reopened as a process would) and shared by
// all benchmarks; each vacuum iteration first tops the store up by the rows it will purge, so
// every measurement runs at 100,000 memories.
//
//   cmake -B build/bench -G Ninja -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_PYTHON=OFF
//   cmake --build build/bench --target maintenance_bench && build/bench/bench/maintenance_bench
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/store_setup.h"
#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/memory_store.h"

namespace quarn {
namespace {

constexpr std::size_t kDims = 384;
constexpr std::size_t kMemories = 100000;
constexpr std::size_t kPurged = 1000;

using bench::die;
using bench::or_die;

// A memory of eight words with a clustered embedding, in one of ten tenants.
ltm::RememberRequest request(bench::ClusteredData& data) {
  ltm::RememberRequest r;
  r.scope = ltm::MemoryScope{"tenant-" + std::to_string(data.rng() % 10), "bench", std::nullopt,
                             std::nullopt};
  r.content = data.words(8);
  r.embedding = data.embedding();
  return r;
}

// The shared store and its scratch directory, made on first use and removed at exit.
struct Fixture {
  bench::ScratchDir dir;
  bench::ClusteredData data{kDims};
  std::shared_ptr<ltm::MemoryStore> store;
  // Ids still live, oldest first, with their scopes; the vacuum benchmark forgets from the front.
  std::vector<std::pair<ltm::MemoryScope, std::string>> live;
  std::size_t next_live = 0;

  Fixture() {
    store = bench::open_store(dir.path() / "store", kDims);
    add(kMemories, 500);
    store.reset();
    store = bench::open_store(dir.path() / "store", kDims);
  }

  void add(std::size_t count, std::size_t batch_size) {
    for (std::size_t first = 0; first < count; first += batch_size) {
      std::vector<ltm::RememberRequest> batch;
      std::vector<ltm::MemoryScope> scopes;
      for (std::size_t i = first; i < std::min(count, first + batch_size); ++i) {
        batch.push_back(request(data));
        scopes.push_back(batch.back().scope);
      }
      const auto ids = or_die(store->remember_batch(std::move(batch)));
      for (std::size_t i = 0; i < ids.size(); ++i) live.emplace_back(scopes[i], ids[i]);
    }
  }

  // Adds kPurged memories and forgets the kPurged oldest: kMemories stay live, beside kPurged
  // tombstones for a purge to remove.
  void top_up_and_forget_oldest() {
    add(kPurged, kPurged);
    forget_oldest(kPurged);
  }

  // Forgets the `count` oldest live memories.
  void forget_oldest(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++next_live) {
      const auto& [scope, id] = live.at(next_live);
      or_die(store->forget(scope, id));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void BM_Backup(benchmark::State& state) {
  Fixture& f = fixture();
  const std::filesystem::path target = f.dir.path() / "backup";
  for (auto _ : state) {
    or_die(f.store->backup(target));
  }
  state.counters["db_MB"] = static_cast<double>(size_on_disk(target / "memory.db")) / 1e6;
}

void BM_VacuumTombstonesWithRebuild(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.top_up_and_forget_oldest();
    state.ResumeTiming();
    const auto removed = or_die(f.store->vacuum_tombstones(kPurged));
    if (removed != kPurged) die("vacuum removed " + std::to_string(removed));
  }
  state.counters["rows_removed"] = static_cast<double>(kPurged);
}

// The database half of vacuum_tombstones alone: the purge of 1,000 forgotten rows. The index
// is rebuilt untimed after each, so it never keeps purged rows.
void BM_PurgeTombstones(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.top_up_and_forget_oldest();
    state.ResumeTiming();
    const auto removed = or_die(f.store->repository()->purge_tombstones(kPurged, ltm::now_ms()));
    if (removed != kPurged) die("purge removed " + std::to_string(removed));
    state.PauseTiming();
    or_die(f.store->rebuild_index());
    state.ResumeTiming();
  }
}

void BM_RebuildIndex(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    or_die(f.store->rebuild_index());
  }
}

BENCHMARK(BM_Backup)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VacuumTombstonesWithRebuild)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PurgeTombstones)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RebuildIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace quarn

BENCHMARK_MAIN();
