// Bodies of the maintenance methods; see store_maintenance_methods.h.
#include "py/src/lib/store_maintenance_methods.h"

#include <filesystem>
#include <string>

#include "py/src/lib/result_writers.h"
#include "py/src/lib/store_call.h"
#include "py/src/lib/store_results.h"

namespace quarn::py {

// health takes no arguments. The store's report goes through write_health, so if any key fails to
// insert, an exception is raised instead of a partial dict being returned.
PyResult<PyRef> store_health(MemoryStoreObject& self, const BoundArgs& /*args*/) {
  return call_store(self, [](ltm::MemoryStore& store) { return store.health(); }, write_health);
}

PyResult<PyRef> store_backup(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(target, args.text(0));
  const std::filesystem::path path(*target);  // used as given
  // The lambda can capture path by reference because run_store finishes the work before
  // store_backup returns. The store's Result<void> becomes None, or is raised through raise_error.
  return call_store(self, [&](ltm::MemoryStore& store) { return store.backup(path); });
}

PyResult<PyRef> store_vacuum_tombstones(MemoryStoreObject& self, const BoundArgs& args) {
  // batch_size is position 0 of kVacuumParams, where it defaults to 100. The count the store
  // returns is written back as a Python int by write_u64.
  QUARN_PY_TRY(batch_size, args.u64(0));
  return call_store(
      self, [&](ltm::MemoryStore& store) { return store.vacuum_tombstones(*batch_size); },
      write_u64);
}

PyResult<PyRef> store_rebuild_index(MemoryStoreObject& self, const BoundArgs& /*args*/) {
  return call_store(self, [](ltm::MemoryStore& store) { return store.rebuild_index(); });
}

}  // namespace quarn::py
