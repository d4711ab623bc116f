// MemoryStore's query methods: recall, which returns (id, content, score) tuples, and
// format_context, which returns the recalled memories rendered as one block of prompt text.
#pragma once

#include "py/src/lib/bound_args.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// recall(...) -> list[tuple[str, str, float]], best first. Explanations the store computes
// are not returned: include_explanations changes only the store's work.
[[nodiscard]] PyResult<PyRef> store_recall(MemoryStoreObject& self, const BoundArgs& args);
// format_context(...) -> str. The recall inside uses `limit`, no explanations and MMR at 0.5.
[[nodiscard]] PyResult<PyRef> store_format_context(MemoryStoreObject& self,
                                                   const BoundArgs& args);

}  // namespace quarn::py
