// Store result writers; see store_results.h.
#include "py/src/lib/store_results.h"

#include "py/src/lib/result_writers.h"

namespace quarn::py {
namespace {

// Sets dict[key] = value, or fails when the value could not be written.
PyResult<void> set_item(PyObject* dict, const char* key, PyResult<PyRef> value) {
  if (!value) return raised();
  if (PyDict_SetItemString(dict, key, value->get()) < 0) return raised();
  return {};
}

}  // namespace

PyResult<PyRef> write_record(const ltm::MemoryRecord& record) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return raised();
  PyObject* d = dict.get();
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

}  // namespace quarn::py
