// Writers of native results into new Python objects: scalars, optional values, lists and
// tuples. Each returns a new reference, or raised() when allocation fails.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

[[nodiscard]] PyResult<PyRef> write_text(std::string_view text);  // str (invalid UTF-8 replaced)
[[nodiscard]] PyResult<PyRef> write_i64(std::int64_t value);      // int
[[nodiscard]] PyResult<PyRef> write_u64(std::uint64_t value);     // int
[[nodiscard]] PyResult<PyRef> write_f32(float value);             // float, widened exactly
[[nodiscard]] PyResult<PyRef> write_bool(bool value);             // True / False
[[nodiscard]] PyResult<PyRef> write_none();                       // None

// None when absent, else `write(*value)`.
template <typename T, typename Write>
PyResult<PyRef> write_optional(const std::optional<T>& value, Write write) {
  return value ? write(*value) : write_none();
}

// A list of `write(item)` for each item, in order.
template <typename Range, typename Write>
PyResult<PyRef> write_list(const Range& items, Write write) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  if (!list) return raised();
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyResult<PyRef> element = write(item);
    if (!element) return raised();
    PyList_SET_ITEM(list.get(), i++, element->release());  // steals the element
  }
  return list;
}

// A tuple of already written elements; fails if any of them failed.
template <typename... Elements>
PyResult<PyRef> write_tuple(PyResult<Elements>... elements) {
  if ((!elements || ...)) return raised();
  PyRef tuple = PyRef::steal(PyTuple_New(sizeof...(Elements)));
  if (!tuple) return raised();
  Py_ssize_t i = 0;
  ((PyTuple_SET_ITEM(tuple.get(), i++, elements->release())), ...);  // steals each element
  return tuple;
}

}  // namespace quarn::py
