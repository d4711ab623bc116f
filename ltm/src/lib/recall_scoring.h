// default_v1_scoring: the hybrid score of one recalled record from its similarity to the query,
// its importance, its recency and its access count. Every step is a single-precision
// operation in a fixed order (the build forbids fused multiply-add), so scores are
// reproducible bit for bit: importance 1, similarity 1, recency 1 and access 0 give exactly
// 0.95000005f.
#pragma once

#include <cstdint>
#include <span>

#include "ltm/src/lib/memory_record.h"
#include "ltm/src/lib/recall_query.h"

namespace quarn::ltm {

struct ScoreParts {
  float score = 0.0F;
  float similarity = 0.0F;  // cosine -1..1 mapped onto 0..1
  float importance = 0.0F;  // the record's importance clamped to 0..1
  float recency = 0.0F;     // exp(-age / 7 days); 1 for a record created now or later
  float access = 0.0F;      // access_count / 10, at most 1
};

// Cosine of the first min(|a|, |b|) values: dot / max(|a|·|b|, 2^-23), sums taken in index
// order in f32. 0 when either is empty. NaN when a value is NaN.
[[nodiscard]] float cosine_f32(std::span<const float> a, std::span<const float> b) noexcept;

// Scores `record` against `query` at time `now_ms`. Clamping keeps NaN (a NaN embedding or
// importance gives a NaN score), so callers can place such results last.
[[nodiscard]] ScoreParts score_record(std::span<const float> query, const MemoryRecord& record,
                                      std::int64_t now_ms) noexcept;

// The explanation of `parts`: reasons "default_v1_scoring", then "fts5_lexical_candidate" when
// the full-text list held the record, then "reciprocal_rank_fusion" when both lists did.
[[nodiscard]] Explanation explain(const ScoreParts& parts, bool in_vector_list,
                                  bool in_text_list);

}  // namespace quarn::ltm
