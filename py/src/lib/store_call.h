// run_store: the one way a MemoryStore method reaches the store. The call takes its own
// reference to the store, so the store outlives the call even if the Python object is dropped
// meanwhile, and releases the interpreter lock for the store's work.
#pragma once

#include <memory>
#include <utility>

#include "ltm/src/lib/memory_store.h"
#include "py/src/lib/call_path.h"
#include "py/src/lib/memory_store_object.h"

namespace quarn::py {

// Runs `work(store)` without the interpreter lock and returns its result. `work` must touch no
// Python object: every input is already a native value.
template <typename Work>
auto run_store(MemoryStoreObject& self, Work&& work) {
  std::shared_ptr<ltm::MemoryStore> store = self.store;
  return without_gil([&] { return std::forward<Work>(work)(*store); });
}

}  // namespace quarn::py
