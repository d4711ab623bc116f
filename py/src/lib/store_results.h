// Writers of the store's results into Python objects: the dict of one record as get returns
// it, and the health report.
#pragma once

#include <Python.h>

#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/store_health.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// A new dict with exactly the keys "id", "tenant_id", "namespace", "content", "importance",
// "revision", "created_at_ms", "updated_at_ms", "expires_at_ms" (None when absent), in that
// order.
[[nodiscard]] PyResult<PyRef> write_record(const ltm::MemoryRecord& record);

// A new dict with exactly the keys "is_healthy", "total_active_records",
// "total_tombstoned_records", "pending_operations_count", "index_rebuild_required",
// "db_size_bytes", "wal_size_bytes", in that order.
[[nodiscard]] PyResult<PyRef> write_health(const ltm::StoreHealth& health);

}  // namespace quarn::py
