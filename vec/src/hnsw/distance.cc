// Reference distances. These loops define the results: every other path (the batched SIMD
// kernels) is tested to give the same bits. The build forbids contracting a multiply and an
// add into one instruction, and no reassociation is allowed, so these sums run in index order.
#include "vec/src/hnsw/distance.h"

#include <algorithm>
#include <cmath>

namespace quarn::vec {
namespace {

// 2^-23: the smallest denominator cosine divides by.
constexpr float kCosineMinDenominator = 1.1920929e-7f;

}  // namespace

float distance_l2(const float* query, const float* stored, std::size_t n) noexcept {
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = query[i] - stored[i];
    s = s + d * d;
  }
  return s;
}

float distance_dot(const float* query, const float* stored, std::size_t n) noexcept {
  float s = 0.0f;
  for (std::size_t i = 0; i < n; ++i) s = s + query[i] * stored[i];
  return -s;
}

float distance_cosine(const float* query, const float* stored, std::size_t n) noexcept {
  float dot = 0.0f;
  float qq = 0.0f;
  float xx = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot = dot + query[i] * stored[i];
    qq = qq + query[i] * query[i];
    xx = xx + stored[i] * stored[i];
  }
  float denom = std::sqrt(xx) * std::sqrt(qq);
  if (!(denom > kCosineMinDenominator)) denom = kCosineMinDenominator;
  return 1.0f - dot / denom;
}

float distance(Metric metric, std::span<const float> query,
               std::span<const float> stored) noexcept {
  const std::size_t n = std::min(query.size(), stored.size());
  switch (metric) {
    case Metric::L2:
      return distance_l2(query.data(), stored.data(), n);
    case Metric::Cosine:
      return distance_cosine(query.data(), stored.data(), n);
    case Metric::Dot:
      return distance_dot(query.data(), stored.data(), n);
  }
  return distance_l2(query.data(), stored.data(), n);
}

BatchDistanceFn batch_distance_fn(Metric metric) noexcept {
  const DistanceKernel& k = active_distance_kernel();
  switch (metric) {
    case Metric::L2:
      return k.l2;
    case Metric::Cosine:
      return k.cosine;
    case Metric::Dot:
      return k.dot;
  }
  return k.l2;
}

}  // namespace quarn::vec
