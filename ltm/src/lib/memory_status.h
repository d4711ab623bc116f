// MemoryStatus: the life stage of a record. Pending until its index entry is confirmed, Active
// while it can be recalled, Deleted as a tombstone, Expired past its expiry.
#pragma once

#include <string_view>

namespace quarn::ltm {

enum class MemoryStatus { Pending, Active, Deleted, Expired };

// "pending", "active", "deleted" or "expired".
[[nodiscard]] std::string_view status_text(MemoryStatus status) noexcept;

// Status of a stored text: the four texts give their statuses; any other text gives Pending,
// so an unknown status is treated as not yet confirmed.
[[nodiscard]] MemoryStatus status_from_stored_text(std::string_view text) noexcept;

}  // namespace quarn::ltm
