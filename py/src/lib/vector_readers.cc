// Vector and vector-batch readers; see vector_readers.h.
#include "py/src/lib/numpy_headers.h"
//
#include <cstring>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/numpy_api.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/scalar_readers.h"
#include "py/src/lib/vector_readers.h"

namespace quarn::py {
namespace {

// These messages are raised verbatim as ValueError (contiguity) or TypeError (wrong kind of
// object).
constexpr const char* kNotContiguous =
    "numpy array must be a contiguous 1D array with dtype=float32";
constexpr const char* kNotAVector =
    "vector must be a list of floats or a contiguous 1D numpy array with dtype=float32";
constexpr const char* kBatchNotContiguous = "2D numpy array must be C-contiguous float32";
constexpr const char* kNotABatch = "vectors must be a list of vectors or a 2D float32 numpy array";

// The array when `object` is a NumPy array of `ndim` dimensions whose dtype is equivalent to
// float32 (native byte order), else nullptr. Only called with the API table loaded.
PyArrayObject* float32_array(PyObject* object, int ndim) {
  if (!PyArray_Check(object)) return nullptr;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  // A rank mismatch returns nullptr, and the caller then treats the object as a non-array.
  if (PyArray_NDIM(array) != ndim) return nullptr;
  // PyArray_DescrFromType returns a new reference, so it is released right after the equivalence
  // test. PyArray_EquivTypes accepts any descriptor that NumPy considers equivalent to float32.
  PyArray_Descr* float32 = PyArray_DescrFromType(NPY_FLOAT32);
  const bool equivalent = PyArray_EquivTypes(PyArray_DESCR(array), float32) != 0;
  Py_DECREF(float32);
  return equivalent ? array : nullptr;
}

PyResult<PyArrayObject*> numpy_float32_array(PyObject* object, int ndim) {
  PyResult<bool> numpy = ensure_numpy_api();
  if (!numpy) return raised();
  // When ensure_numpy_api reports false, no object counts as an array, and every input takes the
  // sequence path.
  return *numpy ? float32_array(object, ndim) : nullptr;
}

PyResult<VectorInput> view_of(PyArrayObject* array) {
  const bool contiguous = PyArray_CHKFLAGS(array, NPY_ARRAY_C_CONTIGUOUS) ||
                          PyArray_CHKFLAGS(array, NPY_ARRAY_F_CONTIGUOUS);
  const auto* data = static_cast<const float*>(PyArray_DATA(array));
  // A strided view such as a[::2] is neither C- nor F-contiguous and raises ValueError here.
  if (!contiguous || data == nullptr) return raise_value_error(kNotContiguous);
  const auto count = static_cast<std::size_t>(PyArray_DIM(array, 0));
  // memcpy moves the bytes without float loads from a misaligned address, and the copy is returned
  // as owned data.
  if (!PyArray_CHKFLAGS(array, NPY_ARRAY_ALIGNED)) {
    // A misaligned buffer (e.g. from an offset into raw bytes) is copied rather than read as
    // floats in place.
    std::vector<float> copy(count);
    std::memcpy(copy.data(), data, count * sizeof(float));
    return VectorInput::owned(std::move(copy));
  }
  // The array is referenced by the VectorInput, so its buffer outlives the function and the view
  // stays valid.
  return VectorInput::array_view(PyRef::borrow(reinterpret_cast<PyObject*>(array)), data, count);
}

// Any error from the attribute lookup is cleared and treated as absence. read_vector uses this to
// reject array-like objects, such as a float64 NumPy array, with TypeError instead of reading them
// item by item.
bool has_array_interface(PyObject* object) {
  PyRef attribute = PyRef::steal(PyObject_GetAttrString(object, "__array_interface__"));
  if (!attribute) PyErr_Clear();
  return static_cast<bool>(attribute);
}

// Size hint for a sequence; 0 when it has none.
std::size_t length_hint(PyObject* sequence) {
  // A failed size query is cleared, because the length only sizes reserve and is never used as a
  // limit.
  Py_ssize_t size = PySequence_Size(sequence);
  if (size < 0) {
    PyErr_Clear();
    return 0;
  }
  return static_cast<std::size_t>(size);
}

PyResult<std::vector<float>> read_float_sequence(PyObject* sequence) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(sequence));
  if (!iterator) return raised();
  std::vector<float> values;
  values.reserve(length_hint(sequence));
  // PyIter_Next returns null both at the end and on error. The PyErr_Occurred test after the loop
  // tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // The first item that read_f32 rejects ends the read, and its exception is left set for the
    // caller.
    PyResult<float> value = read_f32(item.get());
    if (!value) return raised();
    values.push_back(*value);
  }
  if (PyErr_Occurred()) return raised();
  return values;
}

