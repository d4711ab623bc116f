// Readers shared by the MemoryStore methods: the scope, the kind text, vectors copied out of
// their Python objects, the metadata dict and lists of ids. Each raises the exception the
// caller must see and returns raised(); none keeps a reference to a Python object, so their
// results can cross into work done without the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ltm/src/lib/memory_kind.h"
#include "ltm/src/lib/metadata.h"
#include "ltm/src/lib/scope.h"
#include "py/src/lib/py_result.h"

namespace quarn::py {

// build_scope of the store (trimmed tenant and namespace, then agent and user when given);
// its failure is raised as ValueError with the error's display text.
[[nodiscard]] PyResult<ltm::MemoryScope> read_scope(std::string_view tenant_id,
                                                    std::string_view namespace_,
                                                    const std::optional<std::string>& agent_id,
                                                    const std::optional<std::string>& user_id);

// The kind named by `text` after full Unicode lower-casing: "preference", "fact",
// "instruction" and "context" give those kinds, every other text gives Episodic. Never fails.
[[nodiscard]] ltm::MemoryKind parse_kind(std::string_view text);

// read_vector, copied into an owned list; its errors are raised unchanged.
[[nodiscard]] PyResult<std::vector<float>> read_owned_vector(PyObject* object);

// read_metadata of a dict, or an empty map for nullptr (an absent or None argument).
[[nodiscard]] PyResult<ltm::MetadataMap> read_metadata_or_empty(PyObject* dict);

// The items of a sequence that is not a str, each a str, in order. A str, a non-sequence or a
// non-str item raises TypeError "argument '<name>': ...".
[[nodiscard]] PyResult<std::vector<std::string>> read_text_list(PyObject* object,
                                                                std::string_view name);

}  // namespace quarn::py
