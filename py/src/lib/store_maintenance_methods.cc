// Bodies of the maintenance methods; see store_maintenance_methods.h.
#include "py/src/lib/store_maintenance_methods.h"

#include <filesystem>
#include <string>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/result_writers.h"
#include "py/src/lib/store_call.h"
#include "py/src/lib/store_results.h"

namespace quarn::py {

PyResult<PyRef> store_health(MemoryStoreObject& self, const BoundArgs& /*args*/) {
  auto health = run_store(self, [](ltm::MemoryStore& store) { return store.health(); });
  if (!health) return raise_error(health.error());
  return write_health(*health);
}

PyResult<PyRef> store_backup(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(target, args.text(0));
  const std::filesystem::path path(*target);  // used as given
  auto copied = run_store(self, [&](ltm::MemoryStore& store) { return store.backup(path); });
  if (!copied) return raise_error(copied.error());
  return write_none();
}

PyResult<PyRef> store_vacuum_tombstones(MemoryStoreObject& self, const BoundArgs& args) {
  QUARN_PY_TRY(batch_size, args.u64(0));
  auto removed = run_store(self, [&](ltm::MemoryStore& store) {
    return store.vacuum_tombstones(*batch_size);
  });
  if (!removed) return raise_error(removed.error());
  return write_u64(*removed);
}

PyResult<PyRef> store_rebuild_index(MemoryStoreObject& self, const BoundArgs& /*args*/) {
  auto rebuilt = run_store(self, [](ltm::MemoryStore& store) { return store.rebuild_index(); });
  if (!rebuilt) return raise_error(rebuilt.error());
  return write_none();
}

}  // namespace quarn::py
