// Speed of the persistent index: inserts with the log on (one sync per insert, one per batch
// of 1,000), the seal of 10,000 and 100,000 vectors, and search as sealed segments pile up.
// All at 384 dimensions, on real files in a temporary directory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "vec/src/concurrent/quarn_index.h"
#include "vec/src/storage/segments/manifest.h"
#include "vec/src/storage/segments/segment_writer.h"

namespace quarn::vec {
namespace {

constexpr std::uint64_t kDims = 384;

using bench::ScratchDir;

std::vector<std::vector<float>> random_vectors(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::vector<float>> out(n, std::vector<float>(kDims));
  for (auto& v : out)
    for (auto& x : v) x = u(rng);
  return out;
}

std::unique_ptr<QuarnIndex> open_persistent(const ScratchDir& dir) {
  auto index = QuarnIndex::open(kDims, Metric::Cosine, dir.path() / "index.wal", dir.path());
  if (!index) std::abort();
  return std::move(*index);
}

// Fills the shards with `vectors` in batches of 1,000, from two threads.
void fill(QuarnIndex& index, const std::vector<std::vector<float>>& vectors) {
  constexpr std::size_t kChunk = 1000;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t first = t * kChunk; first < vectors.size(); first += 2 * kChunk) {
        const std::size_t n = std::min(kChunk, vectors.size() - first);
        std::vector<std::vector<float>> chunk(vectors.begin() + first, vectors.begin() + first + n);
        if (!index.insert_batch(chunk, nullptr)) std::abort();
      }
    });
  }
  for (auto& th : threads) th.join();
}

// An index holding 2,000 vectors already, so that inserts do not meet a trivially small graph;
// with `logged` it logs to `dir`, otherwise it lives in memory only.
std::unique_ptr<QuarnIndex> open_filled(const ScratchDir& dir, bool logged) {
  auto opened = logged ? QuarnIndex::open(kDims, Metric::Cosine, dir.path() / "index.wal", dir.path())
                       : QuarnIndex::open(kDims, Metric::Cosine, std::nullopt, std::nullopt);
  if (!opened) std::abort();
  fill(**opened, random_vectors(2000, 1));
  return std::move(*opened);
}

// One insert per iteration, each synced to the log before it returns. Arg 0: no log (the
// in-memory cost alone, for comparison); 1: with the log.
void BM_Insert(benchmark::State& state) {
  ScratchDir dir;
  auto index = open_filled(dir, state.range(0) != 0);
  const auto vectors = random_vectors(4096, 2);
  std::size_t i = 0;
  for (auto _ : state) {
    if (!index->insert(vectors[i++ % vectors.size()], {})) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Insert)->ArgName("log")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One batch of 1,000 per iteration, one sync for the whole batch.
void BM_InsertBatch1000(benchmark::State& state) {
  ScratchDir dir;
  auto index = open_filled(dir, state.range(0) != 0);
  const auto vectors = random_vectors(1000, 3);
  for (auto _ : state) {
    if (!index->insert_batch(vectors, nullptr)) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_InsertBatch1000)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// flush() of N in-memory vectors: freeze, write and sync the segment, rewrite the manifest,
// publish, and drop the sealed records from the log. The vectors are put in through an index
// without a directory and come back by replay, so that no compactor seals them beforehand.
void BM_Seal(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto vectors = random_vectors(n, 4);
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    {
      auto log_only = QuarnIndex::open(kDims, Metric::Cosine, dir.path() / "index.wal", std::nullopt);
      if (!log_only) std::abort();
      fill(**log_only, vectors);
    }
    auto index = open_persistent(dir);
    if (index->len() != n) std::abort();
    state.ResumeTiming();
    index->flush();
    state.PauseTiming();
    if (index->len() != 0 || index->segment_count() != 1) std::abort();
    index.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Seal)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Search (k = 10) over 1,000 in-memory vectors plus S sealed segments of 10,000 vectors.
void BM_SearchWithSegments(benchmark::State& state) {
  const auto segments = static_cast<std::size_t>(state.range(0));
  ScratchDir dir;
  std::vector<std::string> names;
  for (std::size_t s = 0; s < segments; ++s) {
    const std::string name = "seg-" + std::to_string(1000 + s) + ".quarn";
    auto writer = SegmentWriter::create(dir.path() / name, kDims);
    if (!writer) std::abort();
    const auto vectors = random_vectors(10000, 100 + static_cast<std::uint32_t>(s));
    for (std::size_t i = 0; i < vectors.size(); ++i)
      if (!writer->add(1000000 + s * 10000 + i, vectors[i])) std::abort();
    if (!writer->finish()) std::abort();
    names.push_back(name);
  }
  if (!names.empty() && !manifest::write(dir.path(), names)) std::abort();
  auto index = open_persistent(dir);
  if (index->segment_count() != segments) std::abort();
  fill(*index, random_vectors(1000, 5));
  const auto queries = random_vectors(64, 6);
  std::size_t q = 0;
  for (auto _ : state) {
    auto hits = index->search(queries[q++ % queries.size()], 10, nullptr);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchWithSegments)
    ->ArgName("segments")
    ->Arg(0)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace quarn::vec

BENCHMARK_MAIN();
