// run_store and call_store: the one way a MemoryStore method reaches the store. The call takes
// its own reference to the store, so the store outlives the call even if the Python object is
// dropped meanwhile, and releases the interpreter lock for the store's work; call_store also
// turns the store's answer into the method's Python answer.
#pragma once

#include <memory>
#include <utility>

#include "ltm/src/lib/memory_store.h"
#include "py/src/lib/call_path.h"
#include "py/src/lib/exceptions.h"
#include "py/src/lib/memory_store_object.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"
#include "py/src/lib/result_writers.h"

namespace quarn::py {

// Runs `work(store)` without the interpreter lock and returns its result. `work` must touch no
// Python object: every input is already a native value.
template <typename Work>
auto run_store(MemoryStoreObject& self, Work&& work) {
  std::shared_ptr<ltm::MemoryStore> store = self.store;
  return without_gil([&] { return std::forward<Work>(work)(*store); });
}

// run_store for work giving a value: the store's error raised (raise_error), else
// `write(value)`, called with the interpreter lock held again.
template <typename Work, typename Write>
PyResult<PyRef> call_store(MemoryStoreObject& self, Work&& work, Write&& write) {
  auto result = run_store(self, std::forward<Work>(work));
  if (!result) return raise_error(result.error());
  return std::forward<Write>(write)(*result);
}

// run_store for work giving no value: the store's error raised (raise_error), else None.
template <typename Work>
PyResult<PyRef> call_store(MemoryStoreObject& self, Work&& work) {
  const ltm::Result<void> result = run_store(self, std::forward<Work>(work));
  if (!result) return raise_error(result.error());
  return write_none();
}

}  // namespace quarn::py
