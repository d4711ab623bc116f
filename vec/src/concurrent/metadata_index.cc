// MetadataIndex: adding ids under key/value pairs and evaluating Eq/In/And filters.
#include "vec/src/concurrent/metadata_index.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

namespace quarn::vec {

void MetadataIndex::add(VectorId id, const IndexMetadata& pairs) {
  std::unique_lock lock(mutex_);
  add_locked(id, pairs);
}

void MetadataIndex::add_batch(std::span<const VectorId> ids,
                              std::span<const IndexMetadata> metadata) {
  std::unique_lock lock(mutex_);
  // Pairs past the shorter span are ignored: with 3 ids and 2 metadata entries, only the first two
  // ids are recorded.
  const std::size_t n = std::min(ids.size(), metadata.size());
  for (std::size_t i = 0; i < n; ++i) add_locked(ids[i], metadata[i]);
}

// The caller holds the write lock. Key and value entries are created the first time they are seen,
// and adding an id that is already present leaves the bitmap unchanged.
void MetadataIndex::add_locked(VectorId id, const IndexMetadata& pairs) {
  for (const auto& [key, value] : pairs) {
    auto k = by_key_.find(key);
    if (k == by_key_.end()) k = by_key_.emplace(key, ValueMap{}).first;
    auto v = k->second.find(value);
    if (v == k->second.end()) v = k->second.emplace(value, Roaring64Map{}).first;
    v->second.add(id);
  }
}

Roaring64Map MetadataIndex::evaluate(const IndexFilter& filter) const {
  std::shared_lock lock(mutex_);
  return evaluate_locked(filter);
}

// The caller holds the read lock. And nodes recurse into this function, so the whole filter tree
// is evaluated under that one lock.
Roaring64Map MetadataIndex::evaluate_locked(const IndexFilter& filter) const {
  return std::visit(
      [this](const auto& node) -> Roaring64Map {
        using N = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<N, FilterEq>) {
          const auto k = by_key_.find(node.key);
          if (k == by_key_.end()) return {};
          const auto v = k->second.find(node.value);
          // The stored bitmap is returned by value, so callers can change the result without
          // touching the index.
          return v == k->second.end() ? Roaring64Map{} : v->second;
        } else if constexpr (std::is_same_v<N, FilterIn>) {
          Roaring64Map result;
          const auto k = by_key_.find(node.key);
          if (k == by_key_.end()) return result;
          for (const std::string& value : node.values) {
            const auto v = k->second.find(value);
            // For example, values {"a","b"} with sets {1,2} and {2,5} give {1,2,5}. Values not
            // present under the key add nothing.
            if (v != k->second.end()) result |= v->second;
          }
          return result;
        } else {
          if (node.nodes.empty()) return {};
          Roaring64Map result = evaluate_locked(node.nodes.front());
          // Stops once the intersection is empty, since later nodes cannot add ids back. Their
          // evaluation is skipped.
          for (std::size_t i = 1; i < node.nodes.size() && !result.isEmpty(); ++i) {
            result &= evaluate_locked(node.nodes[i]);
          }
          return result;
        }
      },
      filter.node);
}

}  // namespace quarn::vec
