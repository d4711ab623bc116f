// Distances: the reference formulas on chosen inputs, metric names, and every batched kernel
// this CPU can run against the reference, bit for bit, on random and adversarial inputs.
#include "vec/src/hnsw/distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/metric.h"
#include "vec/tests/kernel_override.h"

namespace quarn::vec {
namespace {

using testing::KernelOverride;

// Quiet NaN used as a stored or query component; every distance that reads it is expected to come
// out NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each case is checked with EXPECT_EQ, which is exact float equality, so each expected value is
// what the reference must produce bit for bit, except that 0 and -0 compare equal. Worked cases:
// "l2 squared" gives (0-3)²+(0-4)² = 25 and not 5; "l2 reads the shorter length" uses only two
// components, (1-1)²+(2-0)² = 4, and the 100 is never read; "dot negated" gives -(1·3+2·4) = -11;
// "cosine opposite" gives 1-(-1) = 2, so cosine distance is one minus the cosine.
TEST(Distance, ReferenceFormulas) {
  // Sixteen ones lost one by one against 1e8, then cancelled: exact in index order only.
  std::vector<float> big_then_ones(17, 1.0f);
  // Floats near 1e8 are 8 apart, so 1e8 + 1 rounds back to 1e8. Summed in index order, every one
  // is absorbed and the final -1e8 cancels to 0, which negates to -0 and still equals 0.0f; a sum
  // in any other order could keep some ones.
  big_then_ones[0] = 1e8f;
  big_then_ones[16] = -1e8f;
  const std::vector<float> ones(17, 1.0f);
  // 1e-4 squared is about 1e-8, below 2^-23, so this value drives the clamped-denominator case.
  const float tiny = 1e-4f;
  const struct {
    const char* what;
    Metric metric;
    std::vector<float> query;
    std::vector<float> stored;
    float expected;
  } cases[] = {
      {"l2 equal", Metric::L2, {1.5f, -2.0f, 3.0f}, {1.5f, -2.0f, 3.0f}, 0.0f},
      {"l2 squared, no root", Metric::L2, {0.0f, 0.0f}, {3.0f, 4.0f}, 25.0f},
      {"l2 dims 0", Metric::L2, {}, {}, 0.0f},
      {"l2 reads the shorter length", Metric::L2, {1.0f, 2.0f, 100.0f}, {1.0f, 0.0f}, 4.0f},
      {"dot negated", Metric::Dot, {1.0f, 2.0f}, {3.0f, 4.0f}, -11.0f},
      {"dot can be positive", Metric::Dot, {1.0f, 0.0f}, {-2.0f, 5.0f}, 2.0f},
      {"dot sums in index order", Metric::Dot, big_then_ones, ones, 0.0f},
      {"cosine zero stored", Metric::Cosine, {1.0f, 2.0f}, {0.0f, 0.0f}, 1.0f},
      {"cosine zero query", Metric::Cosine, {0.0f, 0.0f}, {1.0f, 2.0f}, 1.0f},
      {"cosine dims 0", Metric::Cosine, {}, {}, 1.0f},
      {"cosine orthogonal", Metric::Cosine, {1.0f, 0.0f}, {0.0f, 7.0f}, 1.0f},
      {"cosine opposite", Metric::Cosine, {2.0f, 0.0f}, {-3.0f, 0.0f}, 2.0f},
      // sqrt(32)·sqrt(2) rounds to 7.9999995; the root of the product would be exactly 8.
      {"cosine product of two roots", Metric::Cosine, {1.0f, 1.0f}, {4.0f, 4.0f}, -1.1920929e-7f},
      // |q|·|x| = 1e-8 is below 2^-23, so the denominator is raised to 2^-23.
      {"cosine clamped", Metric::Cosine, {tiny}, {tiny}, 1.0f - (tiny * tiny) / 1.1920929e-7f},
  };
  // `what` names the failing case, since all cases share one assertion.
  for (const auto& c : cases) {
    EXPECT_EQ(distance(c.metric, c.query, c.stored), c.expected) << c.what;
  }
}

// The tolerance allows for rounding in the product of the two norms; the two-component case above
// shows it can leave a result just below zero.
TEST(Distance, CosineOfIdenticalVectorsIsNearZero) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  for (int t = 0; t < 100; ++t) {
    std::vector<float> v(37);
    for (float& x : v) x = normal(rng);
    EXPECT_NEAR(distance(Metric::Cosine, v, v), 0.0f, 4e-7f);
  }
}

// NaN must propagate in every metric and in both argument orders. For L2, inf against inf
// subtracts to NaN, while inf against a finite value squares to +inf.
TEST(Distance, NonFiniteComponentsGiveNaN) {
  const std::vector<float> plain{1.0f, 2.0f, 3.0f};
  const std::vector<float> with_nan{1.0f, kNaN, 3.0f};
  const std::vector<float> with_inf{kInf, 2.0f, 3.0f};
  for (Metric m : {Metric::L2, Metric::Cosine, Metric::Dot}) {
    EXPECT_TRUE(std::isnan(distance(m, plain, with_nan)));
    EXPECT_TRUE(std::isnan(distance(m, with_nan, plain)));
  }
  EXPECT_TRUE(std::isnan(distance(Metric::L2, with_inf, with_inf)));  // inf - inf
  EXPECT_EQ(distance(Metric::L2, with_inf, plain), kInf);
}

// Only the all-lowercase and initial-capital spellings are accepted. All-caps forms, surrounding
// whitespace, other names and the empty string are all rejected, and the error text is "unknown
// metric: " followed by the name exactly as given.
TEST(Metric, ParsesExactNamesOnly) {
  const struct {
    const char* name;
    Metric metric;
  } accepted[] = {{"l2", Metric::L2},         {"L2", Metric::L2},   {"cosine", Metric::Cosine},
                  {"Cosine", Metric::Cosine}, {"dot", Metric::Dot}, {"Dot", Metric::Dot}};
  for (const auto& a : accepted) {
    auto m = parse_metric(a.name);
    ASSERT_TRUE(m.has_value()) << a.name;
    EXPECT_EQ(*m, a.metric) << a.name;
  }
  for (const char* name : {"COSINE", "DOT", "cosine ", " l2", "euclidean", "", "l2\n"}) {
    auto m = parse_metric(name);
    ASSERT_FALSE(m.has_value()) << name;
    EXPECT_EQ(m.error(), std::string("unknown metric: ") + name);
  }
}

// By default the widest supported kernel is active: avx512, then avx2, then scalar. Forcing an
// unknown name must fail and leave the active kernel as it was.
TEST(DistanceKernel, WidestSupportedKernelIsActiveByDefault) {
  const char* expected = distance_kernel_supported("avx512") ? "avx512"
                         : distance_kernel_supported("avx2") ? "avx2"
                                                             : "scalar";
  EXPECT_STREQ(active_distance_kernel().name, expected);
  EXPECT_TRUE(distance_kernel_supported("scalar"));
  KernelOverride restore;
  EXPECT_FALSE(force_distance_kernel("sse9"));
  EXPECT_STREQ(active_distance_kernel().name, expected);
  ASSERT_TRUE(force_distance_kernel("scalar"));
  EXPECT_STREQ(active_distance_kernel().name, "scalar");
}

// Random components mixed with the values that break careless arithmetic.
float adversarial(std::mt19937& rng) {
  static const float kSpecial[] = {kNaN,
                                   kInf,
                                   -kInf,
                                   0.0f,
                                   -0.0f,
                                   std::numeric_limits<float>::denorm_min(),
                                   -std::numeric_limits<float>::denorm_min(),
                                   std::numeric_limits<float>::min(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   1e-30f,
                                   -1e30f,
                                   1e19f};
  // 3 in 100 draws take a special value, 17 in 100 a normal value scaled by 10^u for u uniform in
  // [-20, 20], and the rest a plain standard normal value.
  std::uniform_int_distribution<int> pick(0, 99);
  const int p = pick(rng);
  if (p < 3) return kSpecial[std::uniform_int_distribution<std::size_t>(0, 12)(rng)];
  std::normal_distribution<float> normal;
  // Magnitudes from 1e-20 to 1e20, so that sums overflow, underflow or lose the small terms.
  const float scale = p < 20 ? std::pow(10.0f, std::uniform_real_distribution<float>(-20, 20)(rng))
                             : 1.0f;
  return normal(rng) * scale;
}

// The bit comparison separates +0 from -0, so a kernel has to reproduce the sign of a zero result
// as well.
bool same_result(float a, float b) {
  // NaN payloads carry no meaning: every ordering in the engine treats all NaNs alike.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Zero fills stored rows with zeros but keeps the query adversarial, so zero norms meet special
// query values.
enum class Fill { Random, Adversarial, Zero };

// A kernel the CPU cannot run is refused by force_distance_kernel and skipped. The listed dims
// cover zero, sizes on both sides of 16 and longer rows, and every batch size from 1 to kMaxBatch
// is tried.
TEST(DistanceKernel, EveryKernelMatchesTheReferenceBitForBit) {
  KernelOverride restore;
  std::mt19937 rng(20240611);
  const std::size_t dims_cases[] = {0, 1, 7, 15, 16, 17, 128, 384};
  for (const char* name : {"scalar", "avx2", "avx512"}) {
    if (!force_distance_kernel(name)) continue;
    for (Metric metric : {Metric::L2, Metric::Cosine, Metric::Dot}) {
      const BatchDistanceFn fn = batch_distance_fn(metric);
      for (std::size_t dims : dims_cases) {
        for (Fill fill : {Fill::Random, Fill::Adversarial, Fill::Zero}) {
          // A pool of rows at odd offsets (no alignment), read through row pointers that may
          // repeat; some batches also take a row from a separate allocation.
          std::normal_distribution<float> normal;
          auto value = [&](bool is_query) {
            switch (fill) {
              case Fill::Random:
                return normal(rng);
              case Fill::Adversarial:
                return adversarial(rng);
              case Fill::Zero:
                break;
            }
            return is_query ? adversarial(rng) : 0.0f;
          };
          const std::size_t pool_rows = 24;
          // The 3 extra floats let rows begin 3 floats into the buffer, so they are not aligned
          // like the buffer start.
          std::vector<float> pool(pool_rows * dims + 3);
          std::vector<float> query(dims);
          std::vector<float> lone(dims);
          for (float& x : pool) x = value(false);
          for (float& x : lone) x = value(false);
          for (float& x : query) x = value(true);
          for (std::size_t count = 1; count <= kMaxBatch; ++count) {
            const float* rows[kMaxBatch];
            std::uniform_int_distribution<std::size_t> row(0, pool_rows - 1);
            for (std::size_t j = 0; j < count; ++j) rows[j] = pool.data() + 3 + row(rng) * dims;
            // Every third batch takes its first row from `lone`.
            if (count % 3 == 0) rows[0] = lone.data();
            float out[kMaxBatch + 1];
            // One slot past the batch holds a sentinel, checked after the call to catch writes
            // past `count`.
            out[count] = 12345.0f;
            fn(query.data(), rows, count, dims, out);
            for (std::size_t j = 0; j < count; ++j) {
              // The reference is computed on the very same row the kernel read.
              const float expected = distance(metric, query, std::span(rows[j], dims));
              ASSERT_TRUE(same_result(out[j], expected))
                  << name << " metric " << int(metric) << " dims " << dims << " count " << count
                  << " lane " << j << ": " << out[j] << " vs " << expected;
            }
            ASSERT_EQ(out[count], 12345.0f) << name << ": wrote past the batch";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarn::vec
