// for_each_item: a walk over a dict that never reads it half-way. Reading a value may run
// Python code (__index__, __float__) that edits the dict; the walk then stops with an internal
// failure instead of silently skipping or repeating items.
#pragma once

#include <Python.h>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// Calls `visit(key, value)` (returning PyResult<void>) for each item in iteration order, with
// both objects kept alive during the visit. The first failing visit ends the walk. A change
// of the dict's size during the walk raises PanicException.
template <typename Visit>
PyResult<void> for_each_item(PyObject* dict, Visit&& visit) {
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t position = 0;
  Py_ssize_t seen = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    if (PyDict_Size(dict) != size) return raise_panic("dictionary changed size during iteration");
    if (!PyDict_Next(dict, &position, &key, &value)) break;
    ++seen;
    PyRef held_key = PyRef::borrow(key);
    PyRef held_value = PyRef::borrow(value);
    PyResult<void> visited = visit(held_key.get(), held_value.get());
    if (!visited) return visited;
  }
  if (seen != size) return raise_panic("dictionary changed during iteration");
  return {};
}

}  // namespace quarn::py
