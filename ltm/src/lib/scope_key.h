// The key under which the vector index groups the memories of one tenant and namespace, so
// that a search can be confined to them. Agent and user are not part of it: they narrow a
// recall after the search, within the tenant and namespace.
#pragma once

#include <string>

#include "ltm/src/lib/scope.h"

namespace quarn::ltm {

// Distinct (tenant, namespace) pairs give distinct keys: the tenant is length-prefixed, so no
// choice of characters in either part can make two pairs collide.
[[nodiscard]] std::string scope_key(const MemoryScope& scope);

}  // namespace quarn::ltm
