// Readers of the dict-shaped arguments: store metadata (key to JSON scalar), Index metadata
// (text pairs) and the Index filter (equality, membership, conjunction). Callers have already
// checked that the argument is a dict.
#pragma once

#include <Python.h>

#include <optional>

#include "ltm/src/lib/metadata.h"
#include "py/src/lib/py_result.h"
#include "vec/src/concurrent/index_filter.h"

namespace quarn::py {

// Each value is tried as bool, then signed 64-bit int (so larger ints become floats), then
// float (non-finite: ValueError "invalid float value in metadata"), then str; anything else
// raises TypeError "metadata values must be strings, ints, floats, or bools". Keys must be
// str (generic TypeError).
[[nodiscard]] PyResult<ltm::MetadataMap> read_metadata(PyObject* dict);

// Key/value text pairs in the dict's order; a non-str key or value raises the generic
// TypeError.
[[nodiscard]] PyResult<vec::IndexMetadata> read_index_metadata(PyObject* dict);

// str value: equality; a non-str sequence of str: membership; anything else raises TypeError
// "filter values must be a string or a list of strings". No items: no filter; one: that node;
// more: their conjunction in the dict's order.
[[nodiscard]] PyResult<std::optional<vec::IndexFilter>> read_index_filter(PyObject* dict);

}  // namespace quarn::py
