// Loading of NumPy's API table; see numpy_api.h. This is the one file that owns the table.
#define QUARN_NUMPY_API_OWNER
#include "py/src/lib/numpy_headers.h"
//
#include "py/src/lib/exceptions.h"
#include "py/src/lib/numpy_api.h"
#include "py/src/lib/py_ref.h"

namespace quarn::py {
namespace {

// Whether sys.modules holds a real "numpy" module (an entry of None means imports of it fail).
PyResult<bool> numpy_imported() {
  PyRef name = PyRef::steal(PyUnicode_FromString("numpy"));
  if (!name) return raised();
  PyRef numpy = PyRef::steal(PyImport_GetModule(name.get()));
  if (!numpy) {
    if (PyErr_Occurred()) return raised();
    return false;
  }
  return PyModule_Check(numpy.get()) != 0;
}

}  // namespace

PyResult<bool> ensure_numpy_api() {
  // Only touched with the interpreter lock held; once set the table is kept for the process.
  static bool loaded = false;
  if (loaded) return true;
  PyResult<bool> imported = numpy_imported();
  if (!imported || !*imported) return imported;
  // NumPy's own loader finds the capsule under numpy._core (2.x) or numpy.core (1.x) and checks
  // that the running NumPy can serve the headers we were built with.
  if (_import_array() < 0) {
    PyErr_Clear();
    return raise_panic("Failed to access NumPy array API capsule");
  }
  loaded = true;
  return true;
}

PyResult<bool> is_numpy_bool(PyObject* object) {
  PyResult<bool> numpy = ensure_numpy_api();
  if (!numpy || !*numpy) return numpy;
  return PyObject_TypeCheck(object, &PyBoolArrType_Type) != 0;
}

}  // namespace quarn::py
