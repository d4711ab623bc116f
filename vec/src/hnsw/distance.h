// The three distances of the engine, in their reference form, and the batched entry point
// used by the graph. Every distance is single precision with one multiply and one add per
// element, no fused multiply-add, and sums strictly in index order; the batched kernels keep
// that order lane by lane, so every path gives the same bits and the same tie-breaks.
#pragma once

#include <cstddef>
#include <span>

#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/metric.h"

namespace quarn::vec {

// Squared Euclidean distance over the first n elements.
[[nodiscard]] float distance_l2(const float* query, const float* stored, std::size_t n) noexcept;
// Negated inner product over the first n elements.
[[nodiscard]] float distance_dot(const float* query, const float* stored, std::size_t n) noexcept;
// 1 - cosine similarity; the denominator is sqrt(|stored|^2) * sqrt(|query|^2), raised to
// 2^-23 when not above it, so a zero vector is at distance 1 from everything.
[[nodiscard]] float distance_cosine(const float* query, const float* stored,
                                    std::size_t n) noexcept;

// Distance between `query` and `stored` under `metric`, over min(len query, len stored)
// elements. Lower is closer. Any NaN component gives NaN.
[[nodiscard]] float distance(Metric metric, std::span<const float> query,
                             std::span<const float> stored) noexcept;

// The batched kernel for `metric` from the kernel chosen for this process. It fills
// out[j] = distance(metric, query, rows[j]) over `dims` elements, for 1 <= count <=
// kMaxBatch, bit for bit as the functions above would.
[[nodiscard]] BatchDistanceFn batch_distance_fn(Metric metric) noexcept;

}  // namespace quarn::vec
