// Metadata and filter readers; see metadata_readers.h.
#include "py/src/lib/metadata_readers.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "py/src/lib/dict_items.h"
#include "py/src/lib/exceptions.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/scalar_readers.h"

namespace quarn::py {
namespace {

// One try of a reader in a chain of alternatives: a failure clears its exception so the next
// alternative can run, except an internal failure, which must reach the caller.
template <typename T>
PyResult<std::optional<T>> attempt(PyResult<T> result) {
  // Success: the value is passed on wrapped in an optional.
  if (result) return std::optional<T>(std::move(*result));
  // Only the panic type is treated as an internal failure; when it is null, every failure is
  // cleared.
  PyObject* panic = panic_exception_type();
  if (panic != nullptr && PyErr_ExceptionMatches(panic)) return raised();
  // With the exception cleared, the empty optional means "try the next reader".
  PyErr_Clear();
  return std::optional<T>();
}

// Order matters: bool first, since read_i64 would take True as 1; int before float, since read_f64
// also accepts ints. Example: 2**70 overflows read_i64, that OverflowError is cleared, and
// read_f64 yields the float 1.180591620717411e21.
PyResult<ltm::MetadataValue> read_metadata_value(PyObject* value) {
  PyResult<std::optional<bool>> boolean = attempt(read_bool(value));
  if (!boolean) return raised();
  if (*boolean) return ltm::MetadataValue(**boolean);

  PyResult<std::optional<std::int64_t>> integer = attempt(read_i64(value));
  if (!integer) return raised();
  if (*integer) return ltm::MetadataValue(**integer);

  PyResult<std::optional<double>> real = attempt(read_f64(value));
  if (!real) return raised();
  if (*real) {
    // inf and nan are rejected here, so a non-finite float never falls through to the str test.
    if (!std::isfinite(**real)) return raise_value_error("invalid float value in metadata");
    return ltm::MetadataValue(**real);
  }

  // A str whose read_text fails (lone surrogates) has that error cleared and ends in the generic
  // TypeError below.
  if (is_str(value)) {
    PyResult<std::optional<std::string>> text = attempt(read_text(value));
    if (!text) return raised();
    if (*text) return ltm::MetadataValue(std::move(**text));
  }
  return raise_type_error("metadata values must be strings, ints, floats, or bools");
}

constexpr const char* kBadFilterValue = "filter values must be a string or a list of strings";

PyResult<vec::IndexFilter> read_filter_node(std::string key, PyObject* value) {
  // Tested before the sequence check because a str is itself a sequence and would otherwise become
  // a membership of its characters.
  if (is_str(value)) {
    PyResult<std::string> text = read_text(value);
    if (!text) return raised();
    return vec::IndexFilter{vec::FilterEq{std::move(key), std::move(*text)}};
  }
  // Any other sequence is accepted, a list or a tuple; an empty one yields a membership with no
  // values.
  if (!PySequence_Check(value)) return raise_type_error(kBadFilterValue);
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return raised();
  std::vector<std::string> values;
  // PyIter_Next returns null both at the end and on error; the check after the loop tells the two
  // apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    // The first non-str element stops the whole read with the fixed message.
    if (!is_str(item.get())) return raise_type_error(kBadFilterValue);
    PyResult<std::string> text = read_text(item.get());
    if (!text) return raised();
    values.push_back(std::move(*text));
  }
  if (PyErr_Occurred()) return raised();
  return vec::IndexFilter{vec::FilterIn{std::move(key), std::move(values)}};
}

}  // namespace

// insert_or_assign keeps the last value stored under a name.
PyResult<ltm::MetadataMap> read_metadata(PyObject* dict) {
  ltm::MetadataMap map;
  // A failing item returns raised() from the callback; a failed walk makes the whole read fail,
  // with no partial map returned.
  PyResult<void> walked = for_each_item(dict, [&](PyObject* key, PyObject* value) -> PyResult<void> {
    PyResult<std::string> name = read_text(key);
    if (!name) return raised();
    PyResult<ltm::MetadataValue> converted = read_metadata_value(value);
    if (!converted) return raised();
    map.insert_or_assign(std::move(*name), std::move(*converted));
    return {};
  });
  if (!walked) return raised();
  return map;
}

// Values must themselves be str; unlike store metadata, no number is turned into text.
PyResult<vec::IndexMetadata> read_index_metadata(PyObject* dict) {
  vec::IndexMetadata pairs;
  PyResult<void> walked = for_each_item(dict, [&](PyObject* key, PyObject* value) -> PyResult<void> {
    PyResult<std::string> name = read_text(key);
    if (!name) return raised();
    PyResult<std::string> text = read_text(value);
    if (!text) return raised();
    pairs.emplace_back(std::move(*name), std::move(*text));
    return {};
  });
  if (!walked) return raised();
  return pairs;
}

PyResult<std::optional<vec::IndexFilter>> read_index_filter(PyObject* dict) {
  std::vector<vec::IndexFilter> nodes;
  PyResult<void> walked = for_each_item(dict, [&](PyObject* key, PyObject* value) -> PyResult<void> {
    PyResult<std::string> name = read_text(key);
    if (!name) return raised();
    PyResult<vec::IndexFilter> node = read_filter_node(std::move(*name), value);
    if (!node) return raised();
    nodes.push_back(std::move(*node));
    return {};
  });
  if (!walked) return raised();
  // An empty dict means no filter at all rather than an empty conjunction.
  if (nodes.empty()) return std::optional<vec::IndexFilter>();
  if (nodes.size() == 1) return std::optional<vec::IndexFilter>(std::move(nodes.front()));
  // Example: {"a": "x", "b": ["y", "z"]} gives FilterAnd of FilterEq(a, x) then FilterIn(b, [y,
  // z]).
  return std::optional<vec::IndexFilter>(vec::IndexFilter{vec::FilterAnd{std::move(nodes)}});
}

}  // namespace quarn::py
