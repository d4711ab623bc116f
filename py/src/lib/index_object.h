// The Python class Index: an in-memory vector index (no log, no directory) with insert,
// insert_batch, search and len(). Calls from several threads may overlap; the engine work runs
// with the interpreter lock released.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"
#include "vec/src/concurrent/quarn_index.h"

namespace quarn::py {

struct IndexObject {
  PyObject_HEAD
  std::unique_ptr<vec::QuarnIndex> index;  // set by the constructor, never null afterwards
  std::atomic<std::uint64_t> borrows;      // calls in progress

  static constexpr const char* kClassName = "Index";
  // The class; valid once create_type() has succeeded.
  static PyTypeObject* type();
  // Creates the class "builtins.Index" (once per process) and returns a new reference to it.
  [[nodiscard]] static PyResult<PyRef> create_type();
};

}  // namespace quarn::py
