// Which records a recall may return: the record must lie in the query's scope, be active and
// unexpired at the moment of the call, carry every metadata entry the query asks for, and have
// been created within the query's time bounds.
#pragma once

#include <cstdint>

#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/recall_query.h"

namespace quarn::ltm {

// True when all of these hold for `record` at time `now_ms`:
//   - same tenant and namespace as the query's scope; when the query gives an agent (a user),
//     the record carries that same agent (user);
//   - status Active;
//   - no expiry, or now_ms < expires_at_ms (a record expiring exactly now is out);
//   - metadata_matches(query.filter_metadata, record.metadata);
//   - created_after_ms <= created_at_ms <= created_before_ms, for the bounds given.
[[nodiscard]] bool recall_admits(const RecallQuery& query, const MemoryRecord& record,
                                 std::int64_t now_ms);

}  // namespace quarn::ltm
