// Shared readers of the MemoryStore methods; see store_arguments.h.
#include "py/src/lib/store_arguments.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "py/src/lib/exceptions.h"
#include "py/src/lib/metadata_readers.h"
#include "py/src/lib/py_ref.h"
#include "py/src/lib/scalar_readers.h"
#include "py/src/lib/vector_readers.h"

namespace quarn::py {

PyResult<ltm::MemoryScope> read_scope(std::string_view tenant_id, std::string_view namespace_,
                                      const std::optional<std::string>& agent_id,
                                      const std::optional<std::string>& user_id) {
  std::optional<std::string_view> agent;
  std::optional<std::string_view> user;
  if (agent_id) agent = *agent_id;
  if (user_id) user = *user_id;
  // The views point into the caller's strings, which outlive this call; a scope the engine rejects
  // raises through raise_error with the engine's error.
  ltm::Result<ltm::MemoryScope> scope = ltm::build_scope(tenant_id, namespace_, agent, user);
  if (!scope) return raise_error(scope.error());
  return std::move(*scope);
}

ltm::MemoryKind parse_kind(std::string_view text) {
  std::string lowered;
  // ICU's root locale makes the match case-insensitive regardless of process locale: "FACT" and
  // "Fact" both give Fact.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  if (lowered == "preference") return ltm::MemoryKind::Preference;
  if (lowered == "fact") return ltm::MemoryKind::Fact;
  if (lowered == "instruction") return ltm::MemoryKind::Instruction;
  if (lowered == "context") return ltm::MemoryKind::Context;
  // Any other text, including an empty string or a misspelling, falls back to Episodic rather than
  // raising.
  return ltm::MemoryKind::Episodic;
}

PyResult<std::vector<float>> read_owned_vector(PyObject* object) {
  PyResult<VectorInput> input = read_vector(object);
  if (!input) return raised();
  return std::move(*input).to_owned();
}

PyResult<ltm::MetadataMap> read_metadata_or_empty(PyObject* dict) {
  // A null pointer stands for an omitted optional argument and gives an empty map; a given dict is
  // read in full.
  if (dict == nullptr) return ltm::MetadataMap{};
  return read_metadata(dict);
}

PyResult<std::vector<std::string>> read_text_list(PyObject* object, std::string_view name) {
  // A str is refused even though it is a sequence, so "abc" never becomes ["a", "b", "c"]; the
  // mismatch is set first, then prefixed with the argument name.
  if (is_str(object) || !PySequence_Check(object)) {
    raise_type_mismatch(object, "Sequence[str]");
    return name_argument_error(name);
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return raised();
  std::vector<std::string> items;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    PyResult<std::string> text = read_text(item.get());
    // A non-str item fails with "argument '<name>': ..." through the same renaming.
    if (!text) return name_argument_error(name);
    items.push_back(std::move(*text));
  }
  // PyIter_Next returns null both at the end and on error; this tells the two apart.
  if (PyErr_Occurred()) return raised();
  return items;
}

}  // namespace quarn::py
