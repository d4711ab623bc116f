// Vector arguments held as NumPy views or owned lists; see vector_input.h.
#include "py/src/lib/numpy_headers.h"
//
#include "py/src/lib/exceptions.h"
#include "py/src/lib/vector_input.h"

namespace quarn::py {

// array_ stays empty, and that is what values() and to_owned() test to choose the owned path.
VectorInput VectorInput::owned(std::vector<float> values) {
  VectorInput input;
  input.owned_ = std::move(values);
  return input;
}

// Keeping the array's reference in array_ keeps its buffer alive as long as view_ exists.
VectorInput VectorInput::array_view(PyRef array, const float* data, std::size_t count) {
  VectorInput input;
  input.array_ = std::move(array);
  input.view_ = std::span<const float>(data, count);
  return input;
}

PyResult<std::span<const float>> VectorInput::values() const {
  // For owned data the span covers owned_ and stays valid only until owned_ is moved out.
  if (!array_) return std::span<const float>(owned_);
  auto* array = reinterpret_cast<PyArrayObject*>(array_.get());
  // The flags are checked again on every call, because Python code may have changed the array
  // after it was read.
  if (!PyArray_CHKFLAGS(array, NPY_ARRAY_C_CONTIGUOUS) &&
      !PyArray_CHKFLAGS(array, NPY_ARRAY_F_CONTIGUOUS)) {
    return raise_value_error("failed to access contiguous numpy slice: the array is not contiguous");
  }
  // The data pointer, rank and length must all match what was captured. For example, resizing a
  // 4-element array to 8 fails the length comparison.
  if (PyArray_DATA(array) != static_cast<const void*>(view_.data()) || PyArray_NDIM(array) != 1 ||
      static_cast<std::size_t>(PyArray_DIM(array, 0)) != view_.size()) {
    return raise_value_error("failed to access contiguous numpy slice: the array was reshaped");
  }
  return view_;
}

// Rvalue-qualified: owned data is moved out without a copy, and a view is checked first, then
// copied element by element.
PyResult<std::vector<float>> VectorInput::to_owned() && {
  if (!array_) return std::move(owned_);
  PyResult<std::span<const float>> view = values();
  if (!view) return raised();
  return std::vector<float>(view->begin(), view->end());
}

}  // namespace quarn::py
