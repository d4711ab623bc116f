// Bodies of the maintenance methods; see store_maintenance_methods.h.
#include "py/src/lib/store_maintenance_methods.h"

#include "py/src/lib/exceptions.h"
#include "py/src/lib/result_writers.h"
#include "py/src/lib/store_call.h"

namespace quarn::py {

PyResult<PyRef> store_rebuild_index(MemoryStoreObject& self, const BoundArgs& /*args*/) {
  auto rebuilt = run_store(self, [](ltm::MemoryStore& store) { return store.rebuild_index(); });
  if (!rebuilt) return raise_error(rebuilt.error());
  return write_none();
}

}  // namespace quarn::py
