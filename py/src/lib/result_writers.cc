// Scalar result writers; see result_writers.h.
#include "py/src/lib/result_writers.h"

namespace quarn::py {

PyResult<PyRef> write_text(std::string_view text) {
  // "replace" turns invalid UTF-8 bytes into U+FFFD instead of failing, so in practice only an
  // allocation failure reaches raised().
  PyRef object = PyRef::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!object) return raised();
  return object;
}

PyResult<PyRef> write_i64(std::int64_t value) {
  // Every int64 fits a Python int, so allocation is the only way this can fail.
  PyRef object = PyRef::steal(PyLong_FromLongLong(value));
  if (!object) return raised();
  return object;
}

PyResult<PyRef> write_u64(std::uint64_t value) {
  PyRef object = PyRef::steal(PyLong_FromUnsignedLongLong(value));
  if (!object) return raised();
  return object;
}

PyResult<PyRef> write_f32(float value) {
  // Every float is exactly representable as a double, so the widening loses nothing.
  PyRef object = PyRef::steal(PyFloat_FromDouble(static_cast<double>(value)));
  if (!object) return raised();
  return object;
}

// True and False are shared singletons; borrow adds the reference that the caller will own.
PyResult<PyRef> write_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyResult<PyRef> write_none() { return PyRef::borrow(Py_None); }

}  // namespace quarn::py
