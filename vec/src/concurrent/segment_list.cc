// SegmentList: snapshot reads and the publish.
#include "vec/src/concurrent/segment_list.h"

#include <algorithm>
#include <utility>

namespace quarn::vec {

SegmentList::SegmentList(std::vector<std::shared_ptr<const SealedSegment>> initial)
    : current_(std::make_shared<const SegmentSnapshot>(SegmentSnapshot{std::move(initial), 0})) {}

std::shared_ptr<const SegmentSnapshot> SegmentList::snapshot() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SegmentList::publish(std::shared_ptr<const SealedSegment> segment, std::uint64_t generation) {
  // Built outside the lock from the current list; seals are serialised, so the list cannot
  // change in between, but the check below keeps this correct even if they were not.
  for (;;) {
    const auto old = snapshot();
    auto next = std::make_shared<SegmentSnapshot>(*old);
    next->segments.push_back(segment);
    next->sealed_generation = std::max(next->sealed_generation, generation);
    std::shared_ptr<const SegmentSnapshot> replaced;  // released after the lock
    std::lock_guard lock(mutex_);
    if (current_ != old) continue;
    replaced = std::exchange(current_, std::move(next));
    return;
  }
}

}  // namespace quarn::vec
