// Set of node indices visited by one layer search. Each slot holds the epoch of the search
// that last visited it, so starting a new search costs one increment instead of clearing the
// array; the array is wiped only when the epoch counter wraps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quarn::vec {

class VisitedSet {
 public:
  // Starts a new, empty set able to hold node indices below `capacity`.
  void reset(std::size_t capacity) {
    if (tags_.size() < capacity) tags_.resize(capacity, 0);
    if (++epoch_ == 0) {
      std::fill(tags_.begin(), tags_.end(), std::uint16_t{0});
      epoch_ = 1;
    }
  }

  // Adds `node`; returns true if it was already in the set.
  bool test_and_insert(std::uint32_t node) {
    if (tags_[node] == epoch_) return true;
    tags_[node] = epoch_;
    return false;
  }

  // Address of node's slot, for prefetching.
  const void* slot(std::uint32_t node) const { return &tags_[node]; }

 private:
  std::vector<std::uint16_t> tags_;
  std::uint16_t epoch_ = 0;
};

}  // namespace quarn::vec
