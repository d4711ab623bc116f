// QuarnIndex: the engine's one index type. Eight HNSW shards chosen by a fixed hash of the
// vector id, a metadata index over 64-bit bitmaps, and an atomic id counter. Opened with a
// log it makes every insert durable before it returns; opened with a directory it also keeps
// sealed segments, into which a background compactor moves the in-memory vectors.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// CRoaring 0.2.x declares its 64-bit bitmap in the global namespace.
#include <roaring/roaring64map.hh>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/concurrent/index_filter.h"
#include "vec/src/hnsw/metric.h"
#include "vec/src/hnsw/vector_id.h"

namespace quarn::vec {

class QuarnIndex {
 public:
  // Opens an index of `dims` dimensions. With neither log nor directory this is a purely
  // in-memory index that never touches the file system. Thread-safe once returned.
  // With `log_path`, the log is replayed into the shards (any replay error fails the open)
  // and then opened for appending. With `directory`, the segments listed by its manifest (or
  // found in it when the manifest is missing or unreadable) are loaded; unusable ones are
  // skipped with a warning. The automatic id counter starts past every id seen. The
  // directory is not created. Starts the compactor thread "quarn-compactor".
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
  // How search_among finds its hits: Auto chooses by the size of the id set; the other two
  // force a path (for tests and measurements).
  enum class AmongPath { Auto, Exhaustive, Graph };
  // Auto scores a set exhaustively when it holds at most kExactScanLimit ids, or fewer than
  // 1 / kGraphMinShare of the vectors held in memory: a graph walk guided by so small a part
  // of the index misses most of the set's true nearest vectors.
  static constexpr std::uint64_t kExactScanLimit = 20000;
  static constexpr std::uint64_t kGraphMinShare = 10;

  // At most k hits among the ids in `allowed`, nearest first (NaN last, ties by id); ids not
  // stored are ignored, and an empty set gives no hits. The exhaustive path scores every
  // stored vector whose id is in the set (ids below 2^32 only; larger ones make it fall back
  // to the graph), so every admitted vector competes whatever its place in the graphs. The
  // graph path guides a graph search by the set, as a filter does: fast, approximate, and
  // weak when the set is a small part of the index.
  [[nodiscard]] std::expected<std::vector<SearchHit>, IndexError> search_among(
      std::span<const float> query, std::uint64_t k, const Roaring64Map& allowed,
      AmongPath path = AmongPath::Auto) const;

  // Vectors held by the in-memory shards (sealed segments are not counted).
  [[nodiscard]] std::uint64_t len() const;

  [[nodiscard]] std::uint64_t dims() const;
  [[nodiscard]] Metric metric() const;

  // Seals every in-memory vector into a new segment now, when the index has a directory.
  // Nothing in memory: nothing is written. A failure is only logged ("compaction failed: {}").
  void flush();
  // Creates `target` (and its parents) if missing; with a directory, flushes and copies
  // "manifest.idx" and every "*.quarn" file into it. The log is not copied. Errors: Wal(Io).
  [[nodiscard]] std::expected<void, IndexError> backup_segments(
      const std::filesystem::path& target);
  // The compactor's periodic check, run now on the calling thread: with a directory and at
  // least 10000 vectors in the shards, seals. Returns whether a seal ran.
  bool compact_if_due();
  // Sealed segments currently searched.
  [[nodiscard]] std::size_t segment_count() const;

  // For tests only: `hook` runs inside every later seal, with "frozen" once the in-memory
  // graphs are frozen and "published" once the new segment is searchable, on the sealing
  // thread. It may insert and search, not seal. No effect without a directory.
  void set_seal_stage_hook_for_testing(std::function<void(std::string_view stage)> hook);

 private:
  struct State;
  explicit QuarnIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarn::vec
