// Text form of metadata and source maps as stored in metadata_json / source_json and embedded
// in journal payloads, and the lenient reading of that text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ltm/src/lib/metadata.h"

namespace quarn::ltm {

// Appends `map` as a compact JSON object (keys in iteration order). Booleans as true/false,
// integers in decimal, floats as shortest round-trip text (non-finite as null), strings as JSON
// strings, raw JSON values re-emitted compactly. Returns false (appending nothing) when a key or
// string is not UTF-8 or a raw value is not JSON.
[[nodiscard]] bool append_map_json(std::string& out, const MetadataMap& map);

// The map's JSON text, or "{}" when it cannot be written.
[[nodiscard]] std::string map_json_or_empty(const MetadataMap& map);

// Reads one JSON object (surrounding whitespace allowed) into a map. Integers that fit a signed
// 64-bit value are signed; larger ones unsigned; numbers with a fraction or exponent are
// doubles; null, arrays and objects are kept as raw compact JSON. Any other text, or a value
// that is not an object, gives an empty map.
[[nodiscard]] MetadataMap map_from_json(std::string_view text);

// The compact JSON text of one value, as it appears inside a map's JSON.
[[nodiscard]] std::optional<std::string> value_json(const MetadataValue& value);

}  // namespace quarn::ltm
