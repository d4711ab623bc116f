// Allocator that places a container's storage on a cache-line boundary. The graph keeps its
// vectors and neighbour lists in such arrays so that a row whose size is a multiple of 64
// bytes never straddles more cache lines than it needs.
#pragma once

#include <cstddef>
#include <new>

namespace quarn::vec {

template <typename T, std::size_t kAlign = 64>
struct AlignedAllocator {
  using value_type = T;

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, kAlign>&) noexcept {}

  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, kAlign>;
  };

  [[nodiscard]] T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlign}));
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kAlign}); }

  template <typename U>
  bool operator==(const AlignedAllocator<U, kAlign>&) const noexcept {
    return true;
  }
};

}  // namespace quarn::vec
