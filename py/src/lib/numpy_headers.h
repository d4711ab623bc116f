// Includes NumPy's C API headers the way every file of the module must: one table pointer shared
// by all files (defined in numpy_api.cc, the only file that sets QUARN_NUMPY_API_OWNER), filled
// lazily by ensure_numpy_api() instead of at module import.
#pragma once

#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL quarn_numpy_api_table
#ifndef QUARN_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>
