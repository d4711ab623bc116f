// Generic readers of scalar Python arguments into native values. A type mismatch raises
// TypeError without any argument name (the caller adds "argument '<name>': "); other failures,
// such as OverflowError for an out-of-range integer, pass through unchanged.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "py/src/lib/py_result.h"

namespace quarn::py {

// str and its subclasses (type flag test, no Python code runs).
[[nodiscard]] inline bool is_str(PyObject* object) { return PyUnicode_Check(object); }
// dict and its subclasses.
[[nodiscard]] inline bool is_dict(PyObject* object) { return PyDict_Check(object); }

// "int", "NoneType", "numpy.ndarray": the name of the object's type, for messages.
[[nodiscard]] std::string type_name(PyObject* object);
// Raises TypeError "'<type>' object cannot be converted to '<expected>'".
std::unexpected<PyRaised> raise_type_mismatch(PyObject* object, std::string_view expected);
// Turns a pending TypeError into TypeError "argument '<name>': <its message>"; any other
// pending exception is left as it is. Returns raised().
std::unexpected<PyRaised> name_argument_error(std::string_view name);

// UTF-8 of a str; a str holding lone surrogates raises UnicodeEncodeError.
[[nodiscard]] PyResult<std::string> read_text(PyObject* object);
// int or any object with __index__; out of range raises OverflowError.
[[nodiscard]] PyResult<std::int64_t> read_i64(PyObject* object);
// As read_i64; a negative or too large value raises OverflowError.
[[nodiscard]] PyResult<std::uint64_t> read_u64(PyObject* object);
// Anything float() accepts without parsing text: float, int, __float__, __index__.
[[nodiscard]] PyResult<double> read_f64(PyObject* object);
// read_f64 narrowed to 32 bits (out-of-range values become infinities).
[[nodiscard]] PyResult<float> read_f32(PyObject* object);
// True, False and NumPy booleans; ints (and everything else) are refused.
[[nodiscard]] PyResult<bool> read_bool(PyObject* object);

}  // namespace quarn::py
