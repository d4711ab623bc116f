// The Python class MemoryStore: a handle to an opened memory store. It has no constructor;
// instances come only from MemoryStore.open. Each call takes its own reference to the store, so
// the store outlives any call in progress even when the Python object is dropped meanwhile.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::ltm {
class MemoryStore;
}

namespace quarn::py {

struct MemoryStoreObject {
  PyObject_HEAD
  std::shared_ptr<ltm::MemoryStore> store;  // never null in a live instance
  std::atomic<std::uint64_t> borrows;       // calls in progress

  static constexpr const char* kClassName = "MemoryStore";
  // The class; valid once create_type() has succeeded.
  static PyTypeObject* type();
  // Creates the class "builtins.MemoryStore" (once per process); returns a new reference.
  [[nodiscard]] static PyResult<PyRef> create_type();
  // A new instance holding `store`.
  [[nodiscard]] static PyResult<PyRef> wrap(std::shared_ptr<ltm::MemoryStore> store);
};

}  // namespace quarn::py
