// Scalar argument readers; see scalar_readers.h.
#include "py/src/lib/scalar_readers.h"

#include "py/src/lib/exceptions.h"
#include "py/src/lib/numpy_api.h"
#include "py/src/lib/py_ref.h"

namespace quarn::py {

// Builtin types have bare names ("int"); extension types often have dotted ones ("numpy.ndarray").
std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

std::unexpected<PyRaised> raise_type_mismatch(PyObject* object, std::string_view expected) {
  std::string message = "'" + type_name(object) + "' object cannot be converted to '";
  message += expected;
  message += "'";
  return raise_type_error(message);
}

std::unexpected<PyRaised> name_argument_error(std::string_view name) {
  // Only a TypeError is rewritten; any other pending exception passes through untouched.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return raised();
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalising makes value an exception instance, so that str(value) yields its message.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type);
  PyRef owned_value = PyRef::steal(value);
  PyRef owned_traceback = PyRef::steal(traceback);
  PyRef text = PyRef::steal(value != nullptr ? PyObject_Str(value) : nullptr);
  if (!text) return raised();
  const std::string prefix = "argument '" + std::string(name) + "': ";
  // Example: for name "tags", "'int' object cannot be converted to 'str'" becomes "argument
  // 'tags': 'int' object cannot be converted to 'str'".
  PyRef named = PyRef::steal(PyUnicode_FromFormat("%s%U", prefix.c_str(), text.get()));
  if (!named) return raised();
  PyErr_SetObject(PyExc_TypeError, named.get());
  return raised();
}

PyResult<std::string> read_text(PyObject* object) {
  if (!is_str(object)) return raise_type_mismatch(object, "str");
  Py_ssize_t size = 0;
  // The buffer belongs to the str object, so it is copied into a std::string before returning.
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return raised();
  return std::string(data, static_cast<std::size_t>(size));
}

PyResult<std::int64_t> read_i64(PyObject* object) {
  long long value = PyLong_AsLongLong(object);  // uses __index__ for non-int objects
  // -1 is both a valid result and the error marker, so PyErr_Occurred decides which it is.
  if (value == -1 && PyErr_Occurred()) return raised();
  return static_cast<std::int64_t>(value);
}

PyResult<std::uint64_t> read_u64(PyObject* object) {
  // Converting through __index__ first lets non-int objects in; a negative value such as -1 then
  // raises OverflowError.
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return raised();
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The largest value, 2**64-1, equals the error marker, hence the PyErr_Occurred test.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
  return static_cast<std::uint64_t>(value);
}

PyResult<double> read_f64(PyObject* object) {
  // A str is refused here, not parsed, so "1.5" fails with TypeError.
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return raised();
  return value;
}

PyResult<float> read_f32(PyObject* object) {
  PyResult<double> value = read_f64(object);
  if (!value) return raised();
  // Values beyond float range become infinities; finer precision is rounded to 24 bits.
  return static_cast<float>(*value);
}

PyResult<bool> read_bool(PyObject* object) {
  // Identity tests on the singletons; 1 and 0 are not bools and end in the mismatch error.
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // False whenever NumPy is not imported in this process, so plain bools need no NumPy.
  PyResult<bool> numpy_bool = is_numpy_bool(object);
  if (!numpy_bool) return raised();
  if (*numpy_bool) {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return raised();
    return truth == 1;
  }
  return raise_type_mismatch(object, "bool");
}

}  // namespace quarn::py
