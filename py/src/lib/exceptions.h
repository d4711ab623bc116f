// The one place where failures become Python exceptions: store and engine errors are
// ValueError with their display text, binding checks are TypeError/ValueError with fixed texts,
// and internal failures (broken invariants, stray C++ exceptions) are PanicException.
#pragma once

#include <Python.h>

#include <expected>
#include <string_view>

#include "ltm/src/lib/error.h"
#include "py/src/lib/py_result.h"
#include "vec/src/concurrent/index_error.h"

namespace quarn::py {

// Each sets the exception and returns raised(), so callers write `return raise_error(e);`.
std::unexpected<PyRaised> raise_error(const ltm::MemoryError& error);  // ValueError, display()
std::unexpected<PyRaised> raise_error(const vec::IndexError& error);   // ValueError, to_string()
std::unexpected<PyRaised> raise_error(const vec::WalError& error);     // ValueError, to_string()
std::unexpected<PyRaised> raise_type_error(std::string_view message);
std::unexpected<PyRaised> raise_value_error(std::string_view message);
// PanicException (a BaseException subclass, created on first use) with `message`. If even
// that fails the process aborts: an internal failure must never pass as an ordinary result.
std::unexpected<PyRaised> raise_panic(std::string_view message);

// The PanicException type (borrowed), created on first use; nullptr with an exception set
// when it cannot be created.
PyObject* panic_exception_type();

}  // namespace quarn::py
