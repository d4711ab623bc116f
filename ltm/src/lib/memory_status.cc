// Text forms of MemoryStatus and the lenient reading of stored status texts.
#include "ltm/src/lib/memory_status.h"

namespace quarn::ltm {

std::string_view status_text(MemoryStatus status) noexcept {
  switch (status) {
    case MemoryStatus::Pending: return "pending";
    case MemoryStatus::Active: return "active";
    case MemoryStatus::Deleted: return "deleted";
    case MemoryStatus::Expired: return "expired";
  }
  return "pending";
}

MemoryStatus status_from_stored_text(std::string_view text) noexcept {
  if (text == "active") return MemoryStatus::Active;
  if (text == "deleted") return MemoryStatus::Deleted;
  if (text == "expired") return MemoryStatus::Expired;
  return MemoryStatus::Pending;
}

}  // namespace quarn::ltm
