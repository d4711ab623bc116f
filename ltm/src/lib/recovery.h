// Crash recovery, run by every open before the store is handed out. The database is the
// source of truth: recovery finishes the writes an earlier process left half done, then
// rebuilds the vector index from the database.
#pragma once

#include <cstdint>

#include "ltm/src/index_adapter/vector_index.h"
#include "ltm/src/lib/error.h"
#include "ltm/src/repository/memory_repository.h"

namespace quarn::ltm {

// 1. Pending journal rows, oldest first:
//    "delete": tombstone the id in the index, mark the row applied.
//    "remember"/"update": read the record by id. No record (purged): skip, the row stays
//    pending. Pending or active: insert its embedding into the index (errors returned, so a
//    wrong-length embedding fails with DIMENSION_MISMATCH), set a pending one active. Deleted
//    or expired: nothing indexed. Then mark the row applied.
//    Any other kind text (exact, case-sensitive): skip, the row stays pending.
// 2. Records still pending that no pending journal row names (a remember without operation id
//    that stopped before its last step) are set active when their embedding has `dims` values;
//    others stay pending, as they could never be indexed.
// 3. Rebuild the index from the active and pending records.
// Returns the number of journal rows completed. Rows completed before a failure stay completed.
[[nodiscard]] Result<std::uint64_t> recover(MemoryRepository& repository, VectorIndex& index,
                                            std::uint64_t dims);

// The index rebuild from the database that recovery ends with; also the store's rebuild.
[[nodiscard]] Result<void> rebuild_index_from(MemoryRepository& repository, VectorIndex& index);

}  // namespace quarn::ltm
