// Single-thread search speed of the in-memory vector index, and a record of every result so
// that a change meant only to make search faster can be checked to change no result at all.
//
// Builds, on one thread with a fixed level seed (so the graphs are the same on every run), an
// L2 index of 100,000 clustered vectors of 128 dims and one of 100,000 of 384 dims, then times
// k = 10 searches of queries drawn from the same clusters: median and 99th percentile latency
// and queries per second, and the thread's CPU time per query, per round and as the median
// over the rounds.
//
// With --results FILE it also writes every result, as text: for each query the ids and the
// bit patterns of the distances, in result order. Besides the timed searches this covers a
// filtered search, k = 100, and small Cosine and Dot indexes, so two builds can be compared
// byte for byte with cmp.
//
//   cmake -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_BENCH=ON
//         -DQUARN_BUILD_PYTHON=OFF
//   cmake --build build/bench --target search_bench
//   build/bench/bench/search_bench [--queries N] [--rounds R] [--only DIMS] [--results FILE]
//                                  [--kernel scalar|avx2|avx512]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "vec/src/concurrent/index_filter.h"
#include "vec/src/concurrent/quarn_index.h"
#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/level_generator.h"

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;
using bench::die;
using vec::Metric;
using vec::QuarnIndex;
using vec::SearchHit;

constexpr std::uint64_t kLevelSeed = 0x5EA4C4B3;

// The value of an engine result; dies with the error's text otherwise.
template <typename R>
auto or_die(R result) {
  if (!result) die(result.error().to_string());
  return std::move(*result);
}

// Points of `clusters` clusters with a low intrinsic dimension, like sentence embeddings: a
// cluster centre plus a 16-dimensional latent offset mapped into `dims`, plus a little
// isotropic noise. Isotropic noise alone would make every point of a cluster almost equally
// far from every other, which measures nothing useful.
class ClusteredPoints {
 public:
  ClusteredPoints(std::size_t dims, std::size_t clusters, std::uint64_t seed)
      : dims_(dims), rng_(seed) {
    std::normal_distribution<float> unit;
    for (std::size_t c = 0; c < clusters; ++c) {
      std::vector<float> v(dims);
      for (float& x : v) x = unit(rng_);
      centres_.push_back(std::move(v));
    }
    basis_.resize(kLatent * dims);
    const float scale = 1.0F / std::sqrt(static_cast<float>(kLatent));
    for (float& x : basis_) x = unit(rng_) * scale;
  }

  std::vector<float> next() {
    std::normal_distribution<float> latent(0.0F, 0.5F);
    std::normal_distribution<float> noise(0.0F, 0.02F);
    std::vector<float> v = centres_[rng_() % centres_.size()];
    float offset[kLatent];
    for (float& o : offset) o = latent(rng_);
    for (std::size_t d = 0; d < dims_; ++d) {
      float s = 0.0F;
      for (std::size_t l = 0; l < kLatent; ++l) s += offset[l] * basis_[l * dims_ + d];
      v[d] += s + noise(rng_);
    }
    return v;
  }

 private:
  static constexpr std::size_t kLatent = 16;
  std::size_t dims_;
  std::mt19937_64 rng_;
  std::vector<std::vector<float>> centres_;
  std::vector<float> basis_;  // kLatent rows of dims
};

struct Options {
  std::size_t queries = 1000;
  std::size_t rounds = 5;
  std::optional<std::size_t> only_dims;
  std::optional<std::string> results;
  std::optional<std::string> kernel;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--queries" && has_value) {
      o.queries = std::stoul(argv[++i]);
    } else if (a == "--rounds" && has_value) {
      o.rounds = std::stoul(argv[++i]);
    } else if (a == "--only" && has_value) {
      o.only_dims = std::stoul(argv[++i]);
    } else if (a == "--results" && has_value) {
      o.results = argv[++i];
    } else if (a == "--kernel" && has_value) {
      o.kernel = argv[++i];
    } else {
      die("usage: search_bench [--queries N] [--rounds R] [--only DIMS] [--results FILE] "
          "[--kernel scalar|avx2|avx512]");
    }
  }
  if (o.queries == 0 || o.rounds == 0) die("--queries and --rounds must be positive");
  return o;
}

struct Built {
  std::unique_ptr<QuarnIndex> index;
  std::vector<std::vector<float>> queries;
  double build_s;
};

// An index of `count` points (metadata "parity" = "even" / "odd" by position) and `queries`
// further points from the same clusters. The level generator of this thread is reseeded
// first, so the same arguments give the same graphs.
Built build(std::size_t dims, std::size_t count, Metric metric, std::size_t queries) {
  ClusteredPoints points(dims, 100, 42 + dims);
  vec::LevelGenerator::for_this_thread().reseed(kLevelSeed);
  Built b{or_die(QuarnIndex::open(dims, metric, std::nullopt, std::nullopt)), {}, 0.0};
  const auto start = Clock::now();
  constexpr std::size_t kBatch = 10'000;
  for (std::size_t first = 0; first < count; first += kBatch) {
    std::vector<std::vector<float>> vectors;
    std::vector<vec::IndexMetadata> metadata;
    for (std::size_t i = first; i < std::min(count, first + kBatch); ++i) {
      vectors.push_back(points.next());
      metadata.push_back({{"parity", i % 2 == 0 ? "even" : "odd"}});
    }
    or_die(b.index->insert_batch(vectors, &metadata));
  }
  b.build_s = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t i = 0; i < queries; ++i) b.queries.push_back(points.next());
  return b;
}

