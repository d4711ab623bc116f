// PyResult<T>: a value, or the fact that a Python exception has been set and must reach the
// caller unchanged. The binding's readers and writers return these instead of raw -1/NULL codes.
#pragma once

#include <expected>

namespace quarn::py {

// Marker: an exception is set in the interpreter (PyErr_Occurred() is true).
struct PyRaised {};

template <typename T>
using PyResult = std::expected<T, PyRaised>;

// `return raised();` from any PyResult-returning function once the exception is set.
[[nodiscard]] inline std::unexpected<PyRaised> raised() noexcept {
  return std::unexpected(PyRaised{});
}

}  // namespace quarn::py

// Binds `var` to the value of `expr` (a PyResult) and returns raised() from the enclosing
// function when it failed. Keeps method bodies a plain list of "read this, then this" lines.
#define QUARN_PY_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return ::quarn::py::raised()
