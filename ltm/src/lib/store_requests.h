// The inputs of the store's writes: one remember and one update. Plain values, filled by the
// caller (the Python binding reads its arguments straight into them) and moved into the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ltm/src/lib/memory_kind.h"
#include "ltm/src/lib/metadata.h"
#include "ltm/src/lib/scope.h"

namespace quarn::ltm {

struct RememberRequest {
  MemoryScope scope;  // already validated (build_scope)
  std::string content;
  std::vector<float> embedding;
  MemoryKind kind = MemoryKind::Fact;
  float importance = 0.5F;
  std::optional<std::string> operation_id;
  std::optional<std::int64_t> expires_at_ms;
  MetadataMap metadata;
  MetadataMap source;
};

// An absent field keeps the stored value.
struct UpdateRequest {
  // Tenant and namespace find the record. Agent and user are only the caller's identity: they
  // are validated with the scope but never rewrite the stored ones.
  MemoryScope scope;
  std::string id;
  std::uint64_t expected_revision = 0;
  std::optional<std::string> content;
  std::optional<std::vector<float>> embedding;
  std::optional<MemoryKind> kind;
  std::optional<float> importance;
  // Given: the new expiry, itself a time or none (never expires).
  std::optional<std::optional<std::int64_t>> expires_at_ms;
  // Given: entries inserted into the stored map (same key replaced; other keys stay).
  std::optional<MetadataMap> metadata;
  std::optional<std::string> operation_id;
};

}  // namespace quarn::ltm
