// MemoryStore.open and the methods that read one memory or change memories: get, remember,
// remember_batch, update, forget and forget_batch. Each reads its arguments in signature
// order, builds the scope, then runs one store operation without the interpreter lock.
#pragma once

#include "py/src/lib/bound_args.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// open(path, dimensions, embedding_model, max_recall_limit=100) -> MemoryStore. Validates the
// configuration and opens the store with the interpreter lock held.
[[nodiscard]] PyResult<PyRef> store_open(const BoundArgs& args);
// remember(...) -> str: the new memory's id.
[[nodiscard]] PyResult<PyRef> store_remember(MemoryStoreObject& self, const BoundArgs& args);
// remember_batch(records) -> list[str]: ids in record order; all stored or none.
[[nodiscard]] PyResult<PyRef> store_remember_batch(MemoryStoreObject& self,
                                                   const BoundArgs& args);
// get(tenant_id, namespace, id, agent_id=None, user_id=None) -> dict | None: None unless the
// record exists in the scope's tenant and namespace and is active.
[[nodiscard]] PyResult<PyRef> store_get(MemoryStoreObject& self, const BoundArgs& args);
// update(...) -> None.
[[nodiscard]] PyResult<PyRef> store_update(MemoryStoreObject& self, const BoundArgs& args);
// forget(tenant_id, namespace, id) -> None: the id is trimmed and must not be blank.
[[nodiscard]] PyResult<PyRef> store_forget(MemoryStoreObject& self, const BoundArgs& args);
// forget_batch(tenant_id, namespace, ids) -> None: ids passed unchanged, in order.
[[nodiscard]] PyResult<PyRef> store_forget_batch(MemoryStoreObject& self,
                                                 const BoundArgs& args);

}  // namespace quarn::py
