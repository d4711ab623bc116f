// The JSON form of a MemoryRecord written into journal payloads: compact, members in record
// field order, stable bytes.
#pragma once

#include <optional>
#include <string>

#include "ltm/src/lib/memory_record.h"

namespace quarn::ltm {

// The record as one compact JSON object, or none when a text field is not UTF-8 or a map
// value cannot be written.
[[nodiscard]] std::optional<std::string> record_json(const MemoryRecord& record);

// record_json, or "{}" when it cannot be written (the journal row is still stored).
[[nodiscard]] std::string record_json_or_empty(const MemoryRecord& record);

}  // namespace quarn::ltm
