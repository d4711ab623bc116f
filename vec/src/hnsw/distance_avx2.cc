// AVX2 kernel set: eight stored vectors at a time, one per lane, as many passes as needed for
// up to sixteen. Lane j reads element i of row j with a gather and adds its term to its own
// running sum, so each lane performs exactly the reference loop: same operations, same order,
// same bits.
//
// Compiled with AVX2 enabled (see vec/CMakeLists.txt) and only reached after the CPU was found
// to support it. Uses nothing but intrinsics, so no code from this file can stand in for a
// portable inline function elsewhere.
#include <immintrin.h>

#include <cstdint>

#include "vec/src/hnsw/distance_kernel.h"

namespace quarn::vec {
namespace {

enum class Kind { L2, Cosine, Dot };

// Byte offsets of the 8 lane rows from rows[0], as two vectors of four 64-bit lanes. Lanes
// past `count` repeat row 0; their results are never stored.
struct LaneOffsets {
  __m256i lo;
  __m256i hi;
};

inline LaneOffsets lane_offsets(const float* const* rows, std::size_t count) {
  alignas(32) std::int64_t off[8];
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(rows[0]);
  for (std::size_t j = 0; j < 8; ++j) {
    const std::uintptr_t r = reinterpret_cast<std::uintptr_t>(j < count ? rows[j] : rows[0]);
    off[j] = static_cast<std::int64_t>(r - base);
  }
  return {_mm256_load_si256(reinterpret_cast<const __m256i*>(off)),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(off + 4))};
}

// Element i of every lane row, where `o` holds the offsets of element i.
inline __m256 gather_column(const float* base, const LaneOffsets& o) {
  const __m128 a = _mm256_i64gather_ps(base, o.lo, 1);
  const __m128 b = _mm256_i64gather_ps(base, o.hi, 1);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

template <Kind kKind>
void kernel8(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
             float* out) {
  const float* base = rows[0];
  LaneOffsets o = lane_offsets(rows, count);
  const __m256i step = _mm256_set1_epi64x(sizeof(float));
  __m256 s = _mm256_setzero_ps();
  __m256 qq = _mm256_setzero_ps();
  __m256 xx = _mm256_setzero_ps();
  for (std::size_t i = 0; i < dims; ++i) {
    const __m256 x = gather_column(base, o);
    o.lo = _mm256_add_epi64(o.lo, step);
    o.hi = _mm256_add_epi64(o.hi, step);
    const __m256 q = _mm256_set1_ps(query[i]);
    if constexpr (kKind == Kind::L2) {
      const __m256 d = _mm256_sub_ps(q, x);
      s = _mm256_add_ps(s, _mm256_mul_ps(d, d));
    } else {
      s = _mm256_add_ps(s, _mm256_mul_ps(q, x));
      if constexpr (kKind == Kind::Cosine) {
        qq = _mm256_add_ps(qq, _mm256_mul_ps(q, q));
        xx = _mm256_add_ps(xx, _mm256_mul_ps(x, x));
      }
    }
  }
  __m256 r = s;
  if constexpr (kKind == Kind::Dot) {
    r = _mm256_xor_ps(s, _mm256_set1_ps(-0.0f));
  } else if constexpr (kKind == Kind::Cosine) {
    const __m256 min_denom = _mm256_set1_ps(1.1920929e-7f);
    __m256 denom = _mm256_mul_ps(_mm256_sqrt_ps(xx), _mm256_sqrt_ps(qq));
    // Keep denom only where it is above the minimum (NaN is not): the reference's test.
    const __m256 above = _mm256_cmp_ps(denom, min_denom, _CMP_GT_OQ);
    denom = _mm256_blendv_ps(min_denom, denom, above);
    r = _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_div_ps(s, denom));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, r);
  for (std::size_t j = 0; j < count; ++j) out[j] = lanes[j];
}

template <Kind kKind>
void kernel(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
            float* out) {
  for (std::size_t first = 0; first < count; first += 8) {
    const std::size_t n = count - first < 8 ? count - first : 8;
    kernel8<kKind>(query, rows + first, n, dims, out + first);
  }
}

}  // namespace

const DistanceKernel kAvx2Kernel{"avx2", &kernel<Kind::L2>, &kernel<Kind::Cosine>,
                                 &kernel<Kind::Dot>};

}  // namespace quarn::vec
