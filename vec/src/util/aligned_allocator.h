// Allocator for the graph's large arrays (vectors, neighbour lists). Storage starts on a
// cache-line boundary, so that a row whose size is a multiple of 64 bytes never straddles more
// cache lines than it needs. Arrays of 2 MiB and more are placed on 2 MiB boundaries and
// offered to the kernel for huge pages: searches touch them at random, and with small pages
// nearly every access would also miss the address translation cache.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>

namespace quarn::vec {

template <typename T, std::size_t kAlign = 64>
struct AlignedAllocator {
  using value_type = T;

  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U, kAlign>&) noexcept {}

  template <typename U>
  struct rebind {
    using other = AlignedAllocator<U, kAlign>;
  };

  [[nodiscard]] T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      return static_cast<T*>(::operator new(bytes, std::align_val_t{kAlign}));
    }
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::operator new(rounded, std::align_val_t{kHugePage});
    // Only advice: without huge pages the array works the same, just slower.
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) {
      ::operator delete(p, std::align_val_t{kAlign});
    } else {
      ::operator delete(p, std::align_val_t{kHugePage});
    }
  }

  template <typename U>
  bool operator==(const AlignedAllocator<U, kAlign>&) const noexcept {
    return true;
  }
};

}  // namespace quarn::vec