PyResult<std::vector<std::vector<float>>> rows_of(PyArrayObject* array) {
  const auto rows = static_cast<std::size_t>(PyArray_DIM(array, 0));
  const auto columns = static_cast<std::size_t>(PyArray_DIM(array, 1));
  const npy_intp row_stride = PyArray_STRIDE(array, 0);
  const npy_intp column_stride = PyArray_STRIDE(array, 1);
  const auto* data = static_cast<const char*>(PyArray_DATA(array));
  std::vector<std::vector<float>> batch;
  // An empty batch returns before the stride checks, so a (0, n) array of any layout is accepted.
  if (rows == 0) return batch;
  // Columns must be packed, but rows may have any stride. A (3, 4) C-order array has a column
  // stride of 4 bytes and passes, while its transpose has a column stride of 12 bytes and fails.
  if ((columns >= 2 && column_stride != static_cast<npy_intp>(sizeof(float))) ||
      (columns > 0 && data == nullptr)) {
    return raise_value_error(kBatchNotContiguous);
  }
  batch.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<float> row(columns);
    if (columns > 0) {
      // Each row starts r row strides past the array data and is copied with memcpy, so alignment
      // is not required.
      std::memcpy(row.data(), data + static_cast<npy_intp>(r) * row_stride,
                  columns * sizeof(float));
    }
    batch.push_back(std::move(row));
  }
  return batch;
}

}  // namespace

PyResult<VectorInput> read_vector(PyObject* object) {
  PyResult<PyArrayObject*> array = numpy_float32_array(object, 1);
  if (!array) return raised();
  if (*array != nullptr) return view_of(*array);
  // Strings, non-sequences and array-like objects that failed the float32 test are all rejected
  // before any iteration begins.
  if (has_array_interface(object) || is_str(object) || !PySequence_Check(object)) {
    return raise_type_error(kNotAVector);
  }
  PyResult<std::vector<float>> values = read_float_sequence(object);
  if (!values) {
    // Any reading error is replaced by one uniform TypeError: [1.0, "x"] raises kNotAVector, not
    // read_f32's own message.
    PyErr_Clear();
    return raise_type_error(kNotAVector);
  }
  return VectorInput::owned(std::move(*values));
}

PyResult<std::vector<std::vector<float>>> read_vector_batch(PyObject* object) {
  PyResult<PyArrayObject*> array = numpy_float32_array(object, 2);
  if (!array) return raised();
  if (*array != nullptr) return rows_of(*array);
  // There is no __array_interface__ test here. An array of the wrong type or rank that is still a
  // sequence is read row by row through read_vector.
  if (is_str(object) || !PySequence_Check(object)) return raise_type_error(kNotABatch);

  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return raised();
  std::vector<std::vector<float>> batch;
  batch.reserve(length_hint(object));
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    PyResult<VectorInput> vector = read_vector(item.get());
    // Each row's error from read_vector propagates unchanged rather than being turned into
    // kNotABatch. A float32 array row is checked by to_owned and then copied.
    if (!vector) return raised();
    PyResult<std::vector<float>> owned = std::move(*vector).to_owned();
    if (!owned) return raised();
    batch.push_back(std::move(*owned));
  }
  // This separates an iteration error from the normal end of the loop, as it does in
  // read_float_sequence.
  if (PyErr_Occurred()) return raised();
  return batch;
}

}  // namespace quarn::py
