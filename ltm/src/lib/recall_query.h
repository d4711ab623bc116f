// The question a recall asks and the answers it gives: RecallQuery, RecallResult and the
// Explanation of one result's score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/metadata.h"
#include "ltm/src/lib/scope.h"

namespace quarn::ltm {

struct RecallQuery {
  // Tenant and namespace confine the search; a given agent or user narrows it further.
  MemoryScope scope;
  std::vector<float> query_embedding;     // the store's dimensions
  std::optional<std::string> query_text;  // enables the full-text candidates
  std::uint64_t limit = 10;               // at least 1
  bool include_explanations = false;
  std::optional<float> mmr_lambda;        // in [0, 1]; present: diversity selection
  MetadataMap filter_metadata;            // each entry must be in the record, equal
  std::optional<std::int64_t> created_after_ms;   // keep created_at_ms >= this
  std::optional<std::int64_t> created_before_ms;  // keep created_at_ms <= this
};

// Why a result scored as it did: the four components and the final score, as computed.
struct Explanation {
  // "default_v1_scoring"; then "fts5_lexical_candidate" when full-text search found the
  // record; then "reciprocal_rank_fusion" when both candidate lists held it.
  std::vector<std::string> reasons;
  float score = 0.0F;
  float similarity = 0.0F;
  float importance = 0.0F;
  float recency = 0.0F;
  float access = 0.0F;

  bool operator==(const Explanation&) const = default;
};

struct RecallResult {
  MemoryRecord record;
  float score = 0.0F;
  std::optional<Explanation> explanation;  // only when the query asked for explanations
};

}  // namespace quarn::ltm
