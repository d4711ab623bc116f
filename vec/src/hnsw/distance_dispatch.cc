// Run-time choice of the distance kernel set from the CPU's features. The choice is made once,
// on first use, and kept in an atomic pointer so that tests can override it.
#include <atomic>

#include "vec/src/hnsw/distance_kernel.h"

namespace quarn::vec {
namespace {

bool cpu_has_avx512() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
}

bool cpu_has_avx2() noexcept { return __builtin_cpu_supports("avx2"); }

const DistanceKernel* kernel_named(std::string_view name) noexcept {
  if (name == "scalar") return &kScalarKernel;
  if (name == "avx2") return cpu_has_avx2() ? &kAvx2Kernel : nullptr;
  if (name == "avx512") return cpu_has_avx512() ? &kAvx512Kernel : nullptr;
  return nullptr;
}

const DistanceKernel* best_kernel() noexcept {
  __builtin_cpu_init();
  if (cpu_has_avx512()) return &kAvx512Kernel;
  if (cpu_has_avx2()) return &kAvx2Kernel;
  return &kScalarKernel;
}

std::atomic<const DistanceKernel*>& active_slot() noexcept {
  static std::atomic<const DistanceKernel*> slot{best_kernel()};
  return slot;
}

}  // namespace

const DistanceKernel& active_distance_kernel() noexcept {
  return *active_slot().load(std::memory_order_acquire);
}

bool distance_kernel_supported(std::string_view name) noexcept {
  __builtin_cpu_init();
  return kernel_named(name) != nullptr;
}

bool force_distance_kernel(std::string_view name) noexcept {
  __builtin_cpu_init();
  const DistanceKernel* k = kernel_named(name);
  if (k == nullptr) return false;
  active_slot().store(k, std::memory_order_release);
  return true;
}

}  // namespace quarn::vec
