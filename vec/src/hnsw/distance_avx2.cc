// AVX2 kernel set: eight stored vectors at a time, one per lane, in as many passes as needed.
// The rows are read eight elements at a time with plain loads and transposed in registers, so
// that vector i of a block holds element i of every row; lane j then adds the terms of row j
// one element after another. Each lane thus performs exactly the reference loop: same
// operations, same order, same bits.
//
// Compiled with AVX2 enabled (see vec/CMakeLists.txt) and only reached after the CPU was found
// to support it.
#include "vec/src/hnsw/distance_kernel.h"
#include "vec/src/hnsw/distance_lanes8.h"

namespace quarn::vec {
namespace {

template <Kind kKind>
void kernel(const float* query, const float* const* rows, std::size_t count, std::size_t dims,
            float* out) {
  for (std::size_t first = 0; first < count; first += 8) {
    const std::size_t n = count - first < 8 ? count - first : 8;
    if (n <= 4) {
      lanes4<kKind>(query, rows + first, n, dims, out + first);
    } else {
      lanes8<kKind>(query, rows + first, n, dims, out + first);
    }
  }
}

}  // namespace

const DistanceKernel kAvx2Kernel{"avx2", &kernel<Kind::L2>, &kernel<Kind::Cosine>,
                                 &kernel<Kind::Dot>};

}  // namespace quarn::vec
