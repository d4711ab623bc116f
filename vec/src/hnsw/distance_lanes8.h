// Four- and eight-lane building blocks of the SIMD distance kernels: register transposes of
// 4x4 and 8x8 floats and the in-order accumulation of one lane per stored vector. Fewer lanes
// finish a small batch sooner: the cost of a call is set by its transposes and by the chain of
// additions, one per element, whatever the number of lanes in use.
//
// Included only by the per-instruction-set kernel sources, each compiled with its own
// instruction set. Everything here has internal linkage (unnamed namespace), so every source
// gets its own copy built for its own instruction set, and the linker can never hand one
// file's wider code to another.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace quarn::vec {
namespace {

#define QUARN_KERNEL_INLINE inline __attribute__((always_inline))

enum class Kind { L2, Cosine, Dot };

// c[i] lane j = r[j] lane i.
QUARN_KERNEL_INLINE void transpose8(const __m256 r[8], __m256 c[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  // Per 128-bit lane L, u_e holds element 4L + e of rows 0-3 (u0-u3) or 4-7 (u4-u7).
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Running sums of eight lanes.
struct Sums8 {
  __m256 s = _mm256_setzero_ps();   // L2: squared differences; otherwise products
  __m256 qq = _mm256_setzero_ps();  // cosine only
  __m256 xx = _mm256_setzero_ps();  // cosine only
};

// Adds the term of one element: `q` holds the query element, `x` that element of each row.
template <Kind kKind>
QUARN_KERNEL_INLINE void add_term(__m256 q, __m256 x, Sums8& sums) {
  if constexpr (kKind == Kind::L2) {
    const __m256 d = _mm256_sub_ps(q, x);
    sums.s = _mm256_add_ps(sums.s, _mm256_mul_ps(d, d));
  } else {
    sums.s = _mm256_add_ps(sums.s, _mm256_mul_ps(q, x));
    if constexpr (kKind == Kind::Cosine) {
      sums.qq = _mm256_add_ps(sums.qq, _mm256_mul_ps(q, q));
      sums.xx = _mm256_add_ps(sums.xx, _mm256_mul_ps(x, x));
    }
  }
}

// The distances from the finished sums, as the reference computes them.
template <Kind kKind>
QUARN_KERNEL_INLINE __m256 finish(const Sums8& sums) {
  if constexpr (kKind == Kind::Dot) {
    return _mm256_xor_ps(sums.s, _mm256_set1_ps(-0.0f));
  } else if constexpr (kKind == Kind::Cosine) {
    const __m256 min_denom = _mm256_set1_ps(1.1920929e-7f);
    __m256 denom = _mm256_mul_ps(_mm256_sqrt_ps(sums.xx), _mm256_sqrt_ps(sums.qq));
    // Keep denom only where it is above the minimum (NaN is not): the reference's test.
    const __m256 above = _mm256_cmp_ps(denom, min_denom, _CMP_GT_OQ);
    denom = _mm256_blendv_ps(min_denom, denom, above);
    return _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_div_ps(sums.s, denom));
  } else {
    return sums.s;
  }
}

// Loads the first n < 8 elements of a row, the rest zero.
QUARN_KERNEL_INLINE __m256 load_prefix(const float* p, std::size_t n) {
  alignas(32) static constexpr std::int32_t kPrefix[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                            0,  0,  0,  0,  0,  0,  0,  0};
  const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPrefix + 8 - n));
  return _mm256_maskload_ps(p, mask);
}

// Distances from `query` to up to eight rows, one per lane. Lanes past `count` repeat row 0
// and are not stored.
template <Kind kKind>
QUARN_KERNEL_INLINE void lanes8(const float* query, const float* const* rows, std::size_t count,
                                std::size_t dims, float* out) {
  const float* lane_rows[8];
  for (std::size_t j = 0; j < 8; ++j) lane_rows[j] = rows[j < count ? j : 0];
  Sums8 sums;
  __m256 r[8];
  __m256 col[8];
  std::size_t i = 0;
  for (; i + 8 <= dims; i += 8) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) {
      _mm_prefetch(reinterpret_cast<const char*>(lane_rows[j] + i + 64), _MM_HINT_T0);
      r[j] = _mm256_loadu_ps(lane_rows[j] + i);
    }
    transpose8(r, col);
