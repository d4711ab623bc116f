// SegmentList: the sealed segments an index searches, oldest first, as an immutable snapshot
// behind a shared pointer that a publish replaces as a whole. A search takes one snapshot and
// keeps it for its whole scan, so a seal publishing a new segment never changes a scan under
// way, and a segment stays mapped while any snapshot still holds it.
//
// The pointer is swapped under a small mutex held only to copy or replace it (never during a
// scan). The standard library's atomic shared pointer would do the same job, but the one
// shipped with GCC 12 reads the pointer in a way ThreadSanitizer reports as a race.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vec/src/storage/segments/sealed_segment.h"

namespace quarn::vec {

struct SegmentSnapshot {
  std::vector<std::shared_ptr<const SealedSegment>> segments;
  // Every in-memory graph of a seal generation up to this one has its vectors in `segments`
  // (see ShardSet: searches use it to count each vector exactly once while a seal runs).
  std::uint64_t sealed_generation = 0;
};

class SegmentList {
 public:
  explicit SegmentList(std::vector<std::shared_ptr<const SealedSegment>> initial = {});

  // The current snapshot; never null.
  [[nodiscard]] std::shared_ptr<const SegmentSnapshot> snapshot() const;

  // Replaces the list by the current one plus `segment` at the end, stamped with `generation`
  // (kept if already higher), in one step: a snapshot holds either all of it or none.
  void publish(std::shared_ptr<const SealedSegment> segment, std::uint64_t generation);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SegmentSnapshot> current_;  // guarded by mutex_
};

}  // namespace quarn::vec
