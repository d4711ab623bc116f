// Memory ids: random version-4 identifiers (RFC 4122), 122 random bits from the operating
// system's random source with the version and variant bits set, written as 36 lower-case
// hexadecimal characters with hyphens in the 8-4-4-4-12 pattern.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ltm/src/lib/error.h"

namespace quarn::ltm {

// Formats 16 bytes as a version-4 id: the version nibble of byte 6 becomes 4 and the top two
// bits of byte 8 become 10; every other bit is kept.
[[nodiscard]] std::string format_memory_id(std::array<std::uint8_t, 16> bytes);

// A new id from getrandom(2). IO_ERROR "Failed to read random bytes for a memory id: {}" when
// the system cannot supply them.
[[nodiscard]] Result<std::string> new_memory_id();

}  // namespace quarn::ltm
