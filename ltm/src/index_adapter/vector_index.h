// VectorIndex: the memory store's only view of vector search. The store holds one, shared by
// reference counting, and calls nothing else of the engine. Memory ids are the text ids of
// MemoryRecord; how they are turned into engine vector ids is the implementation's business.
// Every operation may be called from any thread at any time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_record.h"

namespace quarn::ltm {

// One search result: a memory id and the engine's distance for it (lower is closer), passed
// on unchanged.
struct VectorHit {
  std::string id;
  float distance;

  bool operator==(const VectorHit&) const = default;
};

// One (memory id, embedding) pair of insert_batch; both borrowed for the call. `scope` is
// the memory's scope key (scope_key.h); an empty one leaves the memory out of every scope, so
// that only unscoped searches find it.
struct VectorEntry {
  std::string_view id;
  std::span<const float> embedding;
  std::string_view scope = {};
};

// Reads the records a rebuild is made from. Called exactly once per rebuild, after the index
// has started to note the writes that arrive meanwhile, so a write that the read misses is
// still in the rebuilt index.
using RecordLoader = std::function<Result<std::vector<MemoryRecord>>()>;

class VectorIndex {
 public:
  virtual ~VectorIndex() = default;

  // Makes `id` findable through `embedding`. Inserting an id again adds another vector for it.
  [[nodiscard]] virtual Result<void> insert(std::string_view id,
                                            std::span<const float> embedding) = 0;
  // Hides `id` from search until it is inserted again or the index is rebuilt.
  [[nodiscard]] virtual Result<void> delete_(std::string_view id) = 0;
  // At most k distinct live memory ids, nearest first.
  [[nodiscard]] virtual Result<std::vector<VectorHit>> search(std::span<const float> query,
                                                              std::uint64_t k) = 0;
  // insert, also recording `id` as a member of the scope with key `scope` (scope_key.h).
  // A memory keeps its scope for life; rebuilds take it from the records.
  [[nodiscard]] virtual Result<void> insert_in_scope(std::string_view scope, std::string_view id,
                                                     std::span<const float> embedding) = 0;
  // search confined to the members of `scope`: memories of other scopes never take places,
  // however close they are.
  [[nodiscard]] virtual Result<std::vector<VectorHit>> search_in_scope(
      std::string_view scope, std::span<const float> query, std::uint64_t k) = 0;
  // Replaces the whole index with one made from the loaded records (plus the writes that
  // arrive while it is built). A failure leaves the index as it was.
  [[nodiscard]] virtual Result<void> rebuild(const RecordLoader& load) = 0;
  [[nodiscard]] virtual bool is_healthy() const = 0;
  [[nodiscard]] virtual Result<void> insert_batch(std::span<const VectorEntry> entries) = 0;
  [[nodiscard]] virtual Result<void> delete_batch(std::span<const std::string> ids) = 0;
  // Writes the index's persistent files (if any) into `target`, creating it when missing.
  [[nodiscard]] virtual Result<void> backup(const std::filesystem::path& target) = 0;
};

}  // namespace quarn::ltm
