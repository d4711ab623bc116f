// SegmentList: snapshot reads and the compare-and-swap publish.
#include "vec/src/concurrent/segment_list.h"

#include <algorithm>

namespace quarn::vec {

SegmentList::SegmentList(std::vector<std::shared_ptr<const SealedSegment>> initial)
    : current_(std::make_shared<const SegmentSnapshot>(SegmentSnapshot{std::move(initial), 0})) {}

std::shared_ptr<const SegmentSnapshot> SegmentList::snapshot() const {
  return current_.load(std::memory_order_acquire);
}

void SegmentList::publish(std::shared_ptr<const SealedSegment> segment, std::uint64_t generation) {
  auto old = current_.load(std::memory_order_acquire);
  for (;;) {
    auto next = std::make_shared<SegmentSnapshot>(*old);
    next->segments.push_back(segment);
    next->sealed_generation = std::max(next->sealed_generation, generation);
    std::shared_ptr<const SegmentSnapshot> replacement = std::move(next);
    if (current_.compare_exchange_weak(old, replacement, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
      return;
  }
}

}  // namespace quarn::vec
