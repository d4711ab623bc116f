// MemoryStore's maintenance methods, which act on the whole store and take no scope.
#pragma once

#include "py/src/lib/bound_args.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// rebuild_index() -> None: the vector index rebuilt from the active records.
[[nodiscard]] PyResult<PyRef> store_rebuild_index(MemoryStoreObject& self, const BoundArgs& args);

}  // namespace quarn::py
