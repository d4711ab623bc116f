// Scope keys: "<tenant byte length>:<tenant><namespace>".
#include "ltm/src/lib/scope_key.h"

namespace quarn::ltm {

std::string scope_key(const MemoryScope& scope) {
  std::string key = std::to_string(scope.tenant_id.size());
  key += ':';
  key += scope.tenant_id;
  key += scope.namespace_;
  return key;
}

}  // namespace quarn::ltm
