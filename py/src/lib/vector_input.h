// VectorInput: one vector argument, either a read-only view into a float32 NumPy array (the
// array stays referenced while the view lives, so it cannot be resized or freed) or an owned
// list of floats. Searches read the view in place; writes copy it.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>
#include <vector>

#include "py/src/lib/py_ref.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

class VectorInput {
 public:
  [[nodiscard]] static VectorInput owned(std::vector<float> values);
  // `count` float32 values at `data`, inside `array`'s buffer, which must be contiguous.
  [[nodiscard]] static VectorInput array_view(PyRef array, const float* data, std::size_t count);

  // The values. For a view, the array is checked to still be the contiguous buffer seen when it
  // was read; otherwise ValueError "failed to access contiguous numpy slice: <reason>".
  // The span is valid while this object lives; the caller never writes through it.
  [[nodiscard]] PyResult<std::span<const float>> values() const;
  // The values as an owned list (a copy for a view).
  [[nodiscard]] PyResult<std::vector<float>> to_owned() &&;

 private:
  VectorInput() = default;

  PyRef array_;                 // set for a view
  std::span<const float> view_;
  std::vector<float> owned_;
};

}  // namespace quarn::py
