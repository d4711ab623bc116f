// The record filter of recall. Scope is checked here as well as by the scoped reads that feed
// it, so a candidate from anywhere is judged by the query alone.
#include "ltm/src/lib/recall_filter.h"

#include "ltm/src/lib/metadata_equality.h"

namespace quarn::ltm {

namespace {

bool in_scope(const MemoryScope& wanted, const MemoryScope& actual) {
  if (actual.tenant_id != wanted.tenant_id || actual.namespace_ != wanted.namespace_) return false;
  if (wanted.agent_id && actual.agent_id != wanted.agent_id) return false;
  if (wanted.user_id && actual.user_id != wanted.user_id) return false;
  return true;
}

}  // namespace

bool recall_admits(const RecallQuery& query, const MemoryRecord& record, std::int64_t now_ms) {
  if (!in_scope(query.scope, record.scope)) return false;
  if (record.status != MemoryStatus::Active) return false;
  if (record.expires_at_ms && now_ms >= *record.expires_at_ms) return false;
  if (!metadata_matches(query.filter_metadata, record.metadata)) return false;
  if (query.created_after_ms && record.created_at_ms < *query.created_after_ms) return false;
  if (query.created_before_ms && record.created_at_ms > *query.created_before_ms) return false;
  return true;
}

}  // namespace quarn::ltm
