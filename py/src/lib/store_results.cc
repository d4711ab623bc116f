// Store result writers; see store_results.h.
#include "py/src/lib/store_results.h"

#include "py/src/lib/result_writers.h"

namespace quarn::py {
namespace {

// Sets dict[key] = value, or fails when the value could not be written.
PyResult<void> set_item(PyObject* dict, const char* key, PyResult<PyRef> value) {
  // A failed writer has already set the Python error, so this only passes the failure on.
  // PyDict_SetItemString takes its own reference, and the value's PyRef releases ours when the
  // function returns.
  if (!value) return raised();
  if (PyDict_SetItemString(dict, key, value->get()) < 0) return raised();
  return {};
}

}  // namespace

PyResult<PyRef> write_record(const ltm::MemoryRecord& record) {
  // PyDict_New returns a new reference, so it is stolen. It is null only when allocation fails,
  // with the error already set.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return raised();
  PyObject* d = dict.get();
  // The || chain short-circuits: the first failing key stops it, later writers never run, and the
  // PyRef destructor drops the half-filled dict. Keys go in this order, so a Python dict iterates
  // them in this order.
  if (!set_item(d, "id", write_text(record.id)) ||
      !set_item(d, "tenant_id", write_text(record.scope.tenant_id)) ||
      !set_item(d, "namespace", write_text(record.scope.namespace_)) ||
      !set_item(d, "content", write_text(record.content)) ||
      !set_item(d, "importance", write_f32(record.importance)) ||
      !set_item(d, "revision", write_u64(record.revision)) ||
      !set_item(d, "created_at_ms", write_i64(record.created_at_ms)) ||
      !set_item(d, "updated_at_ms", write_i64(record.updated_at_ms)) ||
      !set_item(d, "expires_at_ms", write_optional(record.expires_at_ms, write_i64))) {
    return raised();
  }
  return dict;
}

// Same pattern as write_record: seven keys inserted in order, and a failure at any one drops the
// dict.
PyResult<PyRef> write_health(const ltm::StoreHealth& health) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return raised();
  PyObject* d = dict.get();
  if (!set_item(d, "is_healthy", write_bool(health.is_healthy)) ||
      !set_item(d, "total_active_records", write_u64(health.total_active_records)) ||
      !set_item(d, "total_tombstoned_records", write_u64(health.total_tombstoned_records)) ||
      !set_item(d, "pending_operations_count", write_u64(health.pending_operations_count)) ||
      !set_item(d, "index_rebuild_required", write_bool(health.index_rebuild_required)) ||
      !set_item(d, "db_size_bytes", write_u64(health.db_size_bytes)) ||
      !set_item(d, "wal_size_bytes", write_u64(health.wal_size_bytes))) {
    return raised();
  }
  return dict;
}

}  // namespace quarn::py
