// Small value types exchanged with MemoryRepository: journal rows still to complete, the
// filters of a full-text query, and the counts behind the health report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ltm/src/lib/metadata.h"

namespace quarn::ltm {

// One journal row in state "pending".
struct PendingOperation {
  std::string operation_id;
  std::string memory_id;
  std::string kind;  // "remember", "update" or "delete"

  bool operator==(const PendingOperation&) const = default;
};

// Narrowing of lexical_candidates beyond scope and text.
struct LexicalFilter {
  std::optional<std::int64_t> created_after_ms;   // keep created_at_ms >= this
  std::optional<std::int64_t> created_before_ms;  // keep created_at_ms <= this
  MetadataMap filter_metadata;                    // keep metadata[key] == value, per entry
};

struct StoreCounts {
  std::uint64_t total_active_records = 0;
  std::uint64_t total_tombstoned_records = 0;
  std::uint64_t pending_operations_count = 0;

  bool operator==(const StoreCounts&) const = default;
};

}  // namespace quarn::ltm