#pragma GCC unroll 8
    for (std::size_t e = 0; e < 8; ++e) add_term<kKind>(_mm256_set1_ps(query[i + e]), col[e], sums);
  }
  if (i < dims) {
    const std::size_t n = dims - i;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j) r[j] = load_prefix(lane_rows[j] + i, n);
    transpose8(r, col);
    for (std::size_t e = 0; e < n; ++e) add_term<kKind>(_mm256_set1_ps(query[i + e]), col[e], sums);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, finish<kKind>(sums));
  for (std::size_t j = 0; j < count; ++j) out[j] = lanes[j];
}

// c[i] lane j = r[j] lane i, for four rows of four.
QUARN_KERNEL_INLINE void transpose4(const __m128 r[4], __m128 c[4]) {
  const __m128 t0 = _mm_unpacklo_ps(r[0], r[1]);  // r0[0] r1[0] r0[1] r1[1]
  const __m128 t1 = _mm_unpackhi_ps(r[0], r[1]);  // r0[2] r1[2] r0[3] r1[3]
  const __m128 t2 = _mm_unpacklo_ps(r[2], r[3]);
  const __m128 t3 = _mm_unpackhi_ps(r[2], r[3]);
  c[0] = _mm_movelh_ps(t0, t2);
  c[1] = _mm_movehl_ps(t2, t0);
  c[2] = _mm_movelh_ps(t1, t3);
  c[3] = _mm_movehl_ps(t3, t1);
}

struct Sums4 {
  __m128 s = _mm_setzero_ps();
  __m128 qq = _mm_setzero_ps();
  __m128 xx = _mm_setzero_ps();
};

template <Kind kKind>
QUARN_KERNEL_INLINE void add_term4(__m128 q, __m128 x, Sums4& sums) {
  if constexpr (kKind == Kind::L2) {
    const __m128 d = _mm_sub_ps(q, x);
    sums.s = _mm_add_ps(sums.s, _mm_mul_ps(d, d));
  } else {
    sums.s = _mm_add_ps(sums.s, _mm_mul_ps(q, x));
    if constexpr (kKind == Kind::Cosine) {
      sums.qq = _mm_add_ps(sums.qq, _mm_mul_ps(q, q));
      sums.xx = _mm_add_ps(sums.xx, _mm_mul_ps(x, x));
    }
  }
}

template <Kind kKind>
QUARN_KERNEL_INLINE __m128 finish4(const Sums4& sums) {
  if constexpr (kKind == Kind::Dot) {
    return _mm_xor_ps(sums.s, _mm_set1_ps(-0.0f));
  } else if constexpr (kKind == Kind::Cosine) {
    const __m128 min_denom = _mm_set1_ps(1.1920929e-7f);
    __m128 denom = _mm_mul_ps(_mm_sqrt_ps(sums.xx), _mm_sqrt_ps(sums.qq));
    // Keep denom only where it is above the minimum (NaN is not): the reference's test.
    const __m128 above = _mm_cmpgt_ps(denom, min_denom);
    denom = _mm_blendv_ps(min_denom, denom, above);
    return _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(sums.s, denom));
  } else {
    return sums.s;
  }
}

// Distances from `query` to up to four rows, one per lane. Lanes past `count` repeat row 0
// and are not stored.
template <Kind kKind>
QUARN_KERNEL_INLINE void lanes4(const float* query, const float* const* rows, std::size_t count,
                                std::size_t dims, float* out) {
  const float* lane_rows[4];
  for (std::size_t j = 0; j < 4; ++j) lane_rows[j] = rows[j < count ? j : 0];
  Sums4 sums;
  __m128 r[4];
  __m128 col[4];
  std::size_t i = 0;
  for (; i + 4 <= dims; i += 4) {
    if ((i & 15) == 0) {
#pragma GCC unroll 4
      for (std::size_t j = 0; j < 4; ++j) {
        _mm_prefetch(reinterpret_cast<const char*>(lane_rows[j] + i + 64), _MM_HINT_T0);
      }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < 4; ++j) r[j] = _mm_loadu_ps(lane_rows[j] + i);
    transpose4(r, col);
#pragma GCC unroll 4
    for (std::size_t e = 0; e < 4; ++e) add_term4<kKind>(_mm_set1_ps(query[i + e]), col[e], sums);
  }
  for (; i < dims; ++i) {
    const __m128 x = _mm_setr_ps(lane_rows[0][i], lane_rows[1][i], lane_rows[2][i],
                                 lane_rows[3][i]);
    add_term4<kKind>(_mm_set1_ps(query[i]), x, sums);
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, finish4<kKind>(sums));
  for (std::size_t j = 0; j < count; ++j) out[j] = lanes[j];
}

}  // namespace
}  // namespace quarn::vec
