// Reading remember_batch's records; see batch_records.h.
#include "py/src/lib/batch_records.h"

#include <optional>
#include <string>
#include <utility>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/metadata_readers.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/scalar_readers.h"
#include "py/src/lib/store_arguments.h"

namespace quarn::py {
namespace {

// The argument name attached to type errors raised by read_batch_records.
constexpr const char* kArgument = "records";

// The value under `key`, held, or an empty PyRef when the key is absent (or raised()).
PyResult<PyRef> lookup(PyObject* dict, const char* key) {
  PyRef key_object = PyRef::steal(PyUnicode_FromString(key));
  if (!key_object) return raised();
  // Returns a borrowed reference, or null both when the key is absent and on error. PyErr_Occurred
  // tells the two apart.
  PyObject* value = PyDict_GetItemWithError(dict, key_object.get());
  if (value == nullptr && PyErr_Occurred()) return raised();
  return PyRef::borrow(value);  // held: reading other keys may run code that edits the dict
}

// A required str; missing raises ValueError "missing <key>".
PyResult<std::string> required_text(PyObject* dict, const char* key) {
  PyResult<PyRef> value = lookup(dict, key);
  if (!value) return raised();
  // A key that is present but holds a non-str value fails inside read_text with that reader's
  // exception.
  if (!*value) return raise_value_error(std::string("missing ") + key);
  return read_text(value->get());
}

// The value under `key` read by `read` (returning PyResult<T>), or `fallback` when the key is
// absent or the read fails (its exception is cleared).
template <typename T, typename Read>
PyResult<T> lenient(PyObject* dict, const char* key, T fallback, Read read) {
  // Errors from the lookup itself still propagate; only a failed read falls back. For example,
  // importance "high" gives 0.5.
  PyResult<PyRef> value = lookup(dict, key);
  if (!value) return raised();
  if (!*value) return fallback;
  PyResult<T> read_value = read(value->get());
  if (!read_value) {
    // The exception must be cleared, or it would stay set while the function reports success.
    PyErr_Clear();
    return fallback;
  }
  return read_value;
}

// `read` (returning PyResult<T>) made to return PyResult<std::optional<T>>.
template <typename T, typename Read>
auto as_optional(Read read) {
  // The lambda captures read by value, so it outlives the call that built it. A failed read stays
  // raised, and lenient then turns it into its fallback.
  return [read](PyObject* object) -> PyResult<std::optional<T>> {
    PyResult<T> value = read(object);
    if (!value) return raised();
    return std::optional<T>(std::move(*value));
  };
}

// Required fields are read in this order: tenant_id, namespace, content, then embedding. The first
// one missing or unreadable raises and stops the record.
PyResult<ltm::RememberRequest> read_record(PyObject* dict) {
  PyResult<std::string> tenant = required_text(dict, "tenant_id");
  if (!tenant) return raised();
  PyResult<std::string> namespace_ = required_text(dict, "namespace");
  if (!namespace_) return raised();
  PyResult<std::string> content = required_text(dict, "content");
  if (!content) return raised();

  PyResult<PyRef> embedding_object = lookup(dict, "embedding");
  if (!embedding_object) return raised();
  if (!*embedding_object) return raise_value_error("missing embedding");
  // Unlike the optional fields below, a bad embedding raises rather than falling back.
  PyResult<std::vector<float>> embedding = read_owned_vector(embedding_object->get());
  if (!embedding) return raised();

  using OptionalText = std::optional<std::string>;
  const auto optional_text = as_optional<std::string>(read_text);
  // An unreadable or absent optional field takes its fallback: importance 0.5, kind "fact", and no
  // value for the ids and expiry.
  QUARN_PY_TRY(importance, lenient(dict, "importance", 0.5F, read_f32));
  QUARN_PY_TRY(agent, lenient(dict, "agent_id", OptionalText(), optional_text));
  QUARN_PY_TRY(user, lenient(dict, "user_id", OptionalText(), optional_text));
  QUARN_PY_TRY(operation, lenient(dict, "operation_id", OptionalText(), optional_text));
  QUARN_PY_TRY(expires, lenient(dict, "expires_at_ms", std::optional<std::int64_t>(),
                                as_optional<std::int64_t>(read_i64)));
  QUARN_PY_TRY(kind, lenient(dict, "kind", std::string("fact"), read_text));

  PyResult<PyRef> metadata_object = lookup(dict, "metadata");
  if (!metadata_object) return raised();
  ltm::MetadataMap metadata;
  // A metadata value that is not a dict is ignored and leaves the map empty. A dict whose contents
  // read_metadata rejects raises instead.
  if (*metadata_object && is_dict(metadata_object->get())) {
    PyResult<ltm::MetadataMap> read = read_metadata(metadata_object->get());
    if (!read) return raised();
    metadata = std::move(*read);
  }

  // The scope is built only after every field has been read, so read_scope sees the final agent
  // and user values.
  PyResult<ltm::MemoryScope> scope = read_scope(*tenant, *namespace_, *agent, *user);
  if (!scope) return raised();

  ltm::RememberRequest request;
  request.scope = std::move(*scope);
  request.content = std::move(*content);
  request.embedding = std::move(*embedding);
  request.kind = parse_kind(*kind);
  request.importance = *importance;
  request.operation_id = std::move(*operation);
  request.expires_at_ms = *expires;
  request.metadata = std::move(metadata);
  return request;
}

}  // namespace

PyResult<std::vector<ltm::RememberRequest>> read_batch_records(PyObject* records) {
  // A str is rejected explicitly because Python counts it as a sequence. Any other non-sequence
  // fails in the same way.
  if (is_str(records) || !PySequence_Check(records)) {
    raise_type_mismatch(records, "Sequence[dict]");
    return name_argument_error(kArgument);
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(records));
  if (!iterator) return raised();
  std::vector<ltm::RememberRequest> requests;
  // PyIter_Next returns null both at the end and on error, so the check after the loop tells the
  // two apart. The first non-dict or invalid item fails the whole batch, and no partial list is
  // returned.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!is_dict(item.get())) {
      raise_type_mismatch(item.get(), "dict");
      return name_argument_error(kArgument);
    }
    PyResult<ltm::RememberRequest> request = read_record(item.get());
    if (!request) return raised();
    requests.push_back(std::move(*request));
  }
  if (PyErr_Occurred()) return raised();
  return requests;
}

}  // namespace quarn::py
