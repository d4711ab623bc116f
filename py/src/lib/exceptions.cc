// Failure-to-exception mapping of the binding; see exceptions.h.
#include "py/src/lib/exceptions.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarn::py {
namespace {

std::unexpected<PyRaised> raise_with(PyObject* type, std::string_view message) {
  // "replace": a message carrying stray bytes (say, from a path) still reaches the caller.
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return raised();  // out of memory, already set
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return raised();
}

}  // namespace

std::unexpected<PyRaised> raise_error(const ltm::MemoryError& error) {
  return raise_with(PyExc_ValueError, error.display());
}

std::unexpected<PyRaised> raise_error(const vec::IndexError& error) {
  return raise_with(PyExc_ValueError, error.to_string());
}

std::unexpected<PyRaised> raise_error(const vec::WalError& error) {
  return raise_with(PyExc_ValueError, error.to_string());
}

std::unexpected<PyRaised> raise_type_error(std::string_view message) {
  return raise_with(PyExc_TypeError, message);
}

std::unexpected<PyRaised> raise_value_error(std::string_view message) {
  return raise_with(PyExc_ValueError, message);
}

PyObject* panic_exception_type() {
  // Created once per process under the interpreter lock and kept for its life.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "quarn_runtime.PanicException",
        "Raised when quarn meets an internal failure (a broken invariant). It derives from "
        "BaseException so that ordinary `except Exception` handlers do not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

std::unexpected<PyRaised> raise_panic(std::string_view message) {
  PyObject* type = panic_exception_type();
  if (type == nullptr) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
  return raise_with(type, message);
}

}  // namespace quarn::py
