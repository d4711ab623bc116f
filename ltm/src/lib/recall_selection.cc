// Score sort and MMR selection. MMR keeps, for each remaining candidate, its largest
// similarity to the picks so far and raises it after each pick, so a round costs one
// similarity per remaining candidate instead of one per (candidate, pick) pair; the maximum
// is the same whatever order the picks are visited in.
#include "ltm/src/lib/recall_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ltm/src/lib/recall_scoring.h"

namespace quarn::ltm {

void sort_by_score(std::vector<RecallResult>& results, std::uint64_t limit) {
  std::stable_sort(results.begin(), results.end(), [](const RecallResult& a, const RecallResult& b) {
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan || b_nan) return !a_nan;  // a number before a NaN; NaNs are equivalent
    return a.score > b.score;
  });
  if (results.size() > limit) results.resize(limit);
}

float mmr_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  const float cos = cosine_f32(a, b);
  const float sim = 1.0F - (1.0F - cos);
  if (std::isnan(sim)) return sim;
  return std::min(1.0F, std::max(0.0F, sim));
}

std::vector<RecallResult> mmr_select(std::vector<RecallResult> candidates, float lambda,
                                     std::uint64_t limit) {
  std::vector<std::size_t> remaining(candidates.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
  std::vector<float> max_sim(candidates.size(), 0.0F);
  std::vector<RecallResult> selected;
  const float diversity = 1.0F - lambda;

  while (selected.size() < limit && !remaining.empty()) {
    std::size_t best = 0;  // position in `remaining`; the first when no value is a number
    float best_value = -std::numeric_limits<float>::infinity();
    for (std::size_t pos = 0; pos < remaining.size(); ++pos) {
      const std::size_t c = remaining[pos];
      const float value = lambda * candidates[c].score - diversity * max_sim[c];
      if (value > best_value) {  // false for NaN
        best_value = value;
        best = pos;
      }
    }
    const std::size_t picked = remaining[best];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    if (selected.size() + 1 < limit) {  // similarities matter only if another round follows
      for (std::size_t c : remaining) {
        const float sim =
            mmr_similarity(candidates[c].record.embedding, candidates[picked].record.embedding);
        if (sim > max_sim[c]) max_sim[c] = sim;  // NaN never raises it
      }
    }
    selected.push_back(std::move(candidates[picked]));
  }
  return selected;
}

}  // namespace quarn::ltm
