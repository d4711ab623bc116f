// Segment scan: vectors are read in place from each segment's map and scored sixteen at a
// time through the process's batched distance kernel (bit-identical to the single distance);
// a bounded max-heap keeps the k best.
#include "vec/src/concurrent/segment_scan.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "vec/src/hnsw/distance.h"

namespace quarn::vec {
namespace {

// Distance ascending, NaN after every number, ties by id.
bool nearer(const SearchHit& a, const SearchHit& b) {
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.distance != b.distance) return a.distance < b.distance;
  return a.id < b.id;
}

// Keeps the k nearest hits offered; heap_ is a max-heap by `nearer`.
class TopK {
 public:
  explicit TopK(std::uint64_t k) : k_(k) {}
  void offer(SearchHit hit) {
    if (heap_.size() < k_) {
      heap_.push_back(hit);
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    } else if (nearer(hit, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), nearer);
      heap_.back() = hit;
      std::push_heap(heap_.begin(), heap_.end(), nearer);
    }
  }
  std::vector<SearchHit> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), nearer);
    return std::move(heap_);
  }

 private:
  std::uint64_t k_;
  std::vector<SearchHit> heap_;
};

}  // namespace

std::vector<SearchHit> scan_segments(const SegmentSnapshot& snapshot, Metric metric,
                                     std::span<const float> query, std::uint64_t k,
                                     const Roaring64Map* allowed) {
  TopK best(k);
  if (k == 0) return {};
  const BatchDistanceFn batch = batch_distance_fn(metric);
  std::array<const float*, kMaxBatch> rows{};
  std::array<VectorId, kMaxBatch> ids{};
  std::array<float, kMaxBatch> out{};

  for (const auto& segment : snapshot.segments) {
    const SealedSegment& seg = *segment;
    // The batched kernel runs over the query's full length; a segment of another dimension
    // (never written by this index, but not rejected at open) takes the general path.
    const bool batched = seg.dims() == query.size() && !query.empty();
    std::size_t pending = 0;
    auto drain = [&] {
      if (pending == 0) return;
      batch(query.data(), rows.data(), pending, query.size(), out.data());
      for (std::size_t j = 0; j < pending; ++j) best.offer({ids[j], out[j]});
      pending = 0;
    };
    for (std::uint64_t i = 0; i < seg.node_count(); ++i) {
      const auto id = seg.node_id(i);
      if (!id) continue;
      if (allowed != nullptr && !allowed->contains(*id)) continue;
      const auto vector = seg.node_vector(i);
      if (!vector) continue;
      if (!batched) {
        best.offer({*id, distance(metric, query, *vector)});
        continue;
      }
      rows[pending] = vector->data();
      ids[pending] = *id;
      if (++pending == kMaxBatch) drain();
    }
    drain();
  }
  return best.take_sorted();
}

}  // namespace quarn::vec
