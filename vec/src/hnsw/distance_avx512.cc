// AVX-512 kernel set: up to sixteen stored vectors per call, one per lane. The rows are read
// sixteen elements at a time with plain loads and transposed in registers, so that vector i of
// a block holds element i of every row; lane j then adds the terms of row j one element after
// another. Each lane thus performs exactly the reference loop: same operations, same order,
// same bits. Batches of up to eight use the eight-lane form (ymm registers).
//
// Compiled with AVX-512 enabled (see vec/CMakeLists.txt) and only reached after the CPU was
// found to support it. Everything here has internal linkage, so none of it can stand in for
// code built for other CPUs.
#include <immintrin.h>

#include <cstdint>

// GCC 12 reports its own intrinsics' deliberately undefined upper lanes as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/distance_lanes8.h"

namespace quarn::vec {
namespace {

constexpr std::size_t kLanes = 16;

// c[i] lane j = r[j] lane i.
QUARN_KERNEL_INLINE void transpose16(const __m512 r[16], __m512 c[16]) {
  __m512 t[16];
#pragma GCC unroll 16
  for (int k = 0; k < 16; k += 2) {
    t[k] = _mm512_unpacklo_ps(r[k], r[k + 1]);
    t[k + 1] = _mm512_unpackhi_ps(r[k], r[k + 1]);
  }
  // Per 128-bit lane L, u[4g + e] holds element 4L + e of rows 4g .. 4g + 3.
  __m512 u[16];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const __m512d a = _mm512_castps_pd(t[4 * g]);
    const __m512d b = _mm512_castps_pd(t[4 * g + 2]);
    const __m512d c2 = _mm512_castps_pd(t[4 * g + 1]);
    const __m512d d = _mm512_castps_pd(t[4 * g + 3]);
    u[4 * g + 0] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));
    u[4 * g + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));
    u[4 * g + 2] = _mm512_castpd_ps(_mm512_unpacklo_pd(c2, d));
    u[4 * g + 3] = _mm512_castpd_ps(_mm512_unpackhi_pd(c2, d));
  }
#pragma GCC unroll 4
  for (int e = 0; e < 4; ++e) {
    // Rows 0-7 and rows 8-15 of elements e, e + 8 (lo) and e + 4, e + 12 (hi).
    const __m512 v_lo = _mm512_shuffle_f32x4(u[e], u[4 + e], 0x88);
    const __m512 v_hi = _mm512_shuffle_f32x4(u[e], u[4 + e], 0xdd);
    const __m512 w_lo = _mm512_shuffle_f32x4(u[8 + e], u[12 + e], 0x88);
    const __m512 w_hi = _mm512_shuffle_f32x4(u[8 + e], u[12 + e], 0xdd);
    c[e] = _mm512_shuffle_f32x4(v_lo, w_lo, 0x88);
    c[e + 8] = _mm512_shuffle_f32x4(v_lo, w_lo, 0xdd);
    c[e + 4] = _mm512_shuffle_f32x4(v_hi, w_hi, 0x88);
    c[e + 12] = _mm512_shuffle_f32x4(v_hi, w_hi, 0xdd);
  }
}

struct Sums {
  __m512 s = _mm512_setzero_ps();   // L2: squared differences; otherwise products
  __m512 qq = _mm512_setzero_ps();  // cosine only
  __m512 xx = _mm512_setzero_ps();  // cosine only
};

// Adds the terms of elements [0, n) of one transposed block, in element order.
template <Kind kKind>
QUARN_KERNEL_INLINE void accumulate(const float* query, const __m512 col[16], std::size_t n,
                                    Sums& sums) {
#pragma GCC unroll 16
  for (std::size_t i = 0; i < n; ++i) {
    const __m512 q = _mm512_set1_ps(query[i]);
    const __m512 x = col[i];
    if constexpr (kKind == Kind::L2) {
      const __m512 d = _mm512_sub_ps(q, x);
      sums.s = _mm512_add_ps(sums.s, _mm512_mul_ps(d, d));
    } else {
      sums.s = _mm512_add_ps(sums.s, _mm512_mul_ps(q, x));
      if constexpr (kKind == Kind::Cosine) {
        sums.qq = _mm512_add_ps(sums.qq, _mm512_mul_ps(q, q));
        sums.xx = _mm512_add_ps(sums.xx, _mm512_mul_ps(x, x));
      }
    }
  }
}

template <Kind kKind>
QUARN_KERNEL_INLINE void lanes16(const float* query, const float* const* rows, std::size_t count,
                                 std::size_t dims, float* out) {
  // Lanes past `count` repeat row 0; their results are never stored.
  const float* lane_rows[kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) lane_rows[j] = rows[j < count ? j : 0];
  Sums sums;
  __m512 r[16];
  __m512 col[16];
  std::size_t i = 0;
  for (; i + 16 <= dims; i += 16) {
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kLanes; ++j) {
      _mm_prefetch(reinterpret_cast<const char*>(lane_rows[j] + i + 64), _MM_HINT_T0);
      r[j] = _mm512_loadu_ps(lane_rows[j] + i);
    }
    transpose16(r, col);
    accumulate<kKind>(query + i, col, 16, sums);
  }
  if (i < dims) {
    const std::size_t n = dims - i;
    const __mmask16 mask = static_cast<__mmask16>((1u << n) - 1u);
#pragma GCC unroll 16
    for (std::size_t j = 0; j < kLanes; ++j) {
      r[j] = _mm512_maskz_loadu_ps(mask, lane_rows[j] + i);
    }
    transpose16(r, col);
    accumulate<kKind>(query + i, col, n, sums);
  }

  __m512 result = sums.s;
  if constexpr (kKind == Kind::Dot) {
    result = _mm512_xor_ps(sums.s, _mm512_set1_ps(-0.0f));
  } else if constexpr (kKind == Kind::Cosine) {
    const __m512 min_denom = _mm512_set1_ps(1.1920929e-7f);
    __m512 denom = _mm512_mul_ps(_mm512_sqrt_ps(sums.xx), _mm512_sqrt_ps(sums.qq));
    // Keep denom only where it is above the minimum (NaN is not): the reference's test.
    const __mmask16 above = _mm512_cmp_ps_mask(denom, min_denom, _CMP_GT_OQ);
    denom = _mm512_mask_blend_ps(above, min_denom, denom);
    result = _mm512_sub_ps(_mm512_set1_ps(1.0f), _mm512_div_ps(sums.s, denom));
  }
  _mm512_mask_storeu_ps(out, static_cast<__mmask16>((1u << count) - 1u), result);
}

template <Kind kKind>
void kernel(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
            float* out) {
  // Eight lanes in ymm registers finish a small batch in about half the time of sixteen in
  // zmm registers (shorter add latency, cheaper transpose); above eight, one zmm pass beats
  // two ymm passes.
  if (count <= 4) {
    lanes4<kKind>(query, rows, count, dims, out);
  } else if (count <= 8) {
    lanes8<kKind>(query, rows, count, dims, out);
  } else {
    lanes16<kKind>(query, rows, count, dims, out);
  }
}

}  // namespace

const DistanceKernel kAvx512Kernel{"avx512", &kernel<Kind::L2>, &kernel<Kind::Cosine>,
                                   &kernel<Kind::Dot>};

}  // namespace quarn::vec