void write_hits(std::FILE* out, const char* label, std::size_t query,
                const std::vector<SearchHit>& hits) {
  std::fprintf(out, "%s q%zu:", label, query);
  for (const SearchHit& h : hits) {
    std::fprintf(out, " %llu/%08x", static_cast<unsigned long long>(h.id),
                 std::bit_cast<std::uint32_t>(h.distance));
  }
  std::fputc('\n', out);
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// CPU time of the calling thread: unlike wall time, it leaves out the time the thread waited
// for a core, which on a shared machine is most of the noise.
double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Times k = 10 searches of every query, `rounds` times; prints per round and the medians.
void time_searches(const char* label, const Built& b, std::size_t rounds) {
  std::vector<double> round_qps;
  std::vector<double> round_median;
  std::vector<double> round_cpu_us;
  std::vector<double> all_us;
  for (std::size_t r = 0; r < rounds; ++r) {
    std::vector<double> us;
    us.reserve(b.queries.size());
    const auto round_start = Clock::now();
    const double cpu_start = thread_cpu_us();
    for (const std::vector<float>& q : b.queries) {
      const auto start = Clock::now();
      const std::vector<SearchHit> hits = or_die(b.index->search(q, 10, nullptr));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (hits.empty()) die("a search found nothing");
    }
    const double total_s = std::chrono::duration<double>(Clock::now() - round_start).count();
    round_qps.push_back(static_cast<double>(b.queries.size()) / total_s);
    round_cpu_us.push_back((thread_cpu_us() - cpu_start) / static_cast<double>(b.queries.size()));
    round_median.push_back(percentile(us, 0.5));
    std::printf("  %s round %zu: median %.1f us, p99 %.1f us, %.0f q/s, cpu %.1f us/query\n",
                label, r + 1, percentile(us, 0.5), percentile(us, 0.99), round_qps.back(),
                round_cpu_us.back());
    all_us.insert(all_us.end(), us.begin(), us.end());
  }
  std::printf(
      "%s: median %.1f us, p99 %.1f us, %.0f q/s, cpu %.1f us/query (medians over %zu rounds "
      "of %zu)\n",
      label, percentile(round_median, 0.5), percentile(all_us, 0.99), percentile(round_qps, 0.5),
      percentile(round_cpu_us, 0.5), rounds, b.queries.size());
  std::fflush(stdout);
}

// Every result the checks cover: k = 10 and k = 100 plain searches, and k = 10 filtered to
// the even positions, for every query.
void record_results(std::FILE* out, const char* label, const Built& b) {
  const vec::IndexFilter even{vec::FilterEq{"parity", "even"}};
  for (std::size_t i = 0; i < b.queries.size(); ++i) {
    write_hits(out, label, i, or_die(b.index->search(b.queries[i], 10, nullptr)));
  }
  for (std::size_t i = 0; i < b.queries.size(); i += 10) {
    write_hits(out, (std::string(label) + " k100").c_str(), i,
               or_die(b.index->search(b.queries[i], 100, nullptr)));
    write_hits(out, (std::string(label) + " even").c_str(), i,
               or_die(b.index->search(b.queries[i], 10, &even)));
  }
}

int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (o.kernel && !vec::force_distance_kernel(*o.kernel)) die("kernel not available: " + *o.kernel);
  std::printf("distance kernel: %s\n", vec::active_distance_kernel().name);
  std::FILE* out = nullptr;
  if (o.results) {
    out = std::fopen(o.results->c_str(), "w");
    if (out == nullptr) die("cannot write " + *o.results);
  }
  struct Config {
    const char* label;
    std::size_t dims;
    std::size_t count;
    Metric metric;
    bool timed;
  };
  const Config configs[] = {
      {"L2 128d 100000", 128, 100'000, Metric::L2, true},
      {"L2 384d 100000", 384, 100'000, Metric::L2, true},
      {"Cosine 384d 5000", 384, 5'000, Metric::Cosine, false},
      {"Dot 96d 5000", 96, 5'000, Metric::Dot, false},
  };
  for (const Config& c : configs) {
    if (o.only_dims && *o.only_dims != c.dims) continue;
    if (!c.timed && out == nullptr) continue;
    const Built b = build(c.dims, c.count, c.metric, o.queries);
    std::printf("%s: built in %.1f s\n", c.label, b.build_s);
    std::fflush(stdout);
    if (c.timed) time_searches(c.label, b, o.rounds);
    if (out != nullptr) record_results(out, c.label, b);
  }
  if (out != nullptr && std::fclose(out) != 0) die("cannot write " + *o.results);
  return 0;
}

}  // namespace
}  // namespace quarn

int main(int argc, char** argv) { return quarn::run(argc, argv); }
