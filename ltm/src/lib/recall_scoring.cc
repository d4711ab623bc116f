// default_v1_scoring, operation by operation in f32. The order of the additions in the final
// sum is part of the result: changing it changes the last bit of scores.
#include "ltm/src/lib/recall_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quarn::ltm {

namespace {

constexpr float kWeightSimilarity = 0.7F;
constexpr float kWeightImportance = 0.15F;
constexpr float kWeightRecency = 0.1F;
constexpr float kWeightAccess = 0.05F;
constexpr float kRecencyTimeConstantMs = 604800000.0F;  // 7 days
constexpr float kAccessSaturation = 10.0F;
constexpr float kSmallestNormProduct = std::bit_cast<float>(0x34000000U);  // 2^-23

// min(1, max(0, x)), except that NaN stays NaN.
float clamp_unit(float x) {
  if (std::isnan(x)) return x;
  return std::min(1.0F, std::max(0.0F, x));
}

// Milliseconds from `created` to `now`, 0 when `created` is not in the past. Computed wide so
// that extreme stored times cannot overflow.
std::int64_t age_ms(std::int64_t now, std::int64_t created) {
  const __int128 age = static_cast<__int128>(now) - static_cast<__int128>(created);
  if (age <= 0) return 0;
  if (age > static_cast<__int128>(INT64_MAX)) return INT64_MAX;
  return static_cast<std::int64_t>(age);
}

}  // namespace

float cosine_f32(std::span<const float> a, std::span<const float> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0F;
  float dot = 0.0F;
  float na = 0.0F;
  float nb = 0.0F;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float norms = std::sqrt(na) * std::sqrt(nb);
  // A NaN product stays NaN (dot is NaN then too); a tiny one is floored.
  const float divisor = norms < kSmallestNormProduct ? kSmallestNormProduct : norms;
  return dot / divisor;
}

ScoreParts score_record(std::span<const float> query, const MemoryRecord& record,
                        std::int64_t now_ms) noexcept {
  ScoreParts p;
  const float cos = cosine_f32(query, record.embedding);
  p.similarity = clamp_unit(1.0F + (-0.5F) * (1.0F - cos));
  p.importance = clamp_unit(record.importance);
  const float age = static_cast<float>(age_ms(now_ms, record.created_at_ms));
  p.recency = std::exp(age / -kRecencyTimeConstantMs);
  p.access = std::min(1.0F, static_cast<float>(record.access_count) / kAccessSaturation);
  p.score = ((p.importance * kWeightImportance + p.similarity * kWeightSimilarity) +
             p.recency * kWeightRecency) +
            p.access * kWeightAccess;
  return p;
}

Explanation explain(const ScoreParts& parts, bool in_vector_list, bool in_text_list) {
  Explanation e;
  e.reasons.emplace_back("default_v1_scoring");
  if (in_text_list) e.reasons.emplace_back("fts5_lexical_candidate");
  if (in_text_list && in_vector_list) e.reasons.emplace_back("reciprocal_rank_fusion");
  e.score = parts.score;
  e.similarity = parts.similarity;
  e.importance = parts.importance;
  e.recency = parts.recency;
  e.access = parts.access;
  return e;
}

}  // namespace quarn::ltm
