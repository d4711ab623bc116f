// MemoryRecord: one memory as stored. Fields are in the order of its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ltm/src/lib/memory_kind.h"
#include "ltm/src/lib/memory_status.h"
#include "ltm/src/lib/metadata.h"
#include "ltm/src/lib/scope.h"

namespace quarn::ltm {

struct MemoryRecord {
  std::string id;
  MemoryScope scope;
  MemoryKind kind = MemoryKind::Fact;
  std::string content;                     // UTF-8
  std::vector<std::uint8_t> content_hash;  // 8 bytes, least significant first, when written
  std::vector<float> embedding;            // embedding_dims values
  std::string embedding_model;
  std::uint64_t embedding_dims = 0;
  float importance = 0.5F;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::int64_t> last_accessed_at_ms;
  std::uint64_t access_count = 0;
  std::optional<std::int64_t> expires_at_ms;  // absent: never expires
  MemoryStatus status = MemoryStatus::Pending;
  std::uint64_t revision = 1;
  MetadataMap metadata;
  MetadataMap source;  // provenance; empty unless set

  bool operator==(const MemoryRecord&) const = default;
};

}  // namespace quarn::ltm
