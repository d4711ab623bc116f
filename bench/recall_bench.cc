// Recall latency of the memory store: median and 99th percentile of MemoryStore::recall with
// limit 5 and 10, with and without a query text, with and without MMR (lambda 0.5), over
// stores of 384-dimension memories: 10,000 in one scope, 100,000 in one scope, and 100,000
// spread over 100 tenants of 1,000. Also the engine's search_among alone over 100,000 vectors
// for id sets of several sizes, exhaustive scan against filtered graph search, which is what
// decides where the exhaustive scan stops.
//
// Embeddings are clustered (200 centres plus noise) and contents are eight words from a
// vocabulary of 2,000, so both candidate lists have work to do.
//
//   cmake -B build/bench -G Ninja -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_PYTHON=OFF
//   cmake --build build/bench --target recall_bench
//   build/bench/bench/recall_bench [queries [engine]]     ("engine": the engine table only)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "bench/store_setup.h"
#include "ltm/src/index_adapter/engine_fill.h"
#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/src/repository/memory_repository.h"
#include "vec/src/concurrent/quarn_index.h"

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kDims = 384;

using bench::die;
using bench::or_die;
using Data = bench::ClusteredData;

ltm::MemoryScope scope_for(std::size_t tenant) {
  return ltm::MemoryScope{"tenant-" + std::to_string(tenant), "bench", std::nullopt, std::nullopt};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes `count` memories over `tenants` tenants (memory i in tenant i % tenants) straight
// into the database, already active (a status change per row would rewrite its full-text
// row, which costs a scan of the full-text table), then opens the store, whose recovery builds the vector index
// from them on all cores: far quicker than indexing them one remember at a time.
std::shared_ptr<ltm::MemoryStore> build_store(const std::filesystem::path& path, Data& data,
                                              std::size_t count, std::size_t tenants) {
  const auto start = Clock::now();
  {
    auto repository = or_die(ltm::MemoryRepository::open(path / "memory.db"));
    std::uniform_real_distribution<float> importance(0.0F, 1.0F);
    const std::int64_t now = ltm::now_ms();
    constexpr std::size_t kBatch = 1000;
    for (std::size_t first = 0; first < count; first += kBatch) {
      std::vector<ltm::MemoryRecord> records;
      for (std::size_t i = first; i < std::min(count, first + kBatch); ++i) {
        std::string content = data.words(8);
        std::vector<float> embedding = data.embedding();
        // Ages up to about 23 days and importances of 0 to 1: every score component varies.
        const float weight = importance(data.rng);
        const std::int64_t at = now - static_cast<std::int64_t>(data.rng() % 2'000'000'000);
        ltm::MemoryRecord r =
            bench::active_record(scope_for(i % tenants), std::move(content), std::move(embedding), at);
        r.importance = weight;
        records.push_back(std::move(r));
      }
      const std::vector<std::optional<std::string>> no_operations(records.size());
      or_die(repository->insert_memory_batch(records, no_operations, now));
    }
  }
  const double fill_ms = ms_since(start);
  const auto open_start = Clock::now();
  auto store = bench::open_store(path, kDims);
  std::printf("  wrote %zu rows in %.1f s; open with index rebuild %.1f s\n", count,
              fill_ms / 1000, ms_since(open_start) / 1000);
  return store;
}

struct Percentiles {
  double median;
  double p99;
};

Percentiles measure(std::size_t queries, const std::function<void(std::size_t)>& run) {
  for (std::size_t i = 0; i < std::min<std::size_t>(queries / 10 + 1, 20); ++i) run(i);  // warm-up
  std::vector<double> ms;
  ms.reserve(queries);
  for (std::size_t i = 0; i < queries; ++i) {
    const auto start = Clock::now();
    run(i);
    ms.push_back(ms_since(start));
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99)};
}

void recall_table(ltm::MemoryStore& store, Data& data, std::size_t tenants, std::size_t queries) {
  std::vector<std::vector<float>> embeddings;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < queries + 20; ++i) {
    embeddings.push_back(data.embedding());
    texts.push_back(data.words(3));
  }
  std::printf("  | limit | query text | MMR | median ms | p99 ms | results |\n");
  std::printf("  |---|---|---|---|---|---|\n");
  for (std::uint64_t limit : {5, 10}) {
    for (bool text : {false, true}) {
      for (bool mmr : {false, true}) {
        std::size_t results = 0;
        const Percentiles p = measure(queries, [&](std::size_t i) {
          ltm::RecallQuery q;
          q.scope = scope_for(i % tenants);
          q.query_embedding = embeddings[i % embeddings.size()];
          if (text) q.query_text = texts[i % texts.size()];
          q.limit = limit;
          if (mmr) q.mmr_lambda = 0.5F;
          auto r = store.recall(q);
          if (!r) die(r.error().display());
          results += r->size();
        });
        std::printf("  | %llu | %s | %s | %.3f | %.3f | %.1f |\n",
                    static_cast<unsigned long long>(limit), text ? "yes" : "no", mmr ? "0.5" : "no",
                    p.median, p.p99, static_cast<double>(results) / static_cast<double>(queries + std::min<std::size_t>(queries / 10 + 1, 20)));
      }
    }
  }
}

