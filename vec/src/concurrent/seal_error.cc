// Display text of SealError.
#include "vec/src/concurrent/seal_error.h"

namespace quarn::vec {

std::string SealError::to_string() const {
  return std::visit([](const auto& e) { return e.to_string(); }, kind);
}

}  // namespace quarn::vec
