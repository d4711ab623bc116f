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
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/memory_store.h"

namespace quarn {
namespace {

constexpr std::size_t kDims = 384;
constexpr std::size_t kMemories = 100000;
constexpr std::size_t kPurged = 1000;
constexpr std::size_t kCentres = 200;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Clustered embeddings (200 centres plus noise) and eight-word contents.
struct Data {
  std::mt19937_64 rng{42};
  std::vector<std::vector<float>> centres;

  Data() {
    std::normal_distribution<float> normal;
    for (std::size_t c = 0; c < kCentres; ++c) {
      std::vector<float> v(kDims);
      for (float& x : v) x = normal(rng);
      centres.push_back(std::move(v));
    }
  }
  ltm::RememberRequest request() {
    std::normal_distribution<float> noise(0.0F, 0.35F);
    ltm::RememberRequest r;
    r.scope = ltm::MemoryScope{"tenant-" + std::to_string(rng() % 10), "bench", std::nullopt,
                               std::nullopt};
    for (int i = 0; i < 8; ++i) r.content += (i > 0 ? " w" : "w") + std::to_string(rng() % 2000);
    r.embedding = centres[rng() % kCentres];
    for (float& x : r.embedding) x += noise(rng);
    return r;
  }
};

std::shared_ptr<ltm::MemoryStore> open_store(const std::filesystem::path& path) {
  auto config = ltm::MemoryConfig::build(path, kDims, std::string("bench-model"));
  if (!config) die(config.error().display());
  auto store = ltm::MemoryStore::open(*config);
  if (!store) die(store.error().display());
  return *store;
}

// The shared store and its scratch directory, made on first use and removed at exit.
struct Fixture {
  std::filesystem::path dir;
  Data data;
  std::shared_ptr<ltm::MemoryStore> store;
  // Ids still live, oldest first, with their scopes; the vacuum benchmark forgets from the front.
  std::vector<std::pair<ltm::MemoryScope, std::string>> live;
  std::size_t next_live = 0;

  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-maint-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    dir = pattern;
    store = open_store(dir / "store");
    add(kMemories, 500);
    store.reset();
    store = open_store(dir / "store");
  }
  ~Fixture() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void add(std::size_t count, std::size_t batch_size) {
    for (std::size_t first = 0; first < count; first += batch_size) {
      std::vector<ltm::RememberRequest> batch;
      std::vector<ltm::MemoryScope> scopes;
      for (std::size_t i = first; i < std::min(count, first + batch_size); ++i) {
        batch.push_back(data.request());
        scopes.push_back(batch.back().scope);
      }
      auto ids = store->remember_batch(std::move(batch));
      if (!ids) die(ids.error().display());
      for (std::size_t i = 0; i < ids->size(); ++i) live.emplace_back(scopes[i], (*ids)[i]);
    }
  }

  // Forgets the `count` oldest live memories.
  void forget_oldest(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++next_live) {
      const auto& [scope, id] = live.at(next_live);
      if (auto r = store->forget(scope, id); !r) die(r.error().display());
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
  const std::filesystem::path target = f.dir / "backup";
  for (auto _ : state) {
    if (auto r = f.store->backup(target); !r) die(r.error().display());
  }
  state.counters["db_MB"] = static_cast<double>(size_on_disk(target / "memory.db")) / 1e6;
}

void BM_VacuumTombstonesWithRebuild(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.add(kPurged, kPurged);
    f.forget_oldest(kPurged);
    state.ResumeTiming();
    auto removed = f.store->vacuum_tombstones(kPurged);
    if (!removed) die(removed.error().display());
    if (*removed != kPurged) die("vacuum removed " + std::to_string(*removed));
  }
  state.counters["rows_removed"] = static_cast<double>(kPurged);
}

// The database half of vacuum_tombstones alone: the purge of 1,000 forgotten rows. The index
// is rebuilt untimed after each, so it never keeps purged rows.
void BM_PurgeTombstones(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.add(kPurged, kPurged);
    f.forget_oldest(kPurged);
    state.ResumeTiming();
    auto removed = f.store->repository()->purge_tombstones(kPurged, ltm::now_ms());
    if (!removed) die(removed.error().display());
    if (*removed != kPurged) die("purge removed " + std::to_string(*removed));
    state.PauseTiming();
    if (auto r = f.store->rebuild_index(); !r) die(r.error().display());
    state.ResumeTiming();
  }
}

void BM_RebuildIndex(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (auto r = f.store->rebuild_index(); !r) die(r.error().display());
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
