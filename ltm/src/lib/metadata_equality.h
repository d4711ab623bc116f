// Strict JSON equality of metadata values, as recall's metadata filter applies it: values are
// equal only when they have the same JSON type and equal content. An integer never equals a
// float (1 and 1.0 differ); strings compare byte for byte; null equals null; arrays compare
// element by element in order; objects compare key by key, whatever the key order.
#pragma once

#include "ltm/src/lib/metadata.h"

namespace quarn::ltm {

// Signed and unsigned integers are one JSON type and compare by value; floats compare as
// doubles (so NaN equals nothing and 0.0 equals -0.0). A RawJson value is read as the JSON it
// holds; RawJson text that is not JSON equals only the identical text.
[[nodiscard]] bool metadata_values_equal(const MetadataValue& a, const MetadataValue& b);

// True when every entry of `filter` is present in `metadata` with an equal value. An empty
// filter admits everything; a non-empty one rejects empty metadata.
[[nodiscard]] bool metadata_matches(const MetadataMap& filter, const MetadataMap& metadata);

}  // namespace quarn::ltm
