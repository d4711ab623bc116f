// MemoryStore::recall and MemoryStore::format_context: the read path from a query to ranked
// memories and to a block of prompt text.
//
// One recall: validate; take k = 3 · min(limit, max_recall_limit) candidates from each list
// (nearest vectors of the query's own tenant and namespace, and full-text matches when a query
// text is given); fuse them by reciprocal rank; read every fused candidate, keep those the
// query admits at one moment `now`, score them; then sort by score or select by MMR. Nothing is
// written, not even access statistics.
#include <algorithm>
#include <limits>
#include <utility>

#include "ltm/src/lib/clock.h"
#include "ltm/src/lib/input_checks.h"
#include "ltm/src/lib/memory_store.h"
#include "ltm/src/lib/rank_fusion.h"
#include "ltm/src/lib/recall_filter.h"
#include "ltm/src/lib/recall_scoring.h"
#include "ltm/src/lib/recall_selection.h"
#include "ltm/src/lib/scope_key.h"

namespace quarn::ltm {

namespace {

constexpr std::uint64_t kCandidateMultiplier = 3;

// 3 · min(limit, max_recall_limit), saturating instead of wrapping for absurd limits.
std::uint64_t candidates_per_list(std::uint64_t limit, std::uint64_t max_recall_limit) {
  const std::uint64_t wanted = std::min(limit, max_recall_limit);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (wanted > kMax / kCandidateMultiplier) return kMax;
  return kCandidateMultiplier * wanted;
}

}  // namespace

Result<std::vector<RecallResult>> MemoryStore::recall(const RecallQuery& query) {
  if (auto r = check_recall(query.limit, query.query_embedding, query.mmr_lambda,
                            config_.dimensions);
      !r) {
    return std::unexpected(r.error());
  }
  const std::uint64_t k = candidates_per_list(query.limit, config_.max_recall_limit);

  auto hits = index_->search_in_scope(scope_key(query.scope), query.query_embedding, k);
  if (!hits) return std::unexpected(std::move(hits.error()));
  std::vector<std::string> vector_ids;
  vector_ids.reserve(hits->size());
  for (VectorHit& hit : *hits) vector_ids.push_back(std::move(hit.id));

  std::vector<std::string> text_ids;
  if (query.query_text) {
    const LexicalFilter filter{query.created_after_ms, query.created_before_ms,
                               query.filter_metadata};
    auto found = repository_->lexical_candidates(query.scope, *query.query_text, filter, k);
    if (!found) return std::unexpected(std::move(found.error()));
    text_ids = std::move(*found);
  }

  const std::vector<FusedCandidate> fused = fuse_ranks(vector_ids, text_ids);
  const std::int64_t now = now_ms();
  std::vector<RecallResult> candidates;
  candidates.reserve(fused.size());
  for (const FusedCandidate& candidate : fused) {
    auto record = repository_->get_memory(query.scope, candidate.id);
    if (!record) return std::unexpected(std::move(record.error()));
    // Gone since the lists were made (or never in this scope): skipped, not an error.
    if (!*record) continue;
    if (!recall_admits(query, **record, now)) continue;
    const ScoreParts parts = score_record(query.query_embedding, **record, now);
    RecallResult result{std::move(**record), parts.score, std::nullopt};
    if (query.include_explanations) {
      result.explanation = explain(parts, candidate.in_vector_list, candidate.in_text_list);
    }
    candidates.push_back(std::move(result));
  }

  if (query.mmr_lambda) return mmr_select(std::move(candidates), *query.mmr_lambda, query.limit);
  sort_by_score(candidates, query.limit);
  return candidates;
}

Result<std::string> MemoryStore::format_context(const RecallQuery& query,
                                                const ContextOptions& options) {
  if (auto r = check_context_options(options); !r) return std::unexpected(r.error());
  auto results = recall(query);
  if (!results) return std::unexpected(std::move(results.error()));
  return render_context(*results, options);
}

}  // namespace quarn::ltm
