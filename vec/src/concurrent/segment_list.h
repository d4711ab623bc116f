// SegmentList: the sealed segments an index searches, oldest first, as an immutable snapshot
// behind an atomically replaced shared pointer. A search takes one snapshot and keeps it for
// its whole scan, so a seal publishing a new segment never changes a scan under way, and a
// segment stays mapped while any snapshot still holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

  // The current snapshot; never null. Lock-free for readers.
  [[nodiscard]] std::shared_ptr<const SegmentSnapshot> snapshot() const;

  // Replaces the list by the current one plus `segment` at the end, stamped with `generation`
  // (kept if already higher). A compare-and-swap retried until it wins.
  void publish(std::shared_ptr<const SealedSegment> segment, std::uint64_t generation);

 private:
  std::atomic<std::shared_ptr<const SegmentSnapshot>> current_;
};

}  // namespace quarn::vec
