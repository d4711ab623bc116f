// IndexLog: an index's write-ahead log behind its mutex, shared by the inserting threads and
// the seal. Each insert call appends its records and syncs once while holding the mutex, so
// a success returned to the caller means the vectors are on stable storage.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <span>

#include "vec/src/concurrent/index_error.h"
#include "vec/src/hnsw/vector_id.h"
#include "vec/src/storage/wal/wal_writer.h"

namespace quarn::vec {

// One sealed vector: its id and a view of its values (kept alive by the caller).
struct SealedVector {
  VectorId id;
  std::span<const float> vector;
};

class IndexLog {
 public:
  explicit IndexLog(WalWriter writer) : writer_(std::move(writer)) {}

  // Appends one record per (ids[i], vectors[i]) and syncs once. On failure nothing of the
  // group stays in the log and the error is returned.
  [[nodiscard]] std::expected<void, WalError> append_group(
      std::span<const VectorId> ids, std::span<const std::span<const float>> vectors);

  // Removes the records of vectors that now live in a sealed segment: one record per entry of
  // `sealed`, matched on id and on the exact vector bytes. Records of vectors that were
  // inserted while the seal ran are kept (and stay synced), whatever their position in the
  // log. Empties the file when nothing is left. All records have `dims` values.
  [[nodiscard]] std::expected<void, WalError> drop_sealed(std::span<const SealedVector> sealed,
                                                          std::uint64_t dims);

 private:
  std::mutex mutex_;
  WalWriter writer_;  // guarded by mutex_
};

}  // namespace quarn::vec
