// Store database speed: inserting 10,000 records of 384 dimensions one by one and in batches
// of 100 (one commit per batch), reading records by id, and full-text candidate queries over
// 100,000 records. Every database lives in a fresh temporary directory.
//
//   cmake -B build/bench -G Ninja -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_PYTHON=OFF
//   cmake --build build/bench --target repository_bench && build/bench/bench/repository_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "ltm/src/repository/memory_repository.h"

namespace quarn::ltm {
namespace {

constexpr std::size_t kDims = 384;

using bench::ScratchDir;

std::unique_ptr<MemoryRepository> open_repository(const ScratchDir& dir) {
  return bench::or_die(MemoryRepository::open(dir.path() / "memory.db"));
}

// A vocabulary of made-up words with Zipf-like use, so some words are common and most rare.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {
    static constexpr const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi",
                                                 "pe", "da", "go", "zu", "ri", "fa", "ke", "bo"};
    std::uniform_int_distribution<int> syllable(0, 15);
    std::uniform_int_distribution<int> length(2, 4);
    for (int i = 0; i < 5000; ++i) {
      std::string word;
      for (int n = length(rng_); n > 0; --n) word += kSyllables[syllable(rng_)];
      words_.push_back(word + std::to_string(i % 97));
    }
  }

  std::string sentence(int words) {
    std::string out;
    for (int i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      out += word();
    }
    return out;
  }

  const std::string& word() {
    // Inverse-power draw over ranks: rank ~ N^u, u uniform, gives a Zipf-like spread.
    const double u = uniform_(rng_);
    const auto rank = static_cast<std::size_t>(std::pow(double(words_.size()), u)) - 1;
    return words_[std::min(rank, words_.size() - 1)];
  }

  // A word from the long tail (rank 500 and beyond), found in few records.
  const std::string& rare_word() {
    std::uniform_int_distribution<std::size_t> rank(500, words_.size() - 1);
    return words_[rank(rng_)];
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
  std::vector<std::string> words_;
};

MemoryRecord make_record(std::uint64_t n, TextMaker& text) {
  MemoryRecord r;
  r.id = "mem-" + std::to_string(n);
  r.scope = MemoryScope{"tenant", "bench", std::nullopt, std::nullopt};
  r.kind = MemoryKind::Fact;
  r.content = text.sentence(12);
  r.content_hash = {1, 2, 3, 4, 5, 6, 7, 8};
  std::normal_distribution<float> normal;
  r.embedding.resize(kDims);
  for (float& v : r.embedding) v = normal(text.rng());
  r.embedding_model = "bench-model";
  r.embedding_dims = kDims;
  r.importance = 0.5F;
  r.created_at_ms = static_cast<std::int64_t>(n);
  r.updated_at_ms = r.created_at_ms;
  r.status = MemoryStatus::Active;
  r.metadata = {{"topic", std::string(n % 2 == 0 ? "news" : "sport")}};
  return r;
}

void BM_InsertOneByOne(benchmark::State& state) {
  ScratchDir dir;
  auto repo = open_repository(dir);
  TextMaker text(1);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const MemoryRecord record = make_record(n, text);
    const std::string op = "op-" + std::to_string(n++);
    state.ResumeTiming();
    if (!repo->insert_memory(record, op, 1)) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertOneByOne)->Iterations(10'000)->Unit(benchmark::kMicrosecond);

void BM_InsertBatchOf100(benchmark::State& state) {
  ScratchDir dir;
  auto repo = open_repository(dir);
  TextMaker text(2);
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<MemoryRecord> records;
    std::vector<std::optional<std::string>> ops;
    for (int i = 0; i < 100; ++i, ++n) {
      records.push_back(make_record(n, text));
      ops.emplace_back("op-" + std::to_string(n));
    }
    state.ResumeTiming();
    if (!repo->insert_memory_batch(records, ops, 1)) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_InsertBatchOf100)->Iterations(100)->Unit(benchmark::kMicrosecond);

// A store of `count` records shared by the read benchmarks, built once per size.
struct ReadStore {
  ScratchDir dir;
  std::unique_ptr<MemoryRepository> repo;
  std::uint64_t count = 0;
};

ReadStore& read_store(std::uint64_t count) {
  static std::map<std::uint64_t, std::unique_ptr<ReadStore>> stores;
  auto& slot = stores[count];
  if (!slot) {
    slot = std::make_unique<ReadStore>();
    slot->repo = open_repository(slot->dir);
    slot->count = count;
    TextMaker text(3);
    for (std::uint64_t start = 0; start < count; start += 1000) {
      std::vector<MemoryRecord> records;
      for (std::uint64_t n = start; n < std::min(count, start + 1000); ++n) {
        records.push_back(make_record(n, text));
      }
      if (!slot->repo->insert_memory_batch(records, {}, 1)) std::abort();
    }
  }
  return *slot;
}

void BM_GetMemory(benchmark::State& state) {
  ReadStore& store = read_store(static_cast<std::uint64_t>(state.range(0)));
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<std::uint64_t> pick(0, store.count - 1);
  const MemoryScope scope{"tenant", "bench", std::nullopt, std::nullopt};
  for (auto _ : state) {
    auto record = store.repo->get_memory(scope, "mem-" + std::to_string(pick(rng)));
    if (!record || !record->has_value()) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMemory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Two-word queries, limit 25 (3 * 5 + 10: the candidate depth of a recall of 5). Argument 0:
// words drawn like the stored text (common words match most records, and FTS5 ranks every
// match before the LIMIT); 1: the same with a metadata filter; 2: two long-tail words.
void BM_LexicalCandidates(benchmark::State& state) {
  ReadStore& store = read_store(100'000);
  TextMaker text(3);  // same vocabulary as the stored records
  LexicalFilter filter;
  if (state.range(0) == 1) filter.filter_metadata = {{"topic", std::string("news")}};
  const MemoryScope scope{"tenant", "bench", std::nullopt, std::nullopt};
  std::uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string query = state.range(0) == 2
                                  ? text.rare_word() + " " + text.rare_word()
                                  : text.sentence(2);
    state.ResumeTiming();
    auto ids = store.repo->lexical_candidates(scope, query, filter, 25);
    if (!ids) state.SkipWithError("fts failed");
    found += ids->size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ids_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_LexicalCandidates)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn::ltm

BENCHMARK_MAIN();
