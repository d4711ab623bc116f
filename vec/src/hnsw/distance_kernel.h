// Batched distance kernels: one query against up to 16 stored vectors at once, each SIMD lane
// summing one stored vector in index order. One kernel set exists per instruction set (scalar,
// AVX2, AVX-512); the best one the CPU supports is chosen once at start-up.
//
// This header is included by the per-instruction-set sources, which are compiled with wider
// instruction sets than the rest of the library. It must therefore stay free of inline
// functions: an inline body emitted there could be picked by the linker for every caller and
// run on a CPU that lacks those instructions.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarn::vec {

// Largest number of stored vectors one kernel call handles.
inline constexpr std::size_t kMaxBatch = 16;

// out[j] = distance(query, rows[j]) over `dims` elements, for j < count, 1 <= count <=
// kMaxBatch. Rows may repeat and need no alignment.
using BatchDistanceFn = void (*)(const float* query, const float* const* rows, std::size_t count,
                                 std::size_t dims, float* out);

struct DistanceKernel {
  const char* name;  // "scalar", "avx2" or "avx512"
  BatchDistanceFn l2;
  BatchDistanceFn cosine;
  BatchDistanceFn dot;
};

// Kernel sets, one per source file. The SIMD ones may only be called when the CPU has the
// instructions (see distance_kernel_supported).
extern const DistanceKernel kScalarKernel;
extern const DistanceKernel kAvx2Kernel;
extern const DistanceKernel kAvx512Kernel;

// The kernel set in use by this process: the widest the CPU supports unless overridden.
[[nodiscard]] const DistanceKernel& active_distance_kernel() noexcept;

// Whether this CPU can run the kernel set named `name` ("scalar", "avx2", "avx512").
[[nodiscard]] bool distance_kernel_supported(std::string_view name) noexcept;

// Makes the named kernel set the active one, for tests and benchmarks. Returns false, and
// changes nothing, when the name is unknown or the CPU cannot run it. Not meant to be called
// while other threads compute distances (they may see either kernel, both give equal bits).
bool force_distance_kernel(std::string_view name) noexcept;

}  // namespace quarn::vec
