// MemoryScope: the tenant and namespace (and optional agent and user) that confine an operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ltm/src/lib/error.h"

namespace quarn::ltm {

struct MemoryScope {
  std::string tenant_id;
  std::string namespace_;
  std::optional<std::string> agent_id;
  std::optional<std::string> user_id;

  bool operator==(const MemoryScope&) const = default;
};

// Trims both (Unicode White_Space), then fails with InvalidScope "tenant_id must not be empty"
// or "namespace must not be empty", in that order.
[[nodiscard]] Result<MemoryScope> build_scope(std::string_view tenant_id,
                                              std::string_view namespace_);
// Sets the trimmed agent; an empty one fails with "agent_id cannot be empty string".
[[nodiscard]] Result<MemoryScope> with_agent(MemoryScope scope, std::string_view agent_id);
// Sets the trimmed user; an empty one fails with "user_id cannot be empty string".
[[nodiscard]] Result<MemoryScope> with_user(MemoryScope scope, std::string_view user_id);
// build_scope, then with_agent when an agent is given, then with_user when a user is given;
// the first failure is returned.
[[nodiscard]] Result<MemoryScope> build_scope(std::string_view tenant_id,
                                              std::string_view namespace_,
                                              std::optional<std::string_view> agent_id,
                                              std::optional<std::string_view> user_id);

}  // namespace quarn::ltm
