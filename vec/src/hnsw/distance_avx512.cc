// AVX-512 kernel set: sixteen stored vectors per call, one per lane. Lane j reads element i of
// row j with a gather and adds its term to its own running sum, so each lane performs exactly
// the reference loop: same operations, same order, same bits.
//
// Compiled with AVX-512 enabled (see vec/CMakeLists.txt) and only reached after the CPU was
// found to support it. Uses nothing but intrinsics, so no code from this file can stand in
// for a portable inline function elsewhere.
#include <immintrin.h>

// GCC 12 reports its own intrinsics' deliberately undefined upper lanes as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdint>

#include "vec/src/hnsw/distance_kernel.h"

namespace quarn::vec {
namespace {

enum class Kind { L2, Cosine, Dot };

// Byte offsets of the 16 lane rows from rows[0], as two vectors of eight 64-bit lanes. Lanes
// past `count` repeat row 0; their results are never stored.
struct LaneOffsets {
  __m512i lo;
  __m512i hi;
};

inline LaneOffsets lane_offsets(const float* const* rows, std::size_t count) {
  alignas(64) std::int64_t off[16];
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(rows[0]);
  for (std::size_t j = 0; j < 16; ++j) {
    const std::uintptr_t r = reinterpret_cast<std::uintptr_t>(j < count ? rows[j] : rows[0]);
    off[j] = static_cast<std::int64_t>(r - base);
  }
  return {_mm512_load_si512(off), _mm512_load_si512(off + 8)};
}

// Element i of every lane row, where `o` holds the offsets of element i.
inline __m512 gather_column(const float* base, const LaneOffsets& o) {
  const __m256 a = _mm512_i64gather_ps(o.lo, base, 1);
  const __m256 b = _mm512_i64gather_ps(o.hi, base, 1);
  return _mm512_insertf32x8(_mm512_castps256_ps512(a), b, 1);
}

template <Kind kKind>
void kernel(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
            float* out) {
  const float* base = rows[0];
  LaneOffsets o = lane_offsets(rows, count);
  const __m512i step = _mm512_set1_epi64(sizeof(float));
  __m512 s = _mm512_setzero_ps();
  __m512 qq = _mm512_setzero_ps();
  __m512 xx = _mm512_setzero_ps();
  for (std::size_t i = 0; i < dims; ++i) {
    const __m512 x = gather_column(base, o);
    o.lo = _mm512_add_epi64(o.lo, step);
    o.hi = _mm512_add_epi64(o.hi, step);
    const __m512 q = _mm512_set1_ps(query[i]);
    if constexpr (kKind == Kind::L2) {
      const __m512 d = _mm512_sub_ps(q, x);
      s = _mm512_add_ps(s, _mm512_mul_ps(d, d));
    } else {
      s = _mm512_add_ps(s, _mm512_mul_ps(q, x));
      if constexpr (kKind == Kind::Cosine) {
        qq = _mm512_add_ps(qq, _mm512_mul_ps(q, q));
        xx = _mm512_add_ps(xx, _mm512_mul_ps(x, x));
      }
    }
  }
  __m512 r = s;
  if constexpr (kKind == Kind::Dot) {
    r = _mm512_xor_ps(s, _mm512_set1_ps(-0.0f));
  } else if constexpr (kKind == Kind::Cosine) {
    const __m512 min_denom = _mm512_set1_ps(1.1920929e-7f);
    __m512 denom = _mm512_mul_ps(_mm512_sqrt_ps(xx), _mm512_sqrt_ps(qq));
    // Keep denom only where it is above the minimum (NaN is not): the reference's test.
    const __mmask16 above = _mm512_cmp_ps_mask(denom, min_denom, _CMP_GT_OQ);
    denom = _mm512_mask_blend_ps(above, min_denom, denom);
    r = _mm512_sub_ps(_mm512_set1_ps(1.0f), _mm512_div_ps(s, denom));
  }
  _mm512_mask_storeu_ps(out, static_cast<__mmask16>((1u << count) - 1u), r);
}

}  // namespace

const DistanceKernel kAvx512Kernel{"avx512", &kernel<Kind::L2>, &kernel<Kind::Cosine>,
                                   &kernel<Kind::Dot>};

}  // namespace quarn::vec
