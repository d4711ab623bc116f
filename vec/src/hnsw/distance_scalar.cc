// The portable kernel set: the reference distance for each row in turn. Used on CPUs without
// AVX2 and as the yardstick the SIMD kernel sets are tested against.
#include "vec/src/hnsw/distance.h"
#include "vec/src/hnsw/distance_kernel.h"

namespace quarn::vec {
namespace {

template <float (*kDistance)(const float*, const float*, std::size_t) noexcept>
void each_row(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
              float* out) {
  for (std::size_t j = 0; j < count; ++j) out[j] = kDistance(query, rows[j], dims);
}

}  // namespace

const DistanceKernel kScalarKernel{"scalar", &each_row<&distance_l2>, &each_row<&distance_cosine>,
                                   &each_row<&distance_dot>};

}  // namespace quarn::vec
