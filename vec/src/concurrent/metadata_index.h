// MetadataIndex: for each metadata key and value, the set of vector ids recorded under them,
// and the evaluation of filters over those sets. Entries are only ever added.
//
// Thread-safe: one reader-writer lock guards the whole map and is held for one call only.
#pragma once

#include <map>
#include <shared_mutex>
#include <span>
#include <string>

// CRoaring 0.2.x declares its 64-bit bitmap in the global namespace.
#include <roaring/roaring64map.hh>

#include "vec/src/concurrent/index_filter.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::vec {

class MetadataIndex {
 public:
  // Records `id` under every (key, value) pair, creating entries as needed. Takes the write
  // lock even when there are no pairs.
  void add(VectorId id, const IndexMetadata& pairs);
  // Records ids[i] under metadata[i] for i < min of both lengths, under one write lock.
  void add_batch(std::span<const VectorId> ids, std::span<const IndexMetadata> metadata);

  // The ids the filter admits, under the read lock:
  //   Eq  - the set under key -> value, empty when either is absent;
  //   In  - the union of the sets under key -> v for the listed v present; empty when the key
  //         is absent or the list is empty;
  //   And - the first node's set intersected with each following one's; empty for no nodes.
  // Keys and values match byte for byte.
  [[nodiscard]] Roaring64Map evaluate(const IndexFilter& filter) const;

 private:
  using ValueMap = std::map<std::string, Roaring64Map, std::less<>>;

  void add_locked(VectorId id, const IndexMetadata& pairs);
  Roaring64Map evaluate_locked(const IndexFilter& filter) const;

  mutable std::shared_mutex mutex_;
  std::map<std::string, ValueMap, std::less<>> by_key_;  // guarded by mutex_
};

}  // namespace quarn::vec
