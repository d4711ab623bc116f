// Lazy access to NumPy's C API. The module never imports NumPy itself: an object can only be a
// NumPy array or scalar if NumPy is already imported, so the API table is loaded the first time
// it is needed with NumPy present, and the module works with plain lists when NumPy is absent.
#pragma once

#include <Python.h>

#include "py/src/lib/py_result.h"

namespace quarn::py {

// True once the API table is loaded (loading it now if NumPy is imported); false while NumPy
// is not imported in this process. A NumPy module whose table cannot be had raises
// PanicException "Failed to access NumPy array API capsule".
[[nodiscard]] PyResult<bool> ensure_numpy_api();

// True for numpy.bool_ scalars.
[[nodiscard]] PyResult<bool> is_numpy_bool(PyObject* object);

}  // namespace quarn::py
