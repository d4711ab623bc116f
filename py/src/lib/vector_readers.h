// Readers of vector arguments: one vector (a float32 NumPy array read in place, or a sequence
// of numbers) and batches of vectors (a 2-D float32 array or a sequence of vectors), with the
// fixed error messages callers match on.
#pragma once

#include <Python.h>

#include <vector>

#include "py/src/lib/py_result.h"
#include "py/src/lib/vector_input.h"

namespace quarn::py {

// A 1-D float32 array: a view of it (ValueError "numpy array must be a contiguous 1D array
// with dtype=float32" when it is not contiguous). Other array-likes, str, non-sequences and
// sequences holding a non-number: TypeError "vector must be a list of floats or a contiguous
// 1D numpy array with dtype=float32".
[[nodiscard]] PyResult<VectorInput> read_vector(PyObject* object);

// A 2-D float32 array: its rows copied; rows of two or more values must have adjacent values
// (ValueError "2D numpy array must be C-contiguous float32"). A sequence: each item by
// read_vector, whose errors pass unchanged. str and anything else: TypeError "vectors must be
// a list of vectors or a 2D float32 numpy array".
[[nodiscard]] PyResult<std::vector<std::vector<float>>> read_vector_batch(PyObject* object);

}  // namespace quarn::py
