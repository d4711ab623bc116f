// Test support: an embedded interpreter of the Python the module is built for, with NumPy
// importable, plus helpers to evaluate expressions and read the pending exception.
#pragma once

#include <Python.h>

#include <string>
#include <utility>

#include "py/src/lib/py_ref.h"

namespace quarn::py::testing {

// Evaluates `expression` with `numpy as np` and `math` in scope; a new reference (null and an
// exception set on failure).
PyRef eval(const std::string& expression);

// Runs `statements` in the shared test namespace (definitions stay for later eval calls).
void run(const std::string& statements);

// The pending exception as ("TypeName", "message"), cleared; ("", "") when none is set.
std::pair<std::string, std::string> take_error();

}  // namespace quarn::py::testing