// search_among over 100,000 vectors for id sets of several sizes, exhaustive and by graph.
void engine_table(Data& data, std::size_t queries) {
  constexpr std::size_t kCount = 100000;
  auto opened = vec::QuarnIndex::open(kDims, vec::Metric::Cosine, std::nullopt, std::nullopt);
  if (!opened) die("engine open failed");
  vec::QuarnIndex& index = **opened;
  const auto start = Clock::now();
  std::vector<std::vector<float>> vectors;
  std::vector<ltm::EngineItem> items;
  for (std::size_t i = 0; i < kCount; ++i) vectors.push_back(data.embedding());
  for (std::size_t i = 0; i < kCount; ++i) items.push_back({i + 1, vectors[i]});
  if (!ltm::fill_engine(index, items, ltm::rebuild_threads())) die("engine insert failed");
  std::printf("  engine: %zu vectors inserted in %.1f s\n", kCount, ms_since(start) / 1000);
  std::vector<std::vector<float>> embeddings;
  for (std::size_t i = 0; i < queries; ++i) embeddings.push_back(data.embedding());
  std::printf("  | ids in set | path | median ms | p99 ms | share of the exact 55 found |\n"
              "  |---|---|---|---|---|\n");
  using Path = vec::QuarnIndex::AmongPath;
  const auto exhaustive_by_default = [&](const Roaring64Map& set) {
    return set.cardinality() <= vec::QuarnIndex::kExactScanLimit ||
           set.cardinality() < index.len() / vec::QuarnIndex::kGraphMinShare;
  };
  for (std::size_t size : {500, 1000, 2000, 5000, 10000, 20000, 50000, 100000}) {
    Roaring64Map set;
    for (std::size_t id = 1; id <= kCount; id += kCount / size) {
      if (set.cardinality() < size) set.add(static_cast<std::uint64_t>(id));
    }
    for (Path path : {Path::Exhaustive, Path::Graph}) {
      const Percentiles p = measure(queries, [&](std::size_t i) {
        if (!index.search_among(embeddings[i % embeddings.size()], 55, set, path)) {
          die("search failed");
        }
      });
      // Share of the exact 55 nearest of the set that the path returns (untimed).
      double found = 0;
      for (const std::vector<float>& q : embeddings) {
        auto hits = index.search_among(q, 55, set, path);
        auto exact = index.search_among(q, 55, set, Path::Exhaustive);
        std::size_t same = 0;
        for (const vec::SearchHit& h : *hits) {
          for (const vec::SearchHit& e : *exact) same += h.id == e.id ? 1 : 0;
        }
        found += static_cast<double>(same) / static_cast<double>(exact->size());
      }
      std::printf("  | %llu | %s%s | %.3f | %.3f | %.1f%% |\n",
                  static_cast<unsigned long long>(set.cardinality()),
                  path == Path::Graph ? "graph" : "exhaustive",
                  exhaustive_by_default(set) == (path == Path::Exhaustive) ? " (auto)" : "",
                  p.median, p.p99, 100.0 * found / static_cast<double>(embeddings.size()));
    }
  }
  const Percentiles plain = measure(queries, [&](std::size_t i) {
    if (!index.search(embeddings[i % embeddings.size()], 55, nullptr)) die("search failed");
  });
  std::printf("  | (no set: search) | graph | %.3f | %.3f |\n", plain.median, plain.p99);
}

}  // namespace
}  // namespace quarn

int main(int argc, char** argv) {
  using namespace quarn;
  const std::size_t queries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  Data data(kDims);
  const struct {
    const char* name;
    std::size_t count;
    std::size_t tenants;
  } stores[] = {
      {"10,000 memories, one scope", 10000, 1},
      {"100,000 memories, one scope", 100000, 1},
      {"100,000 memories, 100 tenants of 1,000", 100000, 100},
  };
  const bool engine_only = argc > 2 && std::string(argv[2]) == "engine";
  for (const auto& s : stores) {
    if (engine_only) break;
    std::printf("\n%s\n", s.name);
    bench::ScratchDir dir;
    auto store = build_store(dir.path(), data, s.count, s.tenants);
    recall_table(*store, data, s.tenants, queries);
  }
  std::printf("\nsearch_among over 100,000 vectors (k = 55, as for limit 5)\n");
  engine_table(data, queries);
  return 0;
}
