// QuarnIndex: the engine's one index type. Eight HNSW shards chosen by a fixed hash of the
// vector id, a metadata index over 64-bit bitmaps, and an atomic id counter. Opened with a
// log and a directory it also logs every insert and keeps sealed segments (added later).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/concurrent/index_filter.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::vec {

class QuarnIndex {
 public:
  // Opens an index of `dims` dimensions. With neither log nor directory this is a purely
  // in-memory index that never touches the file system. Thread-safe once returned.
  [[nodiscard]] static std::expected<std::unique_ptr<QuarnIndex>, WalError> open(
      std::uint64_t dims, Metric metric, std::optional<std::filesystem::path> log_path,
      std::optional<std::filesystem::path> directory);

  ~QuarnIndex();
  QuarnIndex(const QuarnIndex&) = delete;
  QuarnIndex& operator=(const QuarnIndex&) = delete;

  // Assigns the next automatic id (from 1), records `metadata` under it, inserts the vector.
  [[nodiscard]] std::expected<VectorId, IndexError> insert(std::span<const float> vector,
                                                           const IndexMetadata& metadata);
  // Inserts under a caller-chosen id; raises the automatic counter past it. No metadata.
  [[nodiscard]] std::expected<void, IndexError> insert_with_id(VectorId id,
                                                               std::span<const float> vector);
  // Reserves one id per vector, then inserts all or (on a wrong length) nothing.
  // metadata[i] belongs to vectors[i]; extra entries on either side are ignored.
  [[nodiscard]] std::expected<std::vector<VectorId>, IndexError> insert_batch(
      std::span<const std::vector<float>> vectors, const std::vector<IndexMetadata>* metadata);
  // At most k hits, nearest first; `filter` (may be null) restricts the candidate ids.
  [[nodiscard]] std::expected<std::vector<SearchHit>, IndexError> search(
      std::span<const float> query, std::uint64_t k, const IndexFilter* filter) const;
  // Vectors held by the in-memory shards (sealed segments are not counted).
  [[nodiscard]] std::uint64_t len() const;

  [[nodiscard]] std::uint64_t dims() const;
  [[nodiscard]] Metric metric() const;

 private:
  struct State;
  explicit QuarnIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarn::vec
