// The records argument of remember_batch: a sequence of dicts, each read key by key into a
// RememberRequest. Required keys are checked strictly; optional keys of the wrong type quietly
// fall back to their defaults, so a loosely built record still stores.
#pragma once

#include <Python.h>

#include <vector>

#include "ltm/src/lib/store_requests.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// `records` must be a sequence, not a str, of dicts (else TypeError "argument 'records': ...").
// Per record, in this order: "tenant_id", "namespace", "content" (required str; missing:
// ValueError "missing <key>", wrong type: TypeError), "embedding" (required; missing: ValueError
// "missing embedding", else read_vector's errors), "importance" (float, else 0.5), "agent_id",
// "user_id", "operation_id" (str, else absent), "expires_at_ms" (64-bit int, else absent),
// "kind" (str through parse_kind, else "fact"), "metadata" (a dict through read_metadata,
// whose errors are raised; anything else gives an empty map); then the scope is built (its
// failure raised as ValueError). Other keys are ignored. The first failing record ends the
// read; nothing has reached the store then.
[[nodiscard]] PyResult<std::vector<ltm::RememberRequest>> read_batch_records(PyObject* records);

}  // namespace quarn::py
