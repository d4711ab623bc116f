// The last step of a recall: choosing which scored candidates to return and in what order,
// either by score alone or by maximal marginal relevance (MMR), which trades score against
// similarity to the results already chosen. A NaN score never beats a number: such results
// come after every numbered one.
#pragma once

#include <cstdint>
#include <vector>

#include "ltm/src/lib/recall_query.h"

namespace quarn::ltm {

// Sorts by score, highest first, NaN after every number; the sort is stable, so equal scores
// (and NaNs among themselves) keep their incoming order. Then keeps the first `limit`.
void sort_by_score(std::vector<RecallResult>& results, std::uint64_t limit);

// Similarity of two embeddings for MMR: the cosine of their common prefix clamped to 0..1
// (0 when either is empty; NaN when a value is NaN).
[[nodiscard]] float mmr_similarity(const std::vector<float>& a, const std::vector<float>& b);

// Greedy MMR over `candidates` (in fused order) with weight `lambda`, at most `limit` picks,
// returned in the order picked (not re-sorted). Each round gives every remaining candidate the
// value lambda·score − (1 − lambda)·maxsim, where maxsim is the largest mmr_similarity to a
// pick so far (0 before the first pick; NaN similarities are ignored), and picks the first
// candidate whose value is strictly the largest. A NaN value never wins; when no value is a
// number, the first remaining candidate is picked. lambda = 1 gives sort_by_score's order.
[[nodiscard]] std::vector<RecallResult> mmr_select(std::vector<RecallResult> candidates,
                                                   float lambda, std::uint64_t limit);

}  // namespace quarn::ltm
