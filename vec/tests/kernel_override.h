// A guard for tests that switch the process-wide distance kernel: whatever kernel was active
// when the guard was made is active again when it goes, so no test leaves another one running
// on a kernel it did not choose.
#pragma once

#include <string>

#include "vec/src/hnsw/distance_kernel.h"

namespace quarn::vec::testing {

// Restores the kernel that was active when the test started.
class KernelOverride {
 public:
  KernelOverride() : saved_(active_distance_kernel().name) {}
  ~KernelOverride() { (void)force_distance_kernel(saved_); }
  KernelOverride(const KernelOverride&) = delete;
  KernelOverride& operator=(const KernelOverride&) = delete;

 private:
  std::string saved_;
};

}  // namespace quarn::vec::testing
