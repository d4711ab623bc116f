// MemoryStore: an opened store directory. It owns its configuration, the database repository
// and the vector index, all fixed after open, and runs the writes that change memories:
//
//   1. the database write (with a pending journal row when an operation id is given),
//   2. the vector index update,
//   3. remembers set their rows active; journalled remembers and updates mark their rows
//      applied.
//
// A write that stops between the steps leaves a pending row that the next open completes, so
// the database stays the source of truth. There is no store-level lock: every method may be
// called from any thread at any time; the repository and the index lock inside each call, and
// the revision check of update is the guard against lost updates. Hold stores by shared_ptr;
// nothing is written when the last holder drops one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ltm/src/index_adapter/vector_index.h"
#include "ltm/src/lib/context_format.h"
#include "ltm/src/lib/error.h"
#include "ltm/src/lib/memory_config.h"
#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/recall_query.h"
#include "ltm/src/lib/scope.h"
#include "ltm/src/lib/store_health.h"
#include "ltm/src/lib/store_requests.h"
#include "ltm/src/repository/memory_repository.h"

namespace quarn::ltm {

class MemoryStore {
 public:
  // Opens the store in config.path: creates the directory (and parents) when it cannot be
  // read (IO_ERROR "Failed to create directory {path}: {system text}" on failure); opens
  // "memory.db"; opens the vector index (Cosine) on "index.wal" and the directory; runs
  // recovery (pending journal rows, stranded pending records, index rebuild). Returns the
  // first error met, and then no store. `config` is expected to be validated already.
  [[nodiscard]] static Result<std::shared_ptr<MemoryStore>> open(MemoryConfig config);

  // Assembles a store from parts already opened and recovered; open() is the normal way.
  MemoryStore(MemoryConfig config, std::shared_ptr<MemoryRepository> repository,
              std::shared_ptr<VectorIndex> index);

  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // Validates content, embedding length and importance (first failure returned, nothing
  // read). With an operation id already journalled, returns the id journalled with it and
  // writes nothing. Otherwise stores a new pending record (fresh version-4 id, content hash,
  // the config's model and dims, created = updated = now, revision 1), indexes it, sets it
  // active and marks its journal row applied. Returns the new id.
  [[nodiscard]] Result<std::string> remember(RememberRequest request);

  // Empty: empty result, nothing touched. Validates every request first; then stores all
  // records in one transaction (all or none; a repeated operation id fails the whole batch),
  // indexes them, sets them active and marks their journal rows applied. Ids in request order.
  [[nodiscard]] Result<std::vector<std::string>> remember_batch(
      std::vector<RememberRequest> requests);

  // Validates id, content, embedding length and importance; reads the record in the scope's
  // tenant and namespace (NOT_FOUND when absent; a deleted one fails NOT_FOUND in the write).
  // With an operation id that journals this record already, succeeds without writing.
  // Otherwise writes the merged record (given fields replace stored ones, metadata entries are
  // merged in, the content hash is recomputed, status active) if the stored revision equals
  // expected_revision (REVISION_CONFLICT otherwise), re-indexes its embedding and marks the
  // journal row applied. Kind is stored when given; agent and user are never rewritten.
  [[nodiscard]] Result<void> update(UpdateRequest request);

  // Tombstones the record in the scope (an id matching nothing succeeds); with an operation
  // id writes an applied "delete" journal row (a repeated one fails and rolls back). Hides the
  // id from vector search unless it names a live record of another scope.
  [[nodiscard]] Result<void> forget(const MemoryScope& scope, std::string_view id,
                                    std::optional<std::string_view> operation_id = std::nullopt);
  // forget for every id, in one transaction, without journal rows. Empty: nothing touched.
  [[nodiscard]] Result<void> forget_batch(const MemoryScope& scope,
                                          std::span<const std::string> ids);

  // The record with `id` in the scope's tenant and namespace, whatever its status.
  [[nodiscard]] Result<std::optional<MemoryRecord>> get(const MemoryScope& scope,
                                                        std::string_view id);

  // The memories most relevant to `query`, best first, at most query.limit of them. Checks
  // limit, embedding length and mmr_lambda first (INVALID_INPUT / DIMENSION_MISMATCH, nothing
  // read). Candidates: k = 3 · min(limit, max_recall_limit) nearest vectors of the query's
  // tenant and namespace only, and with a query text up to k full-text matches; fused by
  // reciprocal rank, each read and kept when recall_admits it at one `now` for the whole call
  // (agent and user narrow when the query gives them), scored by default_v1_scoring; then
  // sorted by score (NaN last) or, with mmr_lambda, selected by MMR. Index and database errors
  // end the call. Writes nothing.
  [[nodiscard]] Result<std::vector<RecallResult>> recall(const RecallQuery& query);

  // The context block of `query`'s recall (render_context). max_tokens 0 fails with
  // INVALID_INPUT "max_tokens must be greater than 0" before anything else; recall errors are
  // returned unchanged.
  [[nodiscard]] Result<std::string> format_context(const RecallQuery& query,
                                                   const ContextOptions& options);

  // Rebuilds the vector index from the database's active and pending records. Writes made
  // while it runs stay in the index.
  [[nodiscard]] Result<void> rebuild_index();

  // Counts from the database (its errors returned), the sizes of "memory.db" and
  // "memory.db-wal" in the store directory (0 for one that cannot be read), and whether the
  // index holds every vector it was given since its last rebuild. Changes nothing.
  [[nodiscard]] Result<StoreHealth> health();
  // Copies the store into the directory `target` while it stays in use: creates it with its
  // parents when missing (IO_ERROR "Failed to create backup target directory: ..."), refuses
  // the store's own directory (INVALID_INPUT), removes an old "memory.db" there (IO_ERROR
  // "Failed to clear target db file: ..."), writes a consistent copy of the database by
  // VACUUM INTO, then the index's segment backup. The copy holds every write that returned
  // before the call began.
  [[nodiscard]] Result<void> backup(const std::filesystem::path& target);
  // 0: returns 0 and touches nothing. Otherwise deletes up to `batch_size` rows that are
  // deleted or expired now (whatever their status) and, when any went, rebuilds the index.
  // Returns the number of rows deleted; a failed rebuild is returned with the rows gone.
  [[nodiscard]] Result<std::uint64_t> vacuum_tombstones(std::uint64_t batch_size);

  [[nodiscard]] const MemoryConfig& config() const { return config_; }
  [[nodiscard]] const std::shared_ptr<MemoryRepository>& repository() const {
    return repository_;
  }
  [[nodiscard]] const std::shared_ptr<VectorIndex>& index() const { return index_; }

 private:
  // A record for `request`, pending, with a new id and the given creation time.
  [[nodiscard]] Result<MemoryRecord> new_record(RememberRequest&& request,
                                                std::int64_t created_at_ms) const;
  // Whether forgetting `id` in `scope` may hide it from vector search: not when the id names
  // a live record of another scope.
  [[nodiscard]] Result<bool> may_hide(const MemoryScope& scope, std::string_view id);

  const MemoryConfig config_;
  const std::shared_ptr<MemoryRepository> repository_;
  const std::shared_ptr<VectorIndex> index_;
};

}  // namespace quarn::ltm
