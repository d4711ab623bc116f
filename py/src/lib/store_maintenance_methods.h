// MemoryStore's maintenance methods, which act on the whole store and take no scope: health,
// backup, vacuum_tombstones and rebuild_index.
#pragma once

#include "py/src/lib/bound_args.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// health() -> dict with "is_healthy", "total_active_records", "total_tombstoned_records",
// "pending_operations_count", "index_rebuild_required", "db_size_bytes", "wal_size_bytes", in
// that order.
[[nodiscard]] PyResult<PyRef> store_health(MemoryStoreObject& self, const BoundArgs& args);
// backup(target_path) -> None: a copy of the store in that directory (created when missing).
[[nodiscard]] PyResult<PyRef> store_backup(MemoryStoreObject& self, const BoundArgs& args);
// vacuum_tombstones(batch_size=100) -> int: the number of records removed.
[[nodiscard]] PyResult<PyRef> store_vacuum_tombstones(MemoryStoreObject& self,
                                                      const BoundArgs& args);
// rebuild_index() -> None: the vector index rebuilt from the active records.
[[nodiscard]] PyResult<PyRef> store_rebuild_index(MemoryStoreObject& self, const BoundArgs& args);

}  // namespace quarn::py
