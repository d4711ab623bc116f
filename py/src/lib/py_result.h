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
