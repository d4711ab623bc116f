// Scope construction: every part that identifies a scope is stored trimmed, and a part that is
// blank after trimming is refused with the InvalidScope text naming it.
#include "ltm/src/lib/scope.h"

#include <utility>

#include "ltm/src/lib/white_space.h"

namespace quarn::ltm {

// The returned scope owns copies of the trimmed views, so " t1 " is stored as "t1"; both parts are
// trimmed before either is checked, and agent and user start unset.
Result<MemoryScope> build_scope(std::string_view tenant_id, std::string_view namespace_) {
  const std::string_view tenant = trim_white_space(tenant_id);
  const std::string_view name_space = trim_white_space(namespace_);
  if (tenant.empty()) {
    return std::unexpected(MemoryError::invalid_scope("tenant_id must not be empty"));
  }
  if (name_space.empty()) {
    return std::unexpected(MemoryError::invalid_scope("namespace must not be empty"));
  }
  return MemoryScope{std::string(tenant), std::string(name_space), std::nullopt, std::nullopt};
}

// The scope is taken by value, so the caller's own scope is unchanged on failure; on success any
// earlier agent is replaced by the trimmed one.
Result<MemoryScope> with_agent(MemoryScope scope, std::string_view agent_id) {
  const std::string_view agent = trim_white_space(agent_id);
  if (agent.empty()) {
    return std::unexpected(MemoryError::invalid_scope("agent_id cannot be empty string"));
  }
  scope.agent_id = std::string(agent);
  return scope;
}

// Same pattern as with_agent: a failure leaves the caller's scope untouched, and a success
// replaces any earlier user.
Result<MemoryScope> with_user(MemoryScope scope, std::string_view user_id) {
  const std::string_view user = trim_white_space(user_id);
  if (user.empty()) {
    return std::unexpected(MemoryError::invalid_scope("user_id cannot be empty string"));
  }
  scope.user_id = std::string(user);
  return scope;
}

}  // namespace quarn::ltm

namespace quarn::ltm {

Result<MemoryScope> build_scope(std::string_view tenant_id, std::string_view namespace_,
                                std::optional<std::string_view> agent_id,
                                std::optional<std::string_view> user_id) {
  // Each later step runs only while the result still holds a scope, so the first error passes
  // through unchanged. An agent given as an all-space string fails even though the optional is
  // set.
  Result<MemoryScope> scope = build_scope(tenant_id, namespace_);
  // Moving hands the scope into with_agent's by-value parameter, and the result then overwrites
  // the same Result.
  if (scope && agent_id) scope = with_agent(std::move(*scope), *agent_id);
  if (scope && user_id) scope = with_user(std::move(*scope), *user_id);
  return scope;
}

}  // namespace quarn::ltm
