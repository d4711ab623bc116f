// Distances from one query to graph nodes, kept for the whole of one search or insert: the
// greedy descent revisits many nodes from pass to pass and layer to layer, and the bottom-layer
// search meets some of them again. A distance depends only on the query and the node, so a
// kept one is exactly what recomputing it would give. Each slot carries the epoch of the search
// that wrote it, so starting a new search costs one increment instead of clearing the array.
#pragma once

#include <cstdint>
#include <vector>

namespace quarn::vec {

class DistanceMemo {
 public:
  // Starts a new, empty memo able to hold node indices below `capacity`.
  void reset(std::size_t capacity) {
    if (slots_.size() < capacity) slots_.resize(capacity, Slot{0, 0.0f});
    if (++epoch_ == 0) {
      for (Slot& s : slots_) s.epoch = 0;
      epoch_ = 1;
    }
  }

  // Whether node's distance is held.
  [[nodiscard]] bool has(std::uint32_t node) const { return slots_[node].epoch == epoch_; }
  // Node's distance; only after put(node, ...) since the last reset.
  [[nodiscard]] float get(std::uint32_t node) const { return slots_[node].distance; }
  void put(std::uint32_t node, float distance) { slots_[node] = Slot{epoch_, distance}; }

 private:
  struct Slot {
    std::uint32_t epoch;
    float distance;
  };
  std::vector<Slot> slots_;
  std::uint32_t epoch_ = 0;
};

}  // namespace quarn::vec
